// Parser events of the HTML 4/XHTML validator to the page's DOM, with the page
// facts collected on the way (links, title, language, style sheets, refresh).
#include <algorithm>
#include <climits>

#include "Analysis/TextAnalysis.h"
#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/FileUtil.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlValidator.h"

namespace {

std::uint64_t LocationKeyOf(long line, long column, std::uint32_t flags) {
    return static_cast<std::uint32_t>(line) |
           (static_cast<std::uint64_t>((static_cast<std::uint32_t>(column) & kLocationColumnMask) | flags) << 32);
}

}  // namespace

void CHtmlValidator::RepositionIssues(long line, long column) {
    const std::uint32_t flags = GetLocationFlags();
    const auto move = [&](LocationKey key) {
        const std::uint32_t high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(key) >> 32);
        // Places with other flags are left alone, because their lines cannot be compared with
        // these.
        if ((high & ~kLocationColumnMask) != flags) return key;
        if (static_cast<std::int32_t>(static_cast<std::uint32_t>(key)) < line) return key;
        const long c = std::min<long>(high & kLocationColumnMask, column);
        return static_cast<LocationKey>(LocationKeyOf(line, c, flags));
    };
    // Only places after (line, column) move. Called at every start tag, it
    // must not walk every place of every issue: a page of many elements and
    // messages was quadratic. While the positions only go forward, every
    // older place of these flags already lies at or before the last
    // position, so only issues that took places since can have any to move.
    const bool ordered = line >= 1 && line <= INT32_MAX && column >= 0 && column <= kLocationColumnMask;
    const std::int64_t start =
        ordered ? GetLocationPlace(static_cast<LocationKey>(LocationKeyOf(line, column, 0))) : CIssue::kNoPlace;
    IssueMap& issues = GetOwnerIssueMap();
    // The call stands first in the chain so that it runs each time, whatever the other conditions
    // say. The short way also needs the same flags as last time and a position that has not gone
    // back; otherwise all issues are walked.
    const bool onlyNew = TakeNewlyPlacedRules(this, m_newlyPlaced) && ordered && flags == m_repositionFlags &&
                         start >= m_repositionedTo;
    const auto reposition = [&](CIssue& issue) {
        // The latest place of an issue tells whether any of its places can lie beyond the start,
        // which spares most issues the walk.
        if (!ordered || issue.GetLatestPlace() > start) issue.MoveLocations(move);
    };
    if (onlyNew) {
        for (const CRule* rule : m_newlyPlaced) {
            // A rule may be null or have no issue in the map; both are passed over.
            const auto found = rule ? issues.find(rule->m_ruleId) : issues.end();
            if (found != issues.end()) reposition(found->second);
        }
    } else {
        for (auto& entry : issues) reposition(entry.second);
    }
    m_newlyPlaced.clear();
    // INT64_MAX, also the initial value, makes the next call fail the comparison above and walk
    // all issues.
    m_repositionedTo = ordered ? start : INT64_MAX;
    m_repositionFlags = flags;
}

// The value is registered before the lookup, so a new one normally finds its own entry and a later
// variant finds the spelling stored first.
WideString CHtmlValidator::UnifyAnchorSpelling(const WideString& value) {
    AddAnchor(value);
    const auto& anchors = GetAnchors();
    const auto found = anchors.find(NormalizeSpaces(value));
    return found == anchors.end() ? value : found->second;
}

// Records the document type as an element of its own, with the identifiers the declaration gave as
// attributes. It is closed at once, so that the page's elements do not end up inside it.
void CHtmlValidator::startDtd(const StartDtdEvent& event) {
    const SgmlLocation at = Locate(event.pos);
    m_lastLine = static_cast<std::uint64_t>(at.line);
    if (NewElement(L"qvx-doctype", at.line, at.column, 0, 0).IsNull()) return;
    SetAttribute(L"name", CharStringToWide(event.name));
    if (event.haveExternalId) {
        const ExternalId& id = event.externalId;
        if (id.havePublicId) SetAttribute(L"publicid", CharStringToWide(id.publicId));
        if (id.haveSystemId) SetAttribute(L"systemid", CharStringToWide(id.systemId));
        if (id.haveGeneratedSystemId) SetAttribute(L"gensysid", CharStringToWide(id.generatedSystemId));
    }
    CloseElement(0);
}

