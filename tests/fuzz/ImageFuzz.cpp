// The bytes after the first as an image file through the image validator;
// the first byte picks the served type, so every reader gets the same inputs.
#include "FuzzSupport.h"
#include "Check/ImgValidator.h"

namespace {

constexpr const char* kTypes[] = {"image/gif", "image/png", "image/jpeg", "image/svg+xml", "image/x-icon", "image/webp"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-image");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const std::wstring path = fuzzsupport::WriteScratch(data + 1, size - 1, "image.bin");
    fuzzsupport::RunGuarded([&] {
        CValidator owner;
        owner.GetDocument().Create();
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
        owner.NewElement(L"doc", 1, 1, 0, 0);
        CImgValidator image(&owner);
        image.ParseMimeType(path, type);
    });
    return 0;
}
