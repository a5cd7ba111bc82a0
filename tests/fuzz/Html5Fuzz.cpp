// The bytes as a page through the HTML5 parser into a recording handler.
#include "FuzzSupport.h"
#include "Html/Html5Parser.h"
#include "Html5Recorder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-html5");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::RunGuarded([&] {
        testsupport::CHtml5Recorder recorder;
        CHtml5Parser parser(&recorder, nullptr);
        parser.ParseBytes(data, size);
    });
    return 0;
}
