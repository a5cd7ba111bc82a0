// The bytes after the first as an Office Open XML package file through the
// package validator into a page DOM; the first byte picks the document type.
#include <memory>

#include "Check/OpenXmlValidator.h"
#include "FuzzSupport.h"

namespace {

const char* const kTypes[] = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-openxml");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* type = kTypes[data[0] % 3];
    const std::wstring path = fuzzsupport::WriteScratch(data + 1, size - 1, "package.zip");
    fuzzsupport::RunGuarded([&] {
        CValidator owner;
        CXmlDoc& document = owner.GetDocument();
        document.Create();
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(document.GetDoc())));
        owner.NewElement(L"doc", 1, 1, 0, 0);
        COpenXmlValidator validator(&owner);
        validator.ParseMimeType(path, type);
    });
    return 0;
}
