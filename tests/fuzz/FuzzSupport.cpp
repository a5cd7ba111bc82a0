/*
 * Prepares the process once for a fuzz target, then turns each input into something the engine can
 * read: a scratch file or an open page DOM. WriteScratch builds its path on ScratchFolder, so both
 * name the same folder.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <filesystem>

#include "Check/Validator.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace fuzzsupport {

void Initialize(const char* name) {
    // The static's initializer runs on the first call only, so a later call with another name
    // changes nothing.
    static const bool s_done = [name] {
        testsupport::UsePrivateEnvironment(name, {"tmp/fuzz"}, testsupport::Resources::Shipped);
        InitXmlLibrary();
        ResetFuzzHost();
        CPrefs::Global();
        return true;
    }();
    (void)s_done;
}

void OpenPageDom(CValidator& owner) {
    owner.GetDocument().Create();
    // libxml2 lets a document pointer stand as a node, so "doc" is created directly under the
    // document.
    owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
    owner.NewElement(L"doc", 1, 1, 3585, 0);
}

std::string ScratchFolder() {
    return (testsupport::UsePrivateEnvironment("fuzz") / "tmp/fuzz").string() + "/";
}

std::wstring WriteScratch(const std::uint8_t* data, std::size_t size, const char* fileName) {
    const std::filesystem::path path = ScratchFolder() + fileName;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        // Empty input skips the write, yet opening with "wb" has already cut the file to zero
        // bytes.
        if (size) std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    return path.wstring();
}

}  // namespace fuzzsupport

// fontconfig keeps its loaded configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
