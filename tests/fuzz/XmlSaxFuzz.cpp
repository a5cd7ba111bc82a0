// The bytes as an XML file through the SAX parser into a recording handler.
#include "FuzzSupport.h"
#include "Check/XhtmlSaxParser.h"
#include "Html5Recorder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-xml-sax");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "page.xhtml");
    fuzzsupport::RunGuarded([&] {
        testsupport::CHtml5Recorder recorder;
        CXhtmlSaxParser::ParseFile(path.c_str(), &recorder);
    });
    return 0;
}
