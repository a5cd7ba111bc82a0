#include "ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <ios>

namespace testsupport {

long SaveDocument(const std::wstring& path, CPersistentObj* root) {
    CObjOStream stream(kDocFileType, kDocCreator);
    try {
        stream.Open(path.c_str(), root->CountObjects(), nullptr);
        stream.WriteObject(root);
        stream.Close();
    } catch (long code) {
        stream.Discard();
        return code;
    }
    return 0;
}

CPersistentObj* LoadDocument(const std::wstring& path, std::vector<CPersistentObj*>& created) {
    CObjIStream stream(kDocFileType, kDocCreator);
    CPersistentObj* root = nullptr;
    try {
        stream.Open(path.c_str(), nullptr);
        root = stream.ReadObject();
        stream.Close();
    } catch (long code) {
        ADD_FAILURE() << "open failed with " << std::hex << code;
        for (CPersistentObj* object : stream.GetCreatedObjects()) delete object;
        created.clear();
        return nullptr;
    }
    created = stream.GetCreatedObjects();
    return root;
}

}  // namespace testsupport
