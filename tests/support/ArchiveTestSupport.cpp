/*
 * Writes an object and what it holds to a file and reads it back, turning the long codes thrown on
 * the way into a return value or a test failure. Exceptions of other types pass through.
 */
#include "ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <ios>

namespace testsupport {

long SaveDocument(const std::wstring& path, CPersistentObj* root) {
    CObjOStream stream(kFileType, kCreator);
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

bool LoadDocument(const std::wstring& path, CPersistentObj*& root, std::vector<CPersistentObj*>& created) {
    CObjIStream stream(kFileType, kCreator);
    root = nullptr;
    try {
        stream.Open(path.c_str(), nullptr);
        root = stream.ReadObject();
        stream.Close();
    } catch (long code) {
        ADD_FAILURE() << "open failed with " << std::hex << code;
        // A failed read may leave no root from which to reach the objects already made, so they
        // are freed through the stream's own list.
        for (CPersistentObj* object : stream.GetCreatedObjects()) delete object;
        root = nullptr;
        created.clear();
        return false;
    }
    created = stream.GetCreatedObjects();
    return true;
}

}  // namespace testsupport
