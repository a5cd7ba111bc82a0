// The bytes as a PDF file through the PDF validator into a page DOM.
#include "FuzzSupport.h"
#include "Check/PdfValidator.h"
#include "Check/Validator.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "page.pdf");
    fuzzsupport::RunGuarded([&] {
        CValidator owner;
        owner.GetDocument().Create();
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
        owner.NewElement(L"doc", 1, 1, 0, 0);
        CPdfValidator pdf(&owner);
        pdf.ParseMimeType(path, "application/pdf");
        // Whatever the file, the walks leave only "doc" open.
        if (owner.GetOpenElementCount() != 1) __builtin_trap();
    });
    return 0;
}
