// Compact-syntax schemas: any bytes load or fail with errors through the
// hook; includes stay inside the scratch folder; a loaded schema's start
// pattern takes a first step.
#include <cstdlib>

#include "FuzzSupport.h"
#include "Foundation/TextConvert.h"
#include "Html/Rnc/RncKit.h"

namespace {

void Ignore(int, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-rnc");
    rnl_verror_handler = Ignore;
    rnv_verror_handler = Ignore;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The schema may include itself by this name.
    const std::string path = WideToUtf8(fuzzsupport::WriteScratch(data, size, "schema.rnc"));
    rnl_init();
    rnv_init();
    const std::int32_t start = rnl_fn(path.c_str());
    if (start < 0 || start >= rnv_pattern_count()) std::abort();
    if (start > 0) {
        std::int32_t current = start, previous = start;
        rnv_start_tag_open(&current, &previous, "a");
        rnv_start_tag_close(&current, &previous, "a");
        rnv_text(&current, &previous, "x", 1, 0);
        rnv_end_tag(&current, &previous, "a");
    }
    rnl_clear();
    rnv_clear();
    return 0;
}
