// What the HTML5 tree callbacks do for particular elements and attributes:
// foreign namespaces, language, ids, roles, embed attribute names, scripts,
// styles, style sheets, autocomplete, meta elements and the title.
#include <cstring>
#include <string_view>

#include <libxml/tree.h>

#include "Analysis/TextAnalysis.h"
#include "Crawl/Link.h"
#include "Foundation/AsciiCase.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/Charset.h"
#include "Foundation/TextConvert.h"
#include "Analysis/AccAria.h"
#include "Html/Html5Validator.h"
#include "Linux/Thread.h"

namespace {

// Locality of a link that leaves the crawled sites.
constexpr int kLocalityOffSite = 4;

// The NameStartChar ranges of XML 1.0. The gaps are deliberate parts of that rule: 0xD7 and 0xF7
// are the multiplication and division signs, and 0x37E is the Greek question mark.
bool IsNameStartChar(std::uint32_t c) {
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Adds the characters allowed only after the first one, so a1 is a name and 1a is not.
bool IsNameChar(std::uint32_t c) {
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The attribute's value, or the fallback when the element has none.
NarrowString AttributeOr(const CXmlNode& node, const wchar_t* name, const char* fallback) {
    // An attribute that is present but empty gives an empty string and not the fallback: type=""
    // differs here from a missing type.
    UtfString value;
    const CXmlElement element(node);
    if (element.IsElement() && element.GetAttribute(name, value)) return UtfAsString(value);
    return fallback;
}

// For attributes such as disabled, whose presence counts whatever the value.
bool HasAttribute(const CXmlNode& node, const wchar_t* name) {
    const CXmlElement element(node);
    return element.IsElement() && element.HasAttribute(name);
}

// Holds the web mutex while the link is looked up and read. A missing page, or a page without its
// own link, counts as not off site.
bool IsOffSite(const CPage* page) {
    if (!page) return false;
    CThreadLock guard(g_theWeb.GetMutex());
    const CLink* own = page->GetOwnLink();
    return own && own->GetLocality() == kLocalityOffSite;
}

}  // namespace

// Leaves the numbers 2 for SVG and 3 for MathML on the element. Elements of other namespaces get
// no marker, so a missing qvx-ns does not prove the element is HTML.
void CHtml5Validator::SetNamespaceMarker(const CXmlElement& element, const char* nsUri) {
    if (!element.IsElement() || !nsUri) return;
    if (std::strcmp(nsUri, kSvgNamespace) == 0) {
        element.SetAttributeLong(L"qvx-ns", 2);
    } else if (std::strcmp(nsUri, kMathMlNamespace) == 0) {
        element.SetAttributeLong(L"qvx-ns", 3);
    }
}

void CHtml5Validator::LangAttribute(const UtfString& value, bool& validate) {
    // Both names are one attribute to the HTML schema: only the first counts.
    if (m_langSeen && !m_isXhtml) validate = false;
    m_langSeen = true;
    // Runs even when the attribute is kept from the schema. An empty value leaves the language as
    // it was.
    if (!value.empty()) GetOwner()->GetTextAnalysis().SetLanguage(UtfAsString(value));
}

void CHtml5Validator::IdAttribute(const UtfString& value) {
    // Ids inside a shadow tree have a scope of their own and cannot be the target of a fragment
    // link.
    if (m_shadowRoots > 0) return;
    ReplaceAnchor(UtfToWide(value));
}

// Both parameters are in and out. Result 0 keeps the attribute from the schema, 1 passes the value
// on unchanged, and any other result replaces the value with the token the parser picked, so the
// schema judges that token alone.
void CHtml5Validator::RoleAttribute(UtfString& value, bool& validate) {
    UtfString token;
    const std::int32_t id = CAccAria::ParseRoleAttribute(value, token);
    if (id == 0) {
        validate = false;
    } else if (id != 1) {
        value = token;
    }
}

void CHtml5Validator::EmbedAttributeName(const char* localName, std::uint32_t line, std::uint32_t column) {
    const char* name = localName ? localName : "";
    // CheckXmlName returns 0 for a bad name and has by then put the offending name into the
    // report's detail, so the issue must follow directly.
    if (CheckXmlName(nullptr, name, static_cast<std::int32_t>(std::strlen(name))) != 0) return;
    UtfString message = MakeUtf("Attribute names for the 'embed' element must be XML-compatible.");
    AddIssue("InvalidEmbedAttribute", message, static_cast<std::int32_t>(line), static_cast<std::int32_t>(column));
}

// The length counts bytes, but the rules apply to the decoded characters. Returns 1 for a valid
// name and 0 otherwise, writing m_report.detail only on failure.
int CHtml5Validator::CheckXmlName(const char*, const char* value, std::int32_t length) {
    // A null value or a length of zero or less becomes an empty name, which is invalid.
    const std::size_t size = value && length > 0 ? static_cast<std::size_t>(length) : 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value);
    const WideString name = UtfBytesToWide(bytes, size);
    bool valid = !name.empty() && IsNameStartChar(static_cast<std::uint32_t>(name[0]));
    for (std::size_t i = 1; valid && i < name.size(); ++i) valid = IsNameChar(static_cast<std::uint32_t>(name[i]));
    if (valid) return 1;
    m_report.detail = MakeUtf("Not a valid XML 1.0 name: ");
    // The empty literal stands in for a null pointer, since append must not be given null even for
    // zero bytes.
    m_report.detail.append(bytes ? bytes : reinterpret_cast<const unsigned char*>(""), size);
    return 0;
}

// Maps the input type to the control number CheckAutocomplete expects; the empty type is handled
// like text. A type outside the table, such as checkbox, returns 1, so no issue is raised for it.
int CHtml5Validator::CheckInputAutocomplete(const char* type, const char* value) {
    static const struct {
        const char* type;
        int control;
    } kControls[] = {{"hidden", 6}, {"", 10},     {"text", 10},  {"search", 10}, {"password", 12}, {"url", 13},
                     {"email", 14}, {"tel", 15},  {"number", 16}, {"month", 17}, {"date", 18}};
    const char* given = type ? type : "";
    for (const auto& entry : kControls) {
        if (std::strcmp(entry.type, given) == 0) return CheckAutocomplete(value, entry.control);
    }
    return 1;
}

void CHtml5Validator::TextContentIssue(const char* localName, std::uint32_t line, std::uint32_t column) {
    const NarrowString name = localName ? localName : "";
    // The element name is part of the identifier, so time and script give separate ones, such as
    // InvalidTextContent-time.
    const NarrowString id = "InvalidTextContent-" + name;
    UtfString message = MakeUtf("The text content of element '" + name + "' was not in the required format.");
    AddIssue(id.c_str(), message, static_cast<std::int32_t>(line), static_cast<std::int32_t>(column));
}

// Holds the work that needs the element's whole content or all its attributes. The ending element
// must still be the current node, because text and attributes are read from it.
void CHtml5Validator::EndElementWork(const char* localName, std::uint32_t line, std::uint32_t column) {
    const std::string_view name = localName ? localName : "";
    const CXmlNode current = GetCurrentNode();
    CPage* page = GetOwner()->GetPage();
    if (name == "script" || name == "style" || name == "time") {
        const NarrowString text = WideToUtf8(GetElementText(current));
        if (name == "time") {
            if (CheckDatatype("time-datetime", "", text.data(), static_cast<std::int32_t>(text.size())) == 0)
                TextContentIssue(localName, line, column);
            return;
        }
        // With a non-empty src the inline text is not run as a script, so it is checked as
        // documentation and never parsed. An empty src falls through and the text is treated as
        // inline code.
        if (name == "script" && !AttributeOr(current, L"src", "").empty()) {
            if (CheckDatatype("script-documentation", "", text.data(), static_cast<std::int32_t>(text.size())) == 0)
                TextContentIssue(localName, line, column);
            return;
        }
        const bool style = name == "style";
        const NarrowString type = AttributeOr(current, L"type", style ? "text/css" : "text/javascript");
        // Text of another kind, such as a data block in a script element, is left alone, as is
        // everything on an off-site page.
        if (std::strcmp(GetValidatorKind(type.c_str()), style ? "css" : "jscript") != 0 || IsOffSite(page)) return;
        if (!text.empty()) CValidator::ParseMimeType(text.data(), text.size(), type.c_str());
    } else if (name == "link") {
        const NarrowString href = AttributeOr(current, L"href", "");
        const NarrowString rel = LowerAsciiCopy(AttributeOr(current, L"rel", ""));
        // The lower-cased rel must be exactly one word: "StyleSheet" passes, "alternate
        // stylesheet" does not.
        if (rel != "stylesheet" || href.empty() || HasAttribute(current, L"disabled")) return;
        NarrowString charset = AttributeOr(current, L"charset", "");
        if (page) {
            // The lock covers only the reads from the page. It ends with this block, so the import
            // below does not start with this guard still held.
            CThreadLock guard(g_theWeb.GetMutex());
            if (!page->IsOnStartSite()) return;
            // The link's own charset comes first and the page's response header is the fallback.
            if (charset.empty()) charset = page->Headers().GetCharset().c_str();
        }
        const NarrowString media = AttributeOr(current, L"media", "");
        // Also reached without a page, in which case the start-site test and the header charset
        // are skipped.
        CCssEngine::ImportStyleSheetForMedia(GetCssEngine(), page, href.c_str(), media.c_str(),
                                             GetCharsetFromLabel(charset.c_str(), nullptr), MakeKey(line, column));
    } else if (name == "input") {
        if (!HasAttribute(current, L"autocomplete")) return;
        // A missing type means text, the default in HTML.
        const NarrowString type = AttributeOr(current, L"type", "text");
        const NarrowString value = AttributeOr(current, L"autocomplete", "");
        if (CheckInputAutocomplete(type.c_str(), value.c_str()) != 0) return;
        UtfString message = MakeUtf("Bad value for attribute `autocomplete`.");
        AddIssue("RnvErAval-autocomplete", message, static_cast<std::int32_t>(line), static_cast<std::int32_t>(column));
    } else if (name == "meta") {
        const NarrowString metaName = LowerAsciiCopy(AttributeOr(current, L"name", ""));
        const NarrowString httpEquiv = LowerAsciiCopy(AttributeOr(current, L"http-equiv", ""));
        const WideString content = Utf8ToWide(AttributeOr(current, L"content", ""));
        // This test and the next are independent, so one meta element with both attributes gets
        // both treatments.
        if (metaName == "description") ClassifyText(L"content", content);
        // Stored on the document's /doc element, so a later refresh element writes to the same
        // attribute.
        if (httpEquiv == "refresh") GetDocument().SetAttributeW(L"/doc", L"qvx-meta-refresh", content);
    }
}

void CHtml5Validator::TitleItem(const char* nsUri, const char* localName) {
    if (!localName || std::strcmp(localName, "title") != 0) return;
    // The XHTML parser names its own namespace on every element; SVG titles never count.
    if (nsUri && *nsUri && std::strcmp(nsUri, kXhtmlNamespace) != 0) return;
    // Only the first title counts. The flag is set before the page test, so a later title is
    // ignored even if the first had no page to go to.
    if (m_titleSeen) return;
    m_titleSeen = true;
    CPage* page = GetOwner()->GetPage();
    if (!page) return;
    // Takes the content of the current node, so the call must come while the title element is
    // current and its text is already in the tree.
    const UtfString title = GetCurrentNode().GetContent();
    page->SetTitle(UtfAsString(title).c_str());
}
