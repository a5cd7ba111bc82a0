// The sniffer: the first line is the declared type, the rest the body; the
// byte after the line end picks HTTP and no-sniff.
#include <string_view>

#include "Fetch/MimeSniff.h"
#include "Fetch/MimeType.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-mime-sniff");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = bytes.find('\n');
    const std::string_view declared = bytes.substr(0, lineEnd);
    std::string_view body = lineEnd == std::string_view::npos ? std::string_view() : bytes.substr(lineEnd + 1);
    bool isHttp = true;
    bool noSniff = false;
    if (!body.empty()) {
        isHttp = (body[0] & 1) != 0;
        noSniff = (body[0] & 2) != 0;
        body.remove_prefix(1);
    }
    MimeSniffResource resource;
    const MimeTypeRecord sniffed = SniffMimeType(resource, declared, isHttp,
                                                 reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                                 noSniff);
    GetMimeTypeEssence(sniffed);
    return 0;
}
