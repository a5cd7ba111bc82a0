// Charset decoding: the first byte picks the encoding; the first line is also
// read as a label.
#include <string>
#include <string_view>

#include "Foundation/Charset.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-charset");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const CharsetId id = static_cast<CharsetId>(data[0] % kCharsetCount);
    CharsetBytesToUtf(data + 1, size - 1, id);

    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string label(rest.substr(0, rest.find('\n')));
    const std::string text(rest);
    const CharsetId named = GetCharsetFromLabel(label.c_str(), text.c_str());
    GetCharsetName(named);
    CharsetToUtf(text.c_str(), label.c_str());
    return 0;
}