// Updates the position state first, then adds the element with its attributes, then collects page
// facts from it. The first part also runs for tags inside a script, because endElement and AddData
// depend on it.
void CHtmlValidator::startElement(const StartElementEvent& event) {
    const SgmlLocation at = Locate(event.pos);
    WideString name = CharStringToWide(event.gi);
    // Comes before the new element is made, so it acts on the issues already placed beyond the
    // start of this tag.
    RepositionIssues(at.line, at.column);
    // An EMPTY element gets its end event too; the flag and the position tell endElement to pull
    // issues back to this tag once more.
    m_emptyStartPending = event.contentType == StartElementEvent::empty;
    m_lastEmptyStart = m_emptyStartPending ? event.pos : 0;
    m_lastLine = static_cast<std::uint64_t>(at.line);
    name = LowerAsciiCopy(name);
    // Colons are dropped, so "svg:path" is stored as "svgpath".
    name.erase(std::remove(name.begin(), name.end(), L':'), name.end());
    if (m_inScript) return;
    // Set after the test above, so the script element itself is still added while tags within it
    // are ignored.
    if (name == L"script") m_inScript = true;

    const CXmlElement element = NewElement(name, at.line, at.column, GetElementFlagsW(name), 0);
    if (name == L"rss" || name == L"feed") {
        // With both modes changed, error drops the parser's further messages about the feed.
        SetIssueMode(kIssueModeFeed);
        GetOwner()->SetIssueMode(kIssueModeFeed);
        SetOwnerKindName("rss");
    }
    if (element.IsNull()) return;

    BeginStartTag();
    for (std::size_t i = 0; i < event.nAttributes; ++i) {
        const Attribute& attribute = event.attributes[i];
        WideString attributeName = LowerAsciiCopy(CharStringToWide(attribute.name));
        // "xmlns" would declare a namespace; under the other name it is an ordinary attribute.
        if (attributeName == L"xmlns") attributeName = L"qvx-xmlns";
        WideString value;
        // Only values written in the page are stored, not defaults supplied by the DTD. The value
        // may arrive in several chunks and is joined first.
        if (attribute.type == Attribute::cdata && attribute.defaulted == Attribute::specified) {
            for (std::size_t k = 0; k < attribute.nCdataChunks; ++k) value += CharStringToWide(attribute.cdataChunks[k].data);
            NormalizeAttribute(name, attributeName, value);
            SetAttribute(attributeName, value);
        } else if (attribute.type == Attribute::tokenized && attribute.defaulted == Attribute::specified) {
            value = CharStringToWide(attribute.tokens);
            // In SGML mode token values are folded to lower case, and those that name an anchor
            // then take the spelling already known for it.
            if (m_sgmlMode) {
                value = LowerAsciiCopy(value);
                if (attributeName == L"id" || attributeName == L"name" || attributeName == L"for") {
                    value = UnifyAnchorSpelling(value);
                }
            }
            NormalizeAttribute(name, attributeName, value);
            SetAttribute(attributeName, value);
        }
        if (!m_hashOnly) {
            if (attributeName == L"href" && name == L"a") {
                AddAnchorLink(WideToUtf8(value), LocationKeyOf(at.line, at.column, GetLocationFlags()));
            }
            ClassifyText(attributeName, value);
        }
    }
    EndStartTag();

    // When only the hash is wanted, the element and its attributes are still built, but the page
    // facts below are skipped.
    if (m_hashOnly) return;
    // An attribute read, not an XPath query: this runs for every element.
    UtfString lang;
    if (element.GetAttribute(L"lang", lang) && !lang.empty()) {
        GetOwner()->GetTextAnalysis().SetLanguage(NarrowString(lang.begin(), lang.end()));
    }
    if (name == L"meta") {
        // XPath 1.0 has no lower-case function, so translate makes the match ignore ASCII case:
        // name="Description" counts too.
        const WideString description = element.GetText(
            L"@content[ translate(../@name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = "
            L"'description' ]",
            L"");
        if (!description.empty()) ClassifyText(L"content", description);
        const WideString refresh = element.GetText(
            L"@content[ translate(../@http-equiv, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = "
            L"'refresh' ]",
            L"");
        if (!refresh.empty()) GetDocument().SetAttributeW(L"/doc", L"qvx-meta-refresh", refresh);
    }
}

