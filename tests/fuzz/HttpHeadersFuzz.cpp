// A response as libcurl hands it over: header lines up to the first empty
// line through the header callback, the rest through the write callback in
// receive-sized pieces.
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Linux/BrowserControl.h"
#include "Linux/TransferCallbacks.h"

namespace {

// One stream for all inputs, opened on first use and left open, so the body bytes are discarded
// without a file to clean up.
FILE* Sink() {
    static FILE* const s_sink = std::fopen("/dev/null", "wb");
    return s_sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-http-headers");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TransferState state;
    state.m_output = Sink();

    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\n', at);
        // The line keeps its '\n', as libcurl passes it. For "A: b\n\r\nxyz" the first line is 5
        // bytes and the next 2, which leaves at = 7, the start of "xyz". A last line without '\n'
        // runs to the end.
        std::string line(bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 1 - at));
        at = end == std::string_view::npos ? bytes.size() : end + 1;
        EngineTimestamp when = 0;
        // Both parsers see each header line whatever its name, with a fresh timestamp each time.
        ParseHttpDate(line.c_str(), "Date:", when);
        RealmFromAuthenticateValue(line.c_str());
        CBrowserControl::OnHeader(line.data(), 1, line.size(), &state);
        // Tested after OnHeader, so the callback also receives the empty line that ends the
        // headers.
        if (line == "\r\n" || line == "\n") break;
    }
    constexpr std::size_t kPiece = 4096;
    while (at < bytes.size()) {
        // substr stops at the end of the input: a 5000-byte body goes out as 4096 and then 904
        // bytes.
        std::string piece(bytes.substr(at, kPiece));
        at += piece.size();
        // A count other than the piece size means the callback refused the data, which makes
        // libcurl end a transfer too.
        if (CBrowserControl::OnWrite(piece.data(), 1, piece.size(), &state) != piece.size()) break;
    }
    FinishTransferWrite(state);
    return 0;
}
