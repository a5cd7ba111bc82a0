/*
 * Writes the results of a site check as an XML document and supplies the parameters for report
 * stylesheets. SaveXmlData opens the file with its root element, has one CReportWriter add the
 * statistics and, unless flags leave them out, the rules and pages, then closes the root. The
 * writer takes its data from the global web and rule set and from the map, and sends it through
 * escaping helpers into a utfofstream. That stream buffers the bytes and, in ASCII mode, turns
 * other characters into numeric references. A failed write is only remembered by the stream;
 * CloseXml reports it, so a report is complete only once CloseXml returns normally.
 */
#include "Reports/ReportData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <libxml/parser.h>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"
#include "Linux/XmlDoc.h"
#include "Linux/XslDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Reports/Benchmark.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "Reports/SvgDrawingContext.h"

namespace {

constexpr char kReportDataSource[] = "ReportData.cpp";

// ---- Output helpers -------------------------------------------------------------------

// Printable ASCII without the five markup characters: XmlEscape gives it back
// unchanged in every mode.
bool IsPlainText(const char* text) {
    // Null counts as not plain, which leaves its handling to XmlEscape.
    if (!text) return false;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') return false;
    }
    return true;
}

// Text with neither character holds no markup worth keeping, so Markup can escape it at once and
// save the well-formedness test.
bool NeedsMarkupCheck(const UtfString& text) {
    for (unsigned char c : text) {
        if (c == '<' || c == '&') return true;
    }
    return false;
}

// Only ASCII names are known here. A name with other letters may be valid XML, but it is left to
// the parser.
bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The common shapes of markup in rule texts and issue details, recognised
// without a parser: ASCII elements with quoted attributes, the predefined and
// decimal references, and ASCII text. True only for a fragment that is surely
// well formed; anything else goes to the parser.
bool IsSimpleWellFormed(const UtfString& text) {
    // Names of the elements still open, as views into `text`. For "<b><i>x</i></b>" it grows to b,
    // i and shrinks back to nothing; "<b><i></b>" fails at the closing tag because the last open
    // name is i.
    std::vector<std::string_view> open;
    const auto* data = reinterpret_cast<const char*>(text.data());
    const std::size_t size = text.size();
    auto name = [&](std::size_t& i) -> std::string_view {
        const std::size_t start = i;
        if (i >= size || !IsNameStart(static_cast<unsigned char>(data[i]))) return {};
        while (i < size && IsNameChar(static_cast<unsigned char>(data[i]))) ++i;
        return std::string_view(data + start, i - start);
    };
    // Moves `i` past the reference on success and leaves it alone on failure. For "&lt;" it moves
    // by 4: the ampersand plus the three characters of "lt;".
    auto reference = [&](std::size_t& i) {
        // data[i] == '&'
        static const std::string_view kNames[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
        for (std::string_view known : kNames) {
            if (std::string_view(data + i + 1, std::min(known.size(), size - i - 1)) == known) {
                i += 1 + known.size();
                return true;
            }
        }
        std::size_t j = i + 1;
        if (j >= size || data[j] != '#') return false;
        ++j;
        unsigned long value = 0;
        // The loop takes at most six digits, so `value` cannot overflow. A seventh digit then
        // stands where ';' is expected, and the text goes to the parser. "&#233;" gives 233.
        const std::size_t digits = j;
        while (j < size && data[j] >= '0' && data[j] <= '9' && j - digits < 6) value = value * 10 + (data[j++] - '0');
        if (j == digits || j >= size || data[j] != ';') return false;
        // XML forbids most control characters even as references, so "&#0;" fails here. Values
        // above 0xD7FF are not judged; the parser decides on them.
        if (!(value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF))) return false;
        i = j + 1;
        return true;
    };
    auto textChar = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; };
    for (std::size_t i = 0; i < size;) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '&') {
            if (!reference(i)) return false;
        } else if (c == '<') {
            ++i;
            const bool closing = i < size && data[i] == '/';
            if (closing) ++i;
            const std::string_view tag = name(i);
            if (tag.empty()) return false;
            if (closing) {
                while (i < size && data[i] == ' ') ++i;
                if (i >= size || data[i] != '>' || open.empty() || open.back() != tag) return false;
                open.pop_back();
                ++i;
                continue;
            }
            std::vector<std::string_view> attributes;
            for (;;) {
                // Remembers where the blanks began. If no blank was passed and the tag does not
                // end, `i == before` below refuses it, as in a second attribute that directly
                // follows the closing quote of the first.
                const std::size_t before = i;
                while (i < size && data[i] == ' ') ++i;
                if (i >= size) return false;
                if (data[i] == '>') {
                    open.push_back(tag);
                    ++i;
                    break;
                }
                // An element closed by "/>" is never pushed on `open`, since no closing tag will
                // follow to take it off.
                if (data[i] == '/') {
                    if (i + 1 >= size || data[i + 1] != '>') return false;
                    i += 2;
                    break;
                }
                if (i == before) return false;
                const std::string_view attribute = name(i);
                if (attribute.empty() || i >= size || data[i] != '=') return false;
                // XML does not allow the same attribute twice in one tag.
                for (std::string_view seen : attributes) {
                    if (seen == attribute) return false;
                }
                attributes.push_back(attribute);
                ++i;
                if (i >= size || (data[i] != '"' && data[i] != '\'')) return false;
                const char quote = data[i++];
                while (i < size && data[i] != quote) {
                    // References count inside attribute values too, so a bare '&' there makes the
                    // fragment fail.
                    if (data[i] == '&') {
                        if (!reference(i)) return false;
                    } else if (data[i] == '<' || !textChar(static_cast<unsigned char>(data[i]))) {
                        return false;
                    } else {
                        ++i;
                    }
                }
                if (i >= size) return false;
                ++i;
            }
        } else if (c == '>' || !textChar(c)) {
            // '>' is allowed but "]]>" is not; leave both to the parser.
            return false;
        } else {
            ++i;
        }
    }
    // An element left open makes the fragment unfit to stand inside another one. Empty text
    // passes.
    return open.empty();
}

