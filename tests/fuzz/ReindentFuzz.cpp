// The snapshot re-indenter over any bytes: it only changes whitespace and
// drops zero bytes, so every other byte comes out once and in order; every
// position classifies as one of the five tag classes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "Fetch/HtmlSnapshot.h"
#include "FuzzSupport.h"

namespace {

std::string Visible(std::string_view text) {
    std::string visible;
    for (char c : text) {
        if (c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
        visible.push_back(c);
    }
    return visible;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-reindent");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out;
    ReindentSnapshot(text, out);
    if (out.find('\0') != std::string::npos) std::abort();
    if (Visible(out) != Visible(text)) std::abort();
    for (std::size_t i = 0; i <= size; ++i) {
        const int tagClass = ClassifySnapshotTag(text, i);
        if (tagClass < 1 || tagClass > 5) std::abort();
    }
    return 0;
}
