/*
 * Turns the "qvxml-option" processing instructions of a style sheet into one set of flag bits, by
 * looking each value up in a fixed table.
 */
#include "XslOptionsStandIn.h"

#include <cstring>

#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Linux/XslDoc.h"

long ExportXslOptionsStandIn(const CXslDoc& stylesheet) {
    static const struct {
        const wchar_t* value;
        long flag;
    } kOptions[] = {
        {L"saveXmlLinks", 0x1000},      {L"ExportLinks", 0x1000},         {L"saveXmlMimeType", 0x4000},
        {L"saveXmlThumbs", 0x2000},     {L"saveXmlAllPages", 0x8000},     {L"saveXmlMetaData", 0x80000},
        {L"saveXmlPageTitles", 0x100000}, {L"saveXmlTitleWidths", 0x200000},
    };
    long flags = 0;
    CXmlNodeList instructions(stylesheet, L"//processing-instruction('qvxml-option')");
    for (long i = 0; i < instructions.GetCount(); ++i) {
        const WideString value = instructions.GetItem(i).GetPseudoAttribute(L"value");
        for (const auto& option : kOptions) {
            // The match is exact, and unknown values add nothing. "saveXmlLinks" with
            // "saveXmlThumbs" gives 0x3000; adding "ExportLinks" changes nothing, as it shares
            // 0x1000.
            if (value == option.value) flags |= option.flag;
        }
    }
    return flags;
}