// A well-formed XML fragment (elements, text and the predefined or numeric
// references) that can stand inside an element as it is.
bool IsWellFormedFragment(const UtfString& text) {
    // The quick scan can only say yes for sure; its no means undecided, so the parser gives the
    // final answer.
    if (IsSimpleWellFormed(text)) return true;
    std::string wrapped;
    wrapped.reserve(text.size() + 7);
    // A document needs exactly one root, so the wrapper lets plain text or several elements side
    // by side parse. The 7 extra bytes reserved are "<r>" and "</r>".
    wrapped += "<r>";
    wrapped.append(reinterpret_cast<const char*>(text.data()), text.size());
    wrapped += "</r>";
    // Malformed text is an expected case here, so libxml2 is told to print nothing, and it may not
    // fetch anything from the network. A null document means not well formed; for example, an
    // undeclared entity such as "&nbsp;" ends that way.
    xmlDocPtr doc = xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, "UTF-8",
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

// Writes the parts of one report between OpenXml and CloseXml. It borrows the map and the stream,
// so both must outlive its last write. The escape mode and the location limit are fixed when it is
// built.
class CReportWriter {
public:
    CReportWriter(CSiteMap* map, utfofstream& out, long flags)
        : m_map(map), m_out(out), m_flags(flags), m_mode((flags & kXmlDataAscii) ? kXmlEscapeAscii : kXmlEscapeUtf8),
          m_maxLocations(CPrefs::Global().m_maxLocationCount.m_value) {}
    ~CReportWriter() {
        // Pairs with the Begin in MeasureTitleWidth, which runs only if a title was measured. The
        // document is still alive here, as members are destroyed after this body.
        if (m_measure) m_measure->End();
    }
    CReportWriter(const CReportWriter&) = delete;
    CReportWriter& operator=(const CReportWriter&) = delete;

    void WriteStats();
    void WriteRuleSet();
    void WritePages();

private:
    void Escaped(const char* text) {
        if (IsPlainText(text)) {
            m_out << text;
        } else {
            m_out << XmlEscape(text, m_mode);
        }
    }
    void Escaped(const UtfString& text) { Escaped(reinterpret_cast<const char*>(text.c_str())); }
    // The text passes on as a C string, so it ends at its first zero byte.
    void Escaped(const std::string& text) { Escaped(text.c_str()); }
    // Markup kept as written when it is well formed, else escaped.
    void Markup(const UtfString& text) {
        // "<b>a</b>" goes out as markup, while "a < b" is not well formed and goes out escaped, so
        // a bad text cannot break the document around it.
        if (NeedsMarkupCheck(text) && IsWellFormedFragment(text)) {
            m_out << text;
        } else {
            Escaped(text);
        }
    }
    void Markup(const std::string& text) { Markup(MakeUtf(text)); }
    // The value is written with no escaping, so it must be a number or text already fit for an
    // attribute. Free text belongs in EscapedAttr.
    template <class T>
    void Attr(const char* name, const T& value, char quote) {
        m_out << " " << name << "=";
        m_out.Write(&quote, 1);
        m_out << value;
        m_out.Write(&quote, 1);
    }
    void EscapedAttr(const char* name, const char* value, char quote) {
        m_out << " " << name << "=";
        m_out.Write(&quote, 1);
        Escaped(value);
        m_out.Write(&quote, 1);
    }
    void EscapedAttr(const char* name, const std::string& value, char quote) { EscapedAttr(name, value.c_str(), quote); }
    void EscapedAttr(const char* name, const UtfString& value, char quote) {
        EscapedAttr(name, reinterpret_cast<const char*>(value.c_str()), quote);
    }

    bool IsWritten(const CPage* page) const;
    void WritePageTree(CPage* root);
    void OpenPage(CPage* page);
    void WriteIssue(const CPage* page, const CIssue& issue);
    void WriteRule(const CRule& rule);
    // The label's width in the style's font, as a vector map would lay it out.
    long MeasureTitleWidth(const CMapStyle* style, const UtfString& label);

    CSiteMap* m_map;
    utfofstream& m_out;
    long m_flags;
    int m_mode;
    std::int64_t m_maxLocations;
    // Declared before m_measure so that it is destroyed after it; the drawing context was built on
    // a pointer to this document.
    std::unique_ptr<CXmlDoc> m_measureDoc;
    std::unique_ptr<CSvgDrawingContext> m_measure;
};

long CReportWriter::MeasureTitleWidth(const CMapStyle* style, const UtfString& label) {
    // The context is built on the first measurement and shared by all later pages. Begin gets the
    // style of that first call, which fits because OpenPage passes the map's own style each time.
    if (!m_measure) {
        m_measureDoc = std::make_unique<CXmlDoc>();
        m_measureDoc->Create();
        m_measure = std::make_unique<CSvgDrawingContext>(m_measureDoc.get());
        const EngineRect bounds{};
        m_measure->Begin(style, &bounds);
    }
    return static_cast<long>(m_measure->GetTextExtent(reinterpret_cast<const char*>(label.c_str())).cx);
}

void CReportWriter::WriteStats() {
    m_out << "<stats>\n";
    for (const auto& stat : g_theRuleSet.m_statsRules) {
        m_out << "<stat";
        EscapedAttr("name", stat->m_ruleId, '\'');
        Attr("count", static_cast<long long>(stat->m_total), '\'');
        m_out << " />\n";
    }
    // The site's own preferences supply the benchmarks when there are any such preferences,
    // otherwise the global ones do.
    CPrefs* sitePrefs = g_theWeb.GetSitePrefs();
    UtfString benchmarks;
    (sitePrefs ? sitePrefs : &CPrefs::Global())->m_benchmarks.ToXml(benchmarks, CBenchmarkSet::kReportForm);
    m_out << benchmarks << "</stats>\n";
}

void CReportWriter::WriteRuleSet() {
    m_out << g_theRuleSet.SaveSettings();
    m_out << "<classes>\n";
    for (const auto& [classId, ruleClass] : g_theRuleSet.m_classes) {
        if (!ruleClass) continue;
        m_out << "<class";
        EscapedAttr("classid", classId, '\'');
        Attr("state", static_cast<long long>(ruleClass->m_state), '\'');
        m_out << ">\n";
        for (const auto& [categoryId, category] : ruleClass->GetCategories()) {
            if (!category) continue;
            m_out << "<category";
            EscapedAttr("categoryid", categoryId, '\'');
            EscapedAttr("fullname", category->m_fullName, '\'');
            // A non-zero class state overrides the states of its categories: class 2 with category
            // 0 writes 2, and class 0 with category 1 writes 1.
            Attr("state", static_cast<long long>(ruleClass->m_state != 0 ? ruleClass->m_state : category->m_state),
                 '\'');
            Attr("maxpriority", static_cast<long long>(category->m_maxPriority), '\'');
            Attr("version-from", category->m_versionFrom, '\'');
            // The larger of the two is written, so this value never lies below version-from.
            Attr("version-from-earliest", std::max(category->m_earliestVersion, category->m_versionFrom), '\'');
            Attr("version-to", category->m_versionTo, '\'');
            m_out << "/>\n";
        }
        m_out << "</class>";
    }
    m_out << "</classes>\n";
    m_out << "<rules>\n";
    for (const auto& [ruleId, rule] : g_theRuleSet.m_rules) {
        if (!rule) continue;
        const int user = rule->GetUserState();
        // A rule with a user state above 4 or any non-zero category state is left out, whatever
        // its issue count.
        if (user > 4 || rule->GetCategoryState() != 0) continue;
        const bool ignored = user == 1 || user == 2;
        // Rules in user state 1 or 2 are listed even without issues, except in a site-only report.
        // The others need at least one issue. So state 1 with count 0 is written when the flag is
        // off, and state 0 with count 0 is not.
        if (ignored ? (m_flags & kXmlDataSiteOnly) != 0 : rule->GetCount() <= 0) continue;
        WriteRule(*rule);
    }
    m_out << "</rules>\n";
}

void CReportWriter::WriteRule(const CRule& rule) {
    m_out << "<rule";
    Attr("priority", static_cast<long long>(rule.GetPriority()), '\'');
    Attr("certainty", static_cast<long long>(rule.m_certainty), '\'');
    EscapedAttr("ruleid", rule.m_ruleId, '\'');
    Attr("issuecount", static_cast<long long>(rule.GetCount()), '\'');
    Attr("state", static_cast<long long>(rule.GetUserState()), '\'');
    m_out << ">\n";
    for (const CRuleCategoryRef* reference : rule.GetCategoryRefs()) {
        // References to disabled categories are dropped here. WriteIssue does not make this test
        // and names the class of each reference it finds.
        if (!reference || !g_theRuleSet.IsCategoryEnabled(&rule, *reference)) continue;
        m_out << "<categoryref";
        EscapedAttr("classid", reference->m_classId, '\'');
        EscapedAttr("refurl", reference->m_referenceUrl, '\'');
        EscapedAttr("refname", reference->m_referenceName, '\'');
        EscapedAttr("refsect", reference->m_referenceSection, '\'');
        Attr("priority", static_cast<long long>(reference->m_priority), '\'');
        // The three version attributes appear together or not at all, so a stylesheet must cope
        // with their absence.
        if (!reference->m_versionText.empty()) {
            double from = 0.0;
            double to = 0.0;
            reference->GetVersionRange(from, to);
            EscapedAttr("version", reference->m_versionText, '\'');
            Attr("version-from", from, '\'');
            Attr("version-to", to, '\'');
        }
        m_out << ">";
        for (const auto& [name, priority] : reference->m_checkpoints) {
            m_out << "<checkpoint";
            Attr("priority", static_cast<long long>(priority), '\'');
            EscapedAttr("name", name, '\'');
            m_out << "/>";
        }
        m_out << "</categoryref>\n";
    }
    // The first site-wide text completes the description and the second one completes the help
    // below.
    m_out << "<desc>" << MarkupToHtml(rule.m_description, 0) << " " << MarkupToHtml(rule.m_siteWideTexts[0], 0)
          << "</desc>\n";
    m_out << "<help>\n";
    Markup(rule.m_help);
    m_out << " ";
    Markup(rule.m_siteWideTexts[1]);
    m_out << "</help>\n</rule>\n";
}

bool CReportWriter::IsWritten(const CPage* page) const {
    // OpenPage uses the page's own link without testing it, so no page may reach it before passing
    // this check. Null pages are refused here too, which spares the callers a test.
    if (!page || !page->GetOwnLink()) return false;
    // Page 500 is still written and page 501 is not.
    if ((m_flags & kXmlDataSkipHighIds) && page->GetPageId() > 500) return false;
    // True only when the site-only flag is set and the keep-offsite flag is not. With both set,
    // the comparison fails and off-site pages stay in.
    if ((m_flags & (kXmlDataSiteOnly | kXmlDataKeepOffsite)) == kXmlDataSiteOnly) {
        const CLink* link = page->GetOwnLink();
        if (!link->IsFollowable() || link->GetLocality() == kLocalityOffSite) return false;
    }
    return true;
}

// Leaves the page element open on purpose. WritePageTree writes the closing tag after the
// children, which is what nests them inside their parent.
void CReportWriter::OpenPage(CPage* page) {
    const CLink* link = page->GetOwnLink();
    m_out << "<page";
    Attr("pageid", static_cast<long long>(page->GetPageId()), '"');
    Attr("status", static_cast<long long>(page->GetStatus()), '"');
    const NarrowString label = m_map->GetPageLabel(page);
    EscapedAttr("title", label, '"');
    Attr("uri", UrlToHtml(m_map->GetPageUrl(page).c_str(), link->GetScheme()), '"');
    if (m_flags & kXmlDataTitleWidth) {
        const CMapStyle* style = m_map->GetStyle();
        // Without a style there is no font to measure with, so the width is written as 0.
        const long width = style ? MeasureTitleWidth(style, XmlEscape(label.c_str(), m_mode)) : 0;
        Attr("title-width", static_cast<long long>(width), '"');
    }
    if (m_flags & kXmlDataTitles) {
        EscapedAttr("short-title", page->GetShortTitle().c_str(), '"');
        EscapedAttr("full-title", page->GetTitle().c_str(), '"');
    }
    Attr("offsite", static_cast<long long>(link->GetLocality() == kLocalityOffSite ? 1 : 0), '"');
    Attr("linktype", static_cast<long long>(link->GetKind()), '"');
    const EngineTimestamp modified = page->Headers().GetLastModified();
    // A zero time means that no modification date is known, and the attribute is left out.
    if (modified != 0) Attr("timemodified", FormatIsoDate(modified), '"');
    if (m_flags & kXmlDataTypes) {
        const char* mimeType = page->GetEffectiveMimeType().c_str();
        EscapedAttr("type", CValidator::GetValidatorKind(mimeType), '"');
        EscapedAttr("inv-type", CValidator::GetFileClass(page), '"');
        EscapedAttr("mime-type", mimeType, '"');
    }
    m_out << ">\n";

    if (m_flags & kXmlDataMeta) {
        for (const auto& [name, value] : page->GetMeta()) {
            m_out << "<meta";
            EscapedAttr("name", name.c_str(), '\'');
            EscapedAttr("value", value.c_str(), '\'');
            m_out << "/>";
        }
    }
    const CMapStyle* style = m_map->GetStyle();
    // Notes need either the site-only flag or a style whose note setting is non-zero. A map
    // without a style therefore writes them only under the flag.
    if (!page->GetNotes().empty() &&
        ((m_flags & kXmlDataSiteOnly) || (style && style->m_noteStyle.m_value != 0))) {
        m_out << "<notes>";
        Escaped(page->GetNotes());
        m_out << "</notes>";
    }
    for (const CIssue& issue : page->GetIssues()) {
        // WriteIssue uses the rule without testing it, so issues without one must be stopped here.
        if (issue.GetRule()) WriteIssue(page, issue);
    }
    if (m_flags & kXmlDataLinks) {
        m_out << "<links-in>\n";
        for (const CLink* in : page->GetLinksIn()) {
            if (!in || in->GetLocality() == kLocalitySamePage) continue;
            const CPage* from = in->GetFromPage();
            m_out << "<link";
            // A link with no page at its other end is still listed, with the id 0. The outgoing
            // links below do the same.
            Attr("ref-pageid", static_cast<long long>(from ? from->GetPageId() : 0), '"');
            m_out << "/>\n";
        }
        m_out << "</links-in>\n<links-out>\n";
        for (const CLink* out : page->GetLinksOut()) {
            if (!out || out->GetLocality() == kLocalitySamePage) continue;
            const CPage* target = out->GetTargetPage();
            m_out << "<link";
            Attr("target-pageid", static_cast<long long>(target ? target->GetPageId() : 0), '"');
            m_out << "/>\n";
        }
        m_out << "</links-out>\n";
    }
}

void CReportWriter::WriteIssue(const CPage*, const CIssue& issue) {
    const CRule* rule = issue.GetRule();
    m_out << "<issue";
    Attr("priority", static_cast<long long>(rule->GetPriority()), '\'');
    EscapedAttr("ruleid", rule->m_ruleId, '\'');
    if (const CLink* link = issue.GetReferrer()) {
        Attr("issueuri", UrlToHtml(link->GetUrlText(), link->GetScheme()), '\'');
        const CPage* from = link->GetFromPage();
        // The two referrer attributes are written together, and only if the page holding the link
        // has a link of its own to take the address from.
        if (from && from->GetOwnLink()) {
            Attr("referreruri", UrlToHtml(from->GetOwnLink()->GetUrlText(), from->GetOwnLink()->GetScheme()), '\'');
            Attr("referrerpageid", static_cast<long long>(from->GetPageId()), '\'');
        }
    }
    m_out << ">\n";
    for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) {
        if (!reference) continue;
        m_out << "<class classid='";
        Escaped(reference->m_classId);
        m_out << "'/>\n";
    }
    for (const UtfString& detail : issue.GetTexts()) {
        m_out << "<detail>";
        Markup(detail);
        m_out << "</detail>\n";
    }
    const auto& locations = issue.GetLocations();
    m_out << "<locations";
    Attr("count", static_cast<long long>(locations.empty() ? 1 : locations.size()), '\'');
    m_out << "  >\n";
    if (locations.empty()) {
        m_out << "<location line='1' col='1' />\n";
    } else {
        std::int64_t written = 0;
        CLocData datum;
        for (LocationKey key : locations) {
            if (written >= m_maxLocations) break;
            ++written;
            m_out << "<location";
            Attr("line", static_cast<long long>(GetLocationLine(key)), '\'');
            Attr("col", static_cast<long long>(GetLocationColumn(key)), '\'');
            if (IsDomLocation(key)) {
                m_out << " type='dom'";
                // The upper 32 bits of a DOM key go out as the column position: 0x0000000500000003
                // gives 5. The unsigned cast comes first so that the shift brings in zeros and not
                // copies of a sign bit.
                Attr("colpos", static_cast<long long>(static_cast<std::uint64_t>(key) >> 32), '\'');
            }
            m_out << " ";
            // `datum` is reused from one location to the next, so its text may be used only when
            // this call reports success. Otherwise the element is closed empty.
            if (issue.GetLocation(key, datum) != 0 && !datum.GetText().empty()) {
                m_out << " >" << MarkupToHtml(datum.GetText(), 0) << "</location>";
            } else {
                m_out << " />\n";
            }
        }
    }
    m_out << "</locations>\n</issue>\n";
}

