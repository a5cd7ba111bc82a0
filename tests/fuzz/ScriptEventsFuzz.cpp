// Script text and a handler value, split at the first NUL: the script is
// parsed with the event analysis on into a page DOM that has a window element
// and an element with an id, then the value goes through every handler
// attribute name.
#include <cstdlib>
#include <cstring>

#include "Check/JscriptValidator.h"
#include "Check/ScriptEvents.h"
#include "FuzzSupport.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Foundation/TextConvert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-script-events");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* split = std::memchr(bytes, 0, size);
    const std::size_t scriptSize = split ? static_cast<std::size_t>(static_cast<const char*>(split) - bytes) : size;
    const std::string value = scriptSize < size ? std::string(bytes + scriptSize + 1, size - scriptSize - 1) : "";
    fuzzsupport::RunGuarded([&] {
        CPrefs::Global().m_useJavaScript.m_value = 1;
        CValidator owner;
        fuzzsupport::OpenPageDom(owner);
        owner.NewElement(L"qvx-window", 1, 1, 0, 0);
        owner.CloseElement(0);
        const CXmlElement target = owner.NewElement(L"button", 1, 1, 0, 0);
        owner.SetAttribute(L"id", L"b");
        owner.CloseElement(0);
        ScriptEventRecord* record = owner.GetScriptEventRecord();
        record->m_analysisEnabled = true;
        CJscriptValidator validator(&owner);
        validator.ParseMimeType(bytes, scriptSize, "text/javascript");
        if (owner.GetOpenElementCount() != 1) std::abort();
        const WideString wide = Utf8ToWide(value);
        for (const auto& [attribute, event] : GetScriptEventTable())
            AnalyseEventAttribute(record, &owner, target, attribute, wide);
    });
    return 0;
}
