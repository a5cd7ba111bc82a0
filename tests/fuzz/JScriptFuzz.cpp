// The bytes as inline script text through the script validator into a page
// DOM: the parse ends, and every element it opened is closed again.
#include <cstdlib>

#include "Check/JscriptValidator.h"
#include "FuzzSupport.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-jscript");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::RunGuarded([&] {
        CPrefs::Global().m_useJavaScript.m_value = 1;
        CValidator owner;
        fuzzsupport::OpenPageDom(owner);
        CJscriptValidator validator(&owner);
        validator.ParseMimeType(reinterpret_cast<const char*>(data), size, "text/javascript");
        if (owner.GetOpenElementCount() != 1) std::abort();
    });
    return 0;
}