// Depth-first with an explicit stack: a site tree may be far deeper than a
// thread's stack allows recursion.
void CReportWriter::WritePageTree(CPage* root) {
    // A refused root drops its whole tree, and no tag has been written yet.
    if (!IsWritten(root)) return;
    OpenPage(root);
    std::vector<CTreePageStruct*> pending;
    // Each stack entry is the next node to visit at its depth and stands for one open page
    // element; null means that the level is done. For a root with children A and B, the entry
    // starts as A, becomes B while A is written, and then null, which closes the root.
    pending.push_back(CTreePageStruct::FindFirstMappedChild(root->GetTreeNode()));
    while (!pending.empty()) {
        CTreePageStruct* node = pending.back();
        if (!node) {
            pending.pop_back();
            m_out << "</page>\n";
            continue;
        }
        // The entry moves on to the sibling before the children are pushed, so the walk resumes at
        // the right node when their level is popped.
        pending.back() = CTreePageStruct::FindNextMappedSibling(node);
        CPage* page = node->GetPage();
        // Nothing was opened or pushed for this page, so its descendants are left out with it and
        // no closing tag is due.
        if (!IsWritten(page)) continue;
        OpenPage(page);
        pending.push_back(CTreePageStruct::FindFirstMappedChild(node));
    }
}