void CHtmlValidator::AddAnchorLink(const NarrowString& url, std::uint64_t locationKey) {
    CPage* page = GetOwner()->GetPage();
    // Links are collected only for a page that has a site and lies on the start site.
    if (!page || !page->GetSite() || !page->IsOnStartSite()) return;
    // A robots "nofollow" found while parsing keeps every link of the page unfollowed.
    if (!page->TestFlags(CPage::kFlagFollowLinks)) return;
    CLink* link = new CLink(page, url.c_str(), 1);
    link->m_location = static_cast<std::int64_t>(locationKey);
    page->AddLinkOut(link, 0);
    if (link) GetOwner()->NoteAnchorLink(link);
}

// Comments count because scripts and styles are often wrapped in "<!-- -->". Only direct children
// are read, in document order.
WideString CHtmlValidator::GetElementText(const CXmlNode& node) const {
    WideString text;
    const CXmlNodeList nodes(node, L"text() | comment()[ not( starts-with( ., '#' ))] ");
    const long count = nodes.GetCount();
    for (long i = 0; i < count; ++i) text += UtfToWide(nodes.GetItem(i).GetContent());
    return text;
}

// Inside a script the end tags of other elements are skipped, just as startElement skips their
// start tags, which keeps the open elements in balance.
void CHtmlValidator::endElement(const EndElementEvent& event) {
    const SgmlLocation at = Locate(event.pos);
    const WideString name = LowerAsciiCopy(CharStringToWide(event.gi));
    // Pending text has to be in the tree before EndElementFacts reads the element's content.
    FlushText();
    m_lastLine = static_cast<std::uint64_t>(at.line);

    bool skipToEnd = false;
    if (name == L"script") {
        m_inScript = false;
    } else if (m_inScript) {
        skipToEnd = true;
    }
    if (!skipToEnd) {
        if (!m_hashOnly) EndElementFacts(name, at);
        // The facts above need the element still open as the current node. The depth check keeps a
        // surplus end tag from closing elements below m_baseDepth.
        if (GetOpenElementCount() > m_baseDepth) EndElement(at.line, at.column, 0);
    }
    if (m_emptyStartPending) {
        // Only the EMPTY element's own end pulls issues back to its start.
        const SgmlLocation start = Locate(m_lastEmptyStart);
        RepositionIssues(start.line, start.column);
        m_emptyStartPending = false;
        m_lastEmptyStart = 0;
    }
}

