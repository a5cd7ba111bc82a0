// Event streams against the HTML schema: one line per event ("<name" open,
// "@name=value" attribute, ">name" close, "/name" end, anything else text);
// the walk recovers as the HTML5 validator does and never leaves the store.
// Events come in the order the page parsers give them: a start tag's
// attributes follow it and its close follows them, so any other event first
// closes the open tag, and an attribute or a close without one is dropped.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Html/Html5Schema.h"
#include "Html/Rnc/RncKit.h"

namespace {

void Ignore(int, va_list) {}
int Allow(const char*, const char* const*, const char*, int) { return 1; }
std::int32_t g_start = 0;

bool InStore(std::int32_t current, std::int32_t previous) {
    return current >= 0 && current < rnv_pattern_count() && previous >= 0 && previous < rnv_pattern_count();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-rnv");
    rnl_verror_handler = Ignore;
    rnv_verror_handler = Ignore;
    drv_add_dtl(kHtml5DatatypeLibrary, Html5DatatypeEqual, Allow);
    g_start = rnl_fn((std::string(ZEN_RESOURCES_DIR) + "/Schemas/nu/schema/html5-all.rnc").c_str());
    if (g_start <= 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rnv_begin_page();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::int32_t current = g_start, previous = g_start;
    int skipped = 0;  // depth inside a refused element
    std::string openTag;  // the start tag whose attributes may follow
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::string name = line.size() > 1 ? "http://www.w3.org/1999/xhtml:" + line.substr(1) : "";
        const char kind = line.empty() ? ' ' : line[0];
        if (openTag.empty() && (kind == '>' || kind == '@')) continue;
        if (!openTag.empty() && kind != '@') {
            // A refused element's open tag is not closed; the skip below takes it.
            if (current != kRnvNotAllowed) rnv_start_tag_close(&current, &previous, openTag.c_str());
            openTag.clear();
            if (!InStore(current, previous)) std::abort();
            if (kind == '>') continue;
        }
        if (current == kRnvNotAllowed) {
            if (kind == '<') ++skipped;
            if (kind == '/' && skipped-- == 0) {
                current = previous;
                skipped = 0;
            }
            continue;
        }
        if (kind == '<') {
            rnv_start_tag_open(&current, &previous, name.c_str());
            openTag = name;
        } else if (kind == '/') rnv_end_tag(&current, &previous, name.c_str());
        else if (kind == '@') {
            const std::size_t equals = line.find('=');
            const std::string attribute = line.substr(1, equals == std::string::npos ? std::string::npos : equals - 1);
            rnv_attribute(&current, &previous, attribute.c_str(), equals == std::string::npos ? "" : line.c_str() + equals + 1);
        } else {
            rnv_text(&current, &previous, line.data(), static_cast<std::int32_t>(line.size()), line.size() % 2);
        }
        if (!InStore(current, previous)) std::abort();
        rnx_expected(previous, 1);
        for (int i = 0; i < rnx_n_exp; ++i) rnx_free(rnx_p2str(rnx_exp[i]));
    }
    return 0;
}