void CReportWriter::WritePages() {
    CSite* site = g_theWeb.GetStartSite();
    if (!site) return;
    WritePageTree(site->GetStartPage());
    // The robots.txt page is written as a tree of its own. If IsWritten refuses that page, the
    // robots element stays empty.
    if (CPage* robots = site->GetRobotsTxtPage()) {
        m_out << "<robots>\n";
        WritePageTree(robots);
        m_out << "</robots>\n";
    }
}

void AppendCodePointRef(std::string& out, std::uint32_t codePoint) {
    out += "&#";
    out += std::to_string(codePoint);
    out += ';';
}

}  // namespace

// ---- utfofstream ----------------------------------------------------------------------

utfofstream::~utfofstream() {
    // Closes the file without writing out the buffer, so text not yet flushed is lost unless Close
    // ran first. This path serves a report given up because of an exception.
    if (m_file) std::fclose(m_file);
}

bool utfofstream::Open(const WideString& path) {
    // The path is kept even if opening fails, so GetPath can still name the file in an error.
    m_path = path;
    std::string native;
    try {
        native = ToNativePath(path);
    } catch (const std::range_error&) {
        // A path that cannot be converted sets errno like a failed fopen, so OpenXml handles both
        // cases alike.
        errno = EINVAL;
        return false;
    }
    m_file = std::fopen(native.c_str(), "w");
    if (!m_file) return false;
    m_buffer.reserve(kBufferSize);
    return true;
}