void CHtmlValidator::EndElementFacts(const WideString& name, const SgmlLocation& at) {
    CPage* page = GetOwner()->GetPage();
    const CXmlNode current = GetCurrentNode();
    if (name == L"style" || name == L"script") {
        const WideString text = GetElementText(current);
        // A script with only a src attribute, for instance, has nothing to validate here.
        if (text.empty()) return;
        std::int64_t fileSize = 0;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            fileSize = GetFileSize(m_path.c_str());
        }
        // Compares characters with the bytes of the file, which a section taken from it should not
        // exceed. A file size of zero or less switches the check off.
        if (fileSize > 0 && static_cast<std::int64_t>(text.size()) > fileSize) {
            g_theLog.Log(kLogError,
                         "CHtmlValidator::endElement: length of script/style section (%ld) is bigger than HTML file "
                         "size (%ld)\n",
                         static_cast<long>(text.size()), static_cast<long>(fileSize));
            return;
        }
        if (page && page->GetOwnLink() && page->GetOwnLink()->GetLocality() == 4) return;
        const bool style = name == L"style";
        const NarrowString type = WideToUtf8(current.GetText(L"@type", style ? L"text/css" : L"text/javascript"));
        const char* kind = GetValidatorKind(type.c_str());
        const char* fixed = style ? "text/css" : "text/javascript";
        // The type attribute decides whether the section is validated at all; the validator is
        // then given the fixed MIME type, not the declared one.
        if (std::string(kind) != (style ? "css" : "jscript")) return;
        const NarrowString bytes = WideToUtf8(text);
        CValidator::ParseMimeType(bytes.data(), bytes.size(), fixed);
    } else if (name == L"link") {
        const NarrowString href = WideToUtf8(current.GetText(L"@href", L""));
        const NarrowString rel = LowerAsciiCopy(WideToUtf8(current.GetText(L"@rel", L"")));
        // The value must be exactly "stylesheet" after lowering, so "alternate stylesheet" is not
        // imported.
        if (rel != "stylesheet" || href.empty()) return;
        if (page && page->GetSite() && !page->IsOnStartSite()) return;
        UtfString disabled;
        // The presence of the attribute is enough, whatever its value.
        if (CXmlElement(current).GetAttribute(L"disabled", disabled)) return;
        const NarrowString media = WideToUtf8(current.GetText(L"@media", L""));
        NarrowString charset = WideToUtf8(current.GetText(L"@charset", L""));
        // The link's own charset comes first, and the one from the page's headers stands in when
        // it is missing.
        if (charset.empty() && page) charset = page->Headers().GetCharset().c_str();
        CCssEngine::ImportStyleSheetForMedia(GetCssEngine(), page, href.c_str(), media.c_str(),
                                             GetCharsetFromLabel(charset.c_str(), nullptr),
                                             LocationKeyOf(at.line, at.column, GetLocationFlags()));
    } else if (name == L"title") {
        // The first title wins, even an empty one; later ones, such as a title inside a drawing,
        // are ignored.
        if (m_titleSeen || !page) return;
        page->SetTitle(WideToUtf8(UtfToWide(current.GetContent())).c_str());
        m_titleSeen = true;
    }
}

void CHtmlValidator::data(const DataEvent& event) { AddData(CharStringToWide(event.data), event.pos); }

void CHtmlValidator::sdata(const SdataEvent& event) { AddData(CharStringToWide(event.text), event.pos); }

void CHtmlValidator::AddData(const WideString& data, Position position) {
    const SgmlLocation at = Locate(position);
    WideString text = data;
    const std::size_t returns = std::count(text.begin(), text.end(), L'\r');
    if (returns >= 2) {
        // With two or more CRs these alone mark the breaks: "a\r\nb\r\nc" becomes "a\rb\rc".
        text.erase(std::remove(text.begin(), text.end(), L'\n'), text.end());
    } else {
        text.erase(std::remove_if(text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
                   text.end());
        const std::uint64_t line = static_cast<std::uint64_t>(at.line);
        if (line > m_lastLine) {
            WideString breaks;
            for (std::uint64_t i = m_lastLine; i < line; ++i) breaks += L"\r\n";
            text = breaks + text;
        }
    }
    m_lastLine = static_cast<std::uint64_t>(at.line);
    AppendText(text);
}

// Keeps two kinds of instruction and drops the rest, including those without a space after the
// target. 'xml version="1.0"' is stored with the target "qvx-xml", because "xml" is reserved in
// XML.
void CHtmlValidator::pi(const PiEvent& event) {
    const WideString data = CharStringToWide(event.data);
    const std::size_t space = data.find(L' ');
    if (space == WideString::npos) return;
    WideString target = LowerAsciiCopy(data.substr(0, space));
    if (target == L"xml") {
        target = L"qvx-xml";
    } else if (target != L"import") {
        return;
    }
    AddProcessingInstruction(target, data.substr(space + 1));
}

// One SGML declaration can hold several comments; they are joined without a separator into a
// single comment node.
void CHtmlValidator::commentDecl(const CommentDeclEvent& event) {
    WideString text;
    for (std::size_t i = 0; i < event.nComments; ++i) text += CharStringToWide(event.comments[i]);
    AddComment(text);
}
