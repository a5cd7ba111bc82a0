// Escaping of engine text for XML, HTML and URLs, and the light markup of rule
// descriptions and messages. All work on UTF-8 bytes, keep no state and may run
// on any thread; every result is valid UTF-8.
#pragma once

#include "Foundation/EngineTypes.h"

// Escaping modes of XmlEscape.
enum : int {
    kXmlEscapeAscii = 0,  // any value other than 1: ASCII-only output
    kXmlEscapeUtf8 = 1,
};

// The five markup characters become "&#34;", "&#38;", "&#39;", "&#60;",
// "&#62;"; TAB, LF and CR are kept and other control bytes dropped. Mode 1
// copies text from 0x7F up; any other mode writes each well-formed UTF-8
// character as a decimal reference ("caf&#233;") and drops DEL and ill-formed
// bytes. A null text gives an empty result.
UtfString XmlEscape(const char* text, int mode);
inline UtfString XmlEscape(const unsigned char* text, int mode) {
    return XmlEscape(reinterpret_cast<const char*>(text), mode);
}
// XmlEscape in mode 1.
UtfString XmlEscapeUtf8(const char* text);
inline UtfString XmlEscapeUtf8(const unsigned char* text) {
    return XmlEscapeUtf8(reinterpret_cast<const char*>(text));
}

// Named references ("&quot;", "&amp;", "&apos;", "&lt;", "&gt;"); control
// bytes other than TAB, LF and CR dropped; everything from 0x20 up kept, DEL
// included. The text must not be null.
UtfString HtmlEscape(const char* text);
inline UtfString HtmlEscape(const unsigned char* text) {
    return HtmlEscape(reinterpret_cast<const char*>(text));
}

// Flags of MarkupToHtml.
enum : unsigned {
    kMarkupKeepUnbalanced = 1,   // keep the conversion even when the markup does not balance
    kMarkupParagraphBreaks = 2,  // "<br/><br/>" before two line feeds in a row
};

// Escapes the text as XmlEscape in mode 1, then turns `code`, *emphasis*,
// **strong** and backslash escapes into HTML; a colour "rgb(...)" inside code
// gets a small swatch before it. Unbalanced markup gives the escaped text,
// unless kMarkupKeepUnbalanced is set.
UtfString MarkupToHtml(const UtfString& text, unsigned flags);

// Percent-encoding with lower-case hex digits. Mode 0 keeps URL punctuation,
// mode 1 escapes only spaces (a local path made into a URL), mode 2 encodes
// one query component. An existing escape "%hh" is kept in every mode and sets
// *keptEscape (which may be null) to true. A null text gives an empty result.
UtfString UrlEncode(const char* text, int mode, bool* keptEscape);
inline UtfString UrlEncode(const unsigned char* text, int mode, bool* keptEscape) {
    return UrlEncode(reinterpret_cast<const char*>(text), mode, keptEscape);
}

// An address for an HTML attribute: the parsed URL's href, HTML-escaped. A
// relative reference stays as written; with scheme code 2 (a local file) a
// text starting with "/" is taken as a file path. Unparsable text gives "".
UtfString UrlToHtml(const char* url, int scheme);

// Rewrites every path separator before the first "?" as "/". The slash is the
// only separator here, so nothing changes.
void FixUrlSlashes(char* text);