void utfofstream::WriteRaw(const char* bytes, std::size_t length) {
    if (!m_file || length == 0) return;
    // Buffered bytes must reach the file before a piece that does not fit, or the output would be
    // out of order. A piece as large as the whole buffer then goes straight to the file.
    if (m_buffer.size() + length > kBufferSize) Flush();
    if (length >= kBufferSize) {
        // Only the first error is kept, since later ones often just follow from it. EIO stands in
        // when errno says nothing.
        if (std::fwrite(bytes, 1, length, m_file) != length && m_error == 0) m_error = errno != 0 ? errno : EIO;
        return;
    }
    m_buffer.append(bytes, length);
}

void utfofstream::Flush() {
    if (!m_file || m_buffer.empty()) return;
    if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size() && m_error == 0) {
        m_error = errno != 0 ? errno : EIO;
    }
    // The buffer is emptied even after a failed write, so writing can go on and the failure shows
    // up in Close.
    m_buffer.clear();
}

void utfofstream::Write(const char* text, std::size_t length) {
    if (!m_ascii) {
        WriteRaw(text, length);
        return;
    }
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < length;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        out.append(text + start, i - start);
        const int size = Utf8SequenceLength(lead);
        // A sequence must lie wholly inside this call. Callers must not split a character between
        // two writes, because neither half would be recognised.
        bool valid = size >= 2 && i + static_cast<std::size_t>(size) <= length;
        // The mask removes the length bits of the lead byte. For 0xC3 0xA9 the size is 2, the mask
        // is 0x1F and the lead gives 3; the next byte adds 0x29, so 3 * 64 + 41 = 233 and "&#233;"
        // goes out.
        std::uint32_t codePoint = valid ? (lead & (0xFF >> (size + 1))) : 0;
        for (int k = 1; valid && k < size; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) valid = false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Surrogates and values beyond 0x10FFFF are not characters, and a reference to one would
        // make the XML malformed.
        if (valid && codePoint >= 0x80 && codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            AppendCodePointRef(out, codePoint);
            i += static_cast<std::size_t>(size);
        } else {
            // Only the one bad byte is dropped, and the scan goes on at the byte after it.
            ++i;
        }
        start = i;
    }
    // Any non-ASCII byte would have moved `start`, so here the text is pure ASCII and can go out
    // without a copy.
    if (start == 0 && out.empty()) {
        WriteRaw(text, length);
        return;
    }
    out.append(text + start, length - start);
    WriteRaw(out.data(), out.size());
}

