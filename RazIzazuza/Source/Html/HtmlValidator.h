// The HTML 4/XHTML validator over the SGML parser: page encodings, parser
// messages to issues and the attribute normaliser shared with HTML5 pages.
#pragma once

#include <cstdint>

#include "Foundation/EngineTypes.h"
#include "Html/SgmlKit.h"

class CRule;

class CHtmlValidator {
public:
    // Whether the markup parser can read the named encoding: iconv opens it or
    // the SGML parser's coding-system kit knows it. The empty name and "unicode"
    // are refused.
    static bool IsKnownEncoding(const char* name);
    static bool IsKnownEncoding(const UtfString& name);
    // True for names longer than 7 bytes starting "WINDOWS-" or "windows-".
    static bool IsWindowsEncoding(const char* name);
    static bool IsWindowsEncoding(const UtfString& name);

    // The parser's name of a page character set, or empty (the parser chooses).
    // Pages in a set the parser cannot decode are read from a UTF-8 copy, named
    // "UTF-8" here.
    static NarrowString GetSgmlEncoding(const NarrowString& charset);

    // Parser text as wide text, U+0080-U+009F read as Windows-1252.
    static WideString CharStringToWide(const SGMLApplication::CharString& text) { return SgmlCharsToWide(text); }

    // One parser message ("sp:message" element), parsed.
    struct SgmlMessage {
        WideString text;
        WideString location;
        std::int32_t line = 0;
        std::int32_t column = 0;
        WideString severity;
        WideString number;
    };
    // A message without line or column takes both from the event's location.
    static SgmlMessage ParseSgmlMessage(const WideString& message, const SgmlLocation& location);
    // The rule of a message, derived on first use from "W3cHtml" + key +
    // "-BaseRule", else "W3cHtmlError", and kept in the global rule set; null
    // when neither base exists.
    static CRule* FindMessageRule(const UtfString& key, const UtfString& message, bool fixedKey);
    // The quoted parts of a message, each after the separator.
    static UtfString GetQuotedParts(const UtfString& message, const char* separator);

    // Lowers case-insensitive attribute values; class lists become one class
    // alone or each class wrapped in single spaces. Names are lower case.
    static void NormalizeAttributeValue(const WideString& element, const WideString& attribute, UtfString& value);
    static void NormalizeAttribute(const WideString& element, const WideString& attribute, WideString& value);
};
