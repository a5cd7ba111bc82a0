// The declarative refresh steps over any content text.
#include <string>

#include "Crawl/HtmlCompiler.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-refresh");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The copy adds the terminating NUL that c_str() promises; a NUL inside the input ends the
    // content early.
    const std::string content(reinterpret_cast<const char*>(data), size);
    CRefreshDirective refresh;
    // No RunGuarded here, so even a CError escapes and is reported.
    CHtmlCompiler::ParseRefresh(content.c_str(), "http://site.test/dir/page.html", refresh);
    return 0;
}