utfofstream& utfofstream::operator<<(const char* text) {
    if (text) Write(text, std::strlen(text));
    return *this;
}

utfofstream& utfofstream::operator<<(long long value) {
    char buffer[32];
    // Digits and a sign are ASCII, so the number can skip the conversion in Write.
    const int length = std::snprintf(buffer, sizeof buffer, "%lld", value);
    WriteRaw(buffer, static_cast<std::size_t>(length));
    return *this;
}

utfofstream& utfofstream::operator<<(double value) {
    char buffer[64];
    // "%g" keeps six significant digits and drops trailing zeros, so 2.0 is written as "2" and
    // 4.01 as "4.01".
    const int length = std::snprintf(buffer, sizeof buffer, "%g", value);
    WriteRaw(buffer, static_cast<std::size_t>(length));
    return *this;
}

int utfofstream::Close() {
    // A second call does nothing more and answers the same result as the first.
    if (!m_file) return m_error;
    Flush();
    // Cleared so that an old errno is not mistaken for the cause of a failure in the next call.
    errno = 0;
    if (std::fflush(m_file) != 0 && m_error == 0) m_error = errno != 0 ? errno : EIO;
    if (std::ferror(m_file) && m_error == 0) m_error = EIO;
    errno = 0;
    // Some systems report a failed write only when the file is closed, so this result counts as
    // well.
    if (std::fclose(m_file) != 0 && m_error == 0) m_error = errno != 0 ? errno : EIO;
    // The file is gone even if fclose failed; null keeps the destructor from closing it again.
    m_file = nullptr;
    return m_error;
}

