// Bytes through the CSS scanner to the end, then the same bytes as a
// style-sheet file with a header charset taken from the first byte. Every
// token text is valid UTF-8, and the end comes after at most one token per
// byte.
#include <cstdlib>
#include <memory>
#include <string>

#include "CssParse/CssScanner.h"
#include "Foundation/Charset.h"
#include "FuzzSupport.h"

namespace {

void ScanAll(CCssScanner& scanner, std::size_t size) {
    CssLocation location;
    for (std::size_t count = 0;; ++count) {
        CssToken token = scanner.NextToken(location);
        if (token.id == 0)
            break;
        std::string valid = token.text;
        CssMakeValidUtf8(valid);
        if (valid != token.text || count > size + 1)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-scanner");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::RunGuarded([&] {
        CCssScanner scanner(std::string(reinterpret_cast<const char*>(data), size), nullptr);
        ScanAll(scanner, size);
        const std::int32_t header = size ? data[0] % kCharsetCount : 0;
        const std::wstring path = fuzzsupport::WriteScratch(data, size, "sheet.css");
        std::unique_ptr<CCssScanner> file(CCssScanner::CreateFromFile(path.c_str(), header, 0, nullptr));
        // Decoding may grow the text (up to three bytes per input byte).
        ScanAll(*file, 3 * size + 3);
    });
    return 0;
}