// ---- Opening and closing --------------------------------------------------------------

utfofstream* OpenXml(CSiteMap*, const WideString& path, long flags) {
    // Held by a smart pointer until the head is written, so a throw on the way frees the stream
    // and closes the file. The caller owns what is returned.
    auto stream = std::make_unique<utfofstream>();
    try {
        if (!stream->Open(path)) {
            const int code = errno != 0 ? errno : EIO;
            // The error is thrown as a pointer, so a handler must catch a pointer type.
            throw new CWriteError(path.c_str(), code, kReportDataSource, __LINE__);
        }
        const bool ascii = (flags & kXmlDataAscii) != 0;
        const int mode = ascii ? kXmlEscapeAscii : kXmlEscapeUtf8;
        const CSite* site = g_theWeb.GetStartSite();
        // With no start site or start page the sitemap's name is written empty.
        const CPage* start = site ? site->GetStartPage() : nullptr;
        *stream << "<?xml version=\"1.0\" encoding=\"" << (ascii ? "ASCII" : "UTF-8") << "\"?>\n<!-- "
                << XmlEscape(reinterpret_cast<const char*>(HostGetProductId().c_str()), mode)
                << " -->\n\n<sitemap name=\"" << XmlEscape(start ? start->GetShortTitle().c_str() : "", mode)
                << "\" version=\"" << XmlEscape(reinterpret_cast<const char*>(HostGetVersionString().c_str()), mode)
                << "\" scandate=\"" << FormatIsoDate(g_theWeb.GetStartTime()) << "\">\n";
        // The texts of the head were already escaped for the chosen mode; the stream's own
        // conversion is switched on for all that follows.
        stream->SetAscii(ascii);
    } catch (...) {
        g_theLog.Log(kLogError, "CXmlMap::OpenXml failed\n");
        throw;
    }
    return stream.release();
}

void CloseXml(utfofstream* stream) {
    // Takes over the stream, which is freed on each way out, including the throw below. A null or
    // unopened stream is accepted and nothing is written.
    std::unique_ptr<utfofstream> owned(stream);
    if (!owned || !owned->IsOpen()) return;
    *owned << "</sitemap>\n";
    // A full disk must not leave a cut file that looks like a success.
    const int code = owned->Close();
    if (code != 0) {
        g_theLog.Log(kLogError, "CXmlMap::CloseXml failed\n");
        throw new CWriteError(owned->GetPath().c_str(), code, kReportDataSource, __LINE__);
    }
}

void CSiteMap::SaveXmlData(const WideString& path, long flags) {
    utfofstream* stream = OpenXml(this, path, flags);
    // If a writer step throws, this frees the stream and closes the file, and the partly written
    // file stays on disk.
    std::unique_ptr<utfofstream> guard(stream);
    CReportWriter writer(this, *stream, flags);
    writer.WriteStats();
    if (!(flags & kXmlDataNoRules)) writer.WriteRuleSet();
    if (!(flags & kXmlDataNoPages)) writer.WritePages();
    // Ownership passes to CloseXml, so the guard must let go or the stream would be deleted twice.
    // The writer still refers to the deleted stream afterwards, so no writer call may follow.
    CloseXml(guard.release());
}

// ---- Stylesheet parameters ------------------------------------------------------------

void SetReportXslParams(ReportCategoryMap& categories, CXslDoc& xsl) {
    // Read once, so that both date parameters name the same moment.
    const EngineTimestamp now = GetCurrentFileTime();
    xsl.SetTextParam(L"mapCurrentDateHuman", FormatLongDate(now));
    xsl.SetTextParam(L"mapCurrentDateIso8601", FormatIsoDate(now));
    for (const auto& [classId, used] : g_theRuleSet.m_usedClassIds) {
        const CRuleClass* ruleClass = g_theRuleSet.FindClass(classId);
        // A used class is active only when it is found in the rule set and its state is 0.
        categories[classId] = ruleClass && ruleClass->m_state == 0 ? 1 : 0;
    }
    // The fixed keys are set after the loop, so they win over a class with the same id.
    categories[""] = 0;
    categories["ALL"] = 2;
    categories["INV"] = 2;
    categories["RUL"] = 1;
    // A web of 2000 pages still gets the map category; with 2001 it is off.
    categories["MAP"] = g_theWeb.GetPageCount(-1) <= 2000 ? 1 : 0;
    std::string active;
    for (const auto& [key, value] : categories) {
        // Values 1 and 2 both put a key in the list. If the caller passes an empty map, no class
        // is in use and there are 2001 pages, the list holds just ALL, INV and RUL. Other entries
        // the caller had in the map are kept and count too.
        if (value == 0) continue;
        if (!active.empty()) active += ',';
        active += key;
    }
    xsl.SetTextParam(L"mapActiveCategories", MakeUtf(active));
    const CPrefs& prefs = CPrefs::Global();
    xsl.SetLongParam(L"mapMaxIssueCount", prefs.m_maxIssueCount.m_value);
    xsl.SetLongParam(L"mapMaxPageCount", prefs.m_maxPageCount.m_value);
}
