// The accessibility facts of an HTML page, written onto its DOM for the rules
// to test; the classification of accessible names and attribute texts; and
// the purpose facts of the page's links.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "Analysis/AccAria.h"
#include "Analysis/AccDom.h"
#include "Analysis/TextAnalysis.h"
#include "Check/ScriptEvents.h"
#include "Check/DomProp.h"
#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/DebugLog.h"
#include "Foundation/SmallVector.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlStrings.h"
#include "Linux/Thread.h"

using namespace accdom;

// Every element with an id, in document order, and the preorder span of every
// table: a reference finds its target without turning its text into an
// expression, and without a pass over the DOM per token.
struct CValidator::IdTargetIndex {
    // What one id can lead to. Elements that repeat an id share one entry: the earliest in the
    // body wins there, while all cells are kept, since the right one depends on the table of the
    // source.
    struct Candidates {
        xmlNodePtr firstInBody = nullptr;
        // th and td cells by preorder number.
        std::vector<std::pair<std::size_t, xmlNodePtr>> cells;
    };
    // Both ends are inclusive: the number of the table itself and that of its last descendant
    // element.
    struct Span {
        std::size_t first = 0;
        std::size_t last = 0;
    };

    // A missing or empty document leaves the maps empty, and both lookups then answer null.
    explicit IdTargetIndex(const xmlDoc* doc) {
        if (!doc) return;
        const xmlNode* root = xmlDocGetRootElement(const_cast<xmlDoc*>(doc));
        if (!root) return;
        Walk(const_cast<xmlNode*>(root), kAtRoot);
    }

    // The first element with the id below /doc/html/body.
    xmlNodePtr BodyTarget(const UtfString& id) const {
        // Null means either an unknown id or one that occurs only outside the body's content.
        const auto found = m_ids.find(id);
        return found == m_ids.end() ? nullptr : found->second.firstInBody;
    }

    // The first th or td with the id below the source's nearest table.
    xmlNodePtr CellTarget(const xmlNode* source, const UtfString& id) const {
        const auto found = m_ids.find(id);
        if (found == m_ids.end() || found->second.cells.empty()) return nullptr;
        // The search starts at the parent, so a source that is itself a table is looked up in the
        // table around it. Without such a table there is no target, and the reference counts as
        // dangling.
        const xmlNode* table = source ? source->parent : nullptr;
        while (table && !IsNamed(table, "table")) table = table->parent;
        if (!table) return nullptr;
        const auto span = m_tables.find(table);
        if (span == m_tables.end()) return nullptr;
        const auto& cells = found->second.cells;
        // Walk appends cells in rising preorder, which this binary search relies on. For a table
        // spanning 10 to 25 and cells numbered 4, 14 and 30, the first number above 10 is 14; it
        // is within 25 and is the answer. With only 4 and 30 the search lands on 30, outside the
        // span, and yields null. Cells of nested tables lie inside the span and count too.
        auto cell = std::upper_bound(cells.begin(), cells.end(), span->second.first,
                                     [](std::size_t order, const auto& entry) { return order < entry.first; });
        return cell != cells.end() && cell->first <= span->second.last ? cell->second : nullptr;
    }

private:
    // Where an element lies on the way to the body's content.
    enum Level { kAtRoot, kBelowDoc, kBelowHtml, kInBody, kElsewhere };

    // Numbers the element before its children, so that a subtree occupies one unbroken range of
    // numbers. The recursion goes as deep as the element tree.
    void Walk(xmlNode* element, Level level) {
        const std::size_t order = m_order++;
        if (const xmlAttr* id = FindAttr(element, "id")) {
            Candidates& entry = m_ids[ValueOf(id)];
            if (level == kInBody && !entry.firstInBody) entry.firstInBody = element;
            if (IsNamed(element, "th") || IsNamed(element, "td")) entry.cells.emplace_back(order, element);
        }
        // One step off the path doc, html, body leads to kElsewhere, and nothing below gets back
        // onto it. The body element itself is still visited at kBelowHtml, so an id on body is no
        // body target; its children are the first to be visited at kInBody.
        Level below = kElsewhere;
        if (level == kInBody || (level == kBelowHtml && IsNamed(element, "body"))) below = kInBody;
        else if (level == kAtRoot && IsNamed(element, "doc")) below = kBelowDoc;
        else if (level == kBelowDoc && IsNamed(element, "html")) below = kBelowHtml;
        for (xmlNode* child = element->children; child; child = child->next)
            if (IsElement(child)) Walk(child, below);
        // This has to follow the children: only then is m_order - 1 the last number given out in
        // the table. A table numbered 10 with three descendant elements leaves m_order at 14 and
        // gets the span 10 to 13.
        if (IsNamed(element, "table")) m_tables[element] = Span{order, m_order - 1};
    }

    std::unordered_map<UtfString, Candidates, CAccAria::TextHash> m_ids;
    std::unordered_map<const xmlNode*, Span> m_tables;
    // The next preorder number. Only elements use one up; text and comments do not.
    std::size_t m_order = 0;
};

namespace {

constexpr const wchar_t* kLabelsXPath = L"//label[ @for and @for != '' ]";

// The elements that get a node of the accessibility tree: these names (no
// namespace), or one of these attributes.
const std::unordered_set<std::string_view>& TreeElementNames() {
    // Built at the first call and shared from then on. The views point at string literals, so they
    // stay valid.
    static const std::unordered_set<std::string_view> names = {
        "a", "area", "address", "article", "aside", "b", "bdi", "bdo", "blockquote", "body", "button", "caption",
        "code", "data", "datalist", "dd", "del", "details", "dfn", "dialog", "div", "dl", "dt", "em", "fieldset",
        "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html", "i",
        "img", "input", "ins", "li", "main", "mark", "math", "menu", "meter", "nav", "ol", "optgroup", "option",
        "output", "p", "pre", "progress", "q", "s", "samp", "section", "select", "small", "span", "strong", "sub",
        "summary", "sup", "table", "tbody", "td", "textarea", "tfoot", "th", "thead", "time", "tr", "u", "ul",
        "iframe", "frame", "object", "svg"};
    return names;
}

// Attribute names asked of every element. By the time of the annotation most
// of an element's attributes are the page's own marks, whose first letters
// none of these names share: those are passed over without a hash.
class CAttributeNames {
public:
    // Each name must have at least one character, because its first one is read here.
    CAttributeNames(std::initializer_list<std::string_view> names) : m_names(names) {
        for (const std::string_view name : names) m_firstLetters[static_cast<unsigned char>(name.front())] = true;
    }

    // The comparison is case-sensitive. An empty name fails at the first test, as no listed name
    // begins with a NUL.
    bool Contains(const xmlChar* name) const {
        return m_firstLetters[name[0]] && m_names.count(reinterpret_cast<const char*>(name)) != 0;
    }

private:
    std::unordered_set<std::string_view> m_names;
    std::array<bool, 256> m_firstLetters{};
};

const CAttributeNames& TreeAttributeNames() {
    static const CAttributeNames names = {
        "title", "role", "tabindex", "aria-atomic", "aria-busy", "aria-controls", "aria-current",
        "aria-describedby", "aria-details", "aria-disabled", "aria-dropeffect", "aria-errormessage", "aria-flowto",
        "aria-grabbed", "aria-haspopup", "aria-hidden", "aria-invalid", "aria-keyshortcuts", "aria-label",
        "aria-labelledby", "aria-live", "aria-owns", "aria-relevant", "aria-roledescription"};
    return names;
}

const CAttributeNames& IdReferenceNames() {
    // These are the same names as in kIdReferenceAttributes, and the two lists must stay in step:
    // an attribute listed only there would be checked just on elements that happen to carry one of
    // these as well.
    static const CAttributeNames names = {"aria-controls", "aria-describedby", "aria-flowto", "aria-labelledby",
                                          "aria-owns",     "itemref",          "headers"};
    return names;
}

bool HasAttributeAmong(const xmlNode* element, const CAttributeNames& names) {
    // Attributes in a namespace are passed over, even when their local name is listed.
    for (const xmlAttr* attr = element->properties; attr; attr = attr->next)
        if (!attr->ns && attr->name && names.Contains(attr->name)) return true;
    return false;
}

// The elements of the document, in document order, that the test accepts: the
// answer of an XPath "//*[...]" without an evaluation per element and predicate.
template <typename Test>
std::vector<xmlNodePtr> SelectElements(const xmlDoc* doc, const Test& accepts) {
    std::vector<xmlNodePtr> found;
    if (!doc) return found;
    // A preorder walk without recursion, so deep pages cost no stack. Only elements are entered;
    // other nodes are stepped over.
    for (xmlNode* node = doc->children; node;) {
        if (IsElement(node)) {
            if (accepts(node)) found.push_back(node);
            if (node->children) {
                node = node->children;
                continue;
            }
        }
        // Climbs to the nearest ancestor with a next sibling. The parent of a top-level node is
        // the document, which ends the walk and must not be taken for an element.
        while (node && !node->next) {
            node = node->parent;
            if (node == reinterpret_cast<const xmlNode*>(doc)) node = nullptr;
        }
        if (node) node = node->next;
    }
    return found;
}

// With resolve set, a token also needs a target element in the DOM, and the roles of both ends are
// written down. Without it, a token only has to be in the table of known ids.
struct IdReferenceAttribute {
    const wchar_t* name;
    bool resolve;
};
constexpr IdReferenceAttribute kIdReferenceAttributes[] = {
    {L"aria-controls", true}, {L"aria-describedby", false}, {L"aria-flowto", false}, {L"aria-labelledby", false},
    {L"aria-owns", true},     {L"itemref", false},          {L"headers", true},
};

// Copies unit by unit with no conversion, so UTF-8 text stays UTF-8.
NarrowString AsNarrow(const UtfString& text) { return NarrowString(text.begin(), text.end()); }

// The annotation's names, literals each looked up in the document's
// dictionary and entered in the name filter once per page, not once per
// element.
class CWrittenNames {
public:
    CWrittenNames(CValidator& validator, xmlDictPtr dict) : m_validator(validator), m_dict(dict) {}

    // `name` is a literal. A name no reader reads is not written, unless the
    // engine reads it of this element (`engineReads`).
    void Write(CDomPropWriter& out, const char* name, const char* value, bool engineReads = false) {
        // The entry remembers the answers about the name, so the reader check, the filter key and
        // the dictionary lookup happen at most once per entry.
        Entry& entry = Find(name);
        if (!entry.read && !engineReads) return;
        if (!entry.entered) {
            m_validator.EnterFilterKey(name, std::strlen(name), kFilterAttribute);
            entry.shared = DomSharedName(m_dict, name);
            entry.hashed = CValidator::IsHashedValueAttribute(name);
            entry.entered = true;
        }
        // Unlike the name, the value can differ at each write, so it is entered every time.
        if (entry.hashed) m_validator.EnterFilterKey(value, std::strlen(value), kFilterValue);
        // The shared string belongs to m_dict and is handed over only when the writer works with
        // that same dictionary; otherwise the writer gets null in its place.
        out.Set(name, value, out.Dict() == m_dict ? entry.shared : nullptr);
    }

private:
    struct Entry {
        const char* name;
        bool read;
        // Entered in the filter, with its dictionary string, at its first write.
        bool entered = false;
        bool hashed = false;
        const xmlChar* shared = nullptr;
    };

    Entry& Find(const char* name) {
        // Compares addresses, not characters, which is why names must be literals: a reused buffer
        // would match the entry of an earlier name. Equal literals at two addresses merely make
        // two entries. AnnotateAccessibility writes 15 different names, so the linear search stays
        // short.
        for (Entry& entry : m_entries)
            if (entry.name == name) return entry;
        m_entries.push_back({name, m_validator.ReadsAnnotation(name)});
        // Write is done with this reference before another Find can add an entry.
        return m_entries.back();
    }

    CValidator& m_validator;
    xmlDictPtr m_dict;
    CSmallVector<Entry, 24> m_entries;
};

// The text up to its first NUL byte.
UtfString UpToNul(const UtfString& text) {
    // Attribute values are written as C strings and so end at the first NUL. Cutting here makes
    // the classification judge the same text that the attribute shows.
    const std::size_t nul = text.find(static_cast<unsigned char>(0));
    return nul == UtfString::npos ? text : text.substr(0, nul);
}

bool IsKindHtml(const CValidator& validator) { return std::strcmp(validator.GetKindName(), "html") == 0; }

// ---- Menu parents --------------------------------------------------------------------------

bool IsPlainSegmentChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL of its string, so a zero character needs the extra
    // test. The percent sign is not listed, which is how escapes are turned away.
    return std::strchr("-._~!$&'()*+,;=:@", c) != nullptr && c != 0;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAsciiChar(static_cast<unsigned char>(a[i])) != LowerAsciiChar(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The last path segment of an address, before any query or fragment. Empty
// when only the URL parser can tell where the address leads: escapes, white
// space, characters the parser would escape, dot segments, a folder, an
// authority without a path, or a scheme without "//".
std::string_view PlainLastSegment(std::string_view text) {
    // For "../news/a.html?x=1" this leaves "../news/a.html"; there is no colon, pathStart stays 0
    // and the result is "a.html".
    text = text.substr(0, text.find_first_of("?#"));
    std::size_t pathStart = 0;
    const std::size_t colon = text.find(':');
    const std::size_t slash = text.find('/');
    // A colon marks a scheme only when it comes before the first slash; in "a/b:c" it is part of
    // the path. For a four-letter scheme the colon is at 4, and the authority starts at 7, behind
    // the two slashes.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        if (text.compare(colon + 1, 2, "//") != 0) return {};
        pathStart = colon + 3;
    } else if (text.substr(0, 2) == "//") {
        pathStart = 2;
    }
    if (pathStart > 0) {
        const std::size_t pathSlash = text.find('/', pathStart);
        // Without this the host name would be taken for the last path segment.
        if (pathSlash == std::string_view::npos) return {};
        pathStart = pathSlash;
    }
    for (std::size_t i = pathStart; i < text.size(); ++i)
        if (text[i] != '/' && !IsPlainSegmentChar(static_cast<unsigned char>(text[i]))) return {};
    // All segments had to be plain, but only the last one is returned. A trailing slash, as in
    // "news/", gives an empty segment and so leaves the decision to the URL parser.
    const std::size_t last = text.rfind('/');
    const std::string_view segment = last == std::string_view::npos ? text : text.substr(last + 1);
    if (segment == "." || segment == "..") return {};
    return segment;
}

// False only when the written address cannot name the page: its last segment
// is plain and differs from that of the page's address and alias.
bool MayNamePage(const char* href, const CLink& own) {
    // An empty segment, also that of an empty address or of a bare query or fragment, proves
    // nothing, so the answer is true and the caller parses the address.
    const std::string_view segment = PlainLastSegment(href);
    if (segment.empty()) return true;
    for (const char* address : {own.GetUrlText(), own.GetAlias().c_str()}) {
        std::string_view text(address);
        if (text.empty()) continue;
        text = text.substr(0, text.find_first_of("?#"));
        const std::size_t last = text.rfind('/');
        // Case is ignored to stay on the cautious side: an address that differs only in case still
        // goes to the full comparison.
        if (EqualsIgnoringAsciiCase(segment, last == std::string_view::npos ? text : text.substr(last + 1)))
            return true;
    }
    return false;
}

// ---- Link purposes -------------------------------------------------------------------------

UtfString HostOf(const CLink& link) {
    const CUrlParser url(link.GetUrlText());
    // An unusable address gives an empty host, so two unusable addresses compare as the same host.
    return url.IsUsable() ? url.GetHostText() : UtfString();
}

}  // namespace

// ---- The annotation --------------------------------------------------------------------------

void CValidator::AnnotateAccessibility() {
    if (!IsKindHtml(*this)) return;
    // With every rule off only the links' purposes have a reader (the crawl's
    // link names and the site tree): only links, and the cells whose headers
    // join a link's context, are annotated.
    const bool linksOnly = !ReadsPageFacts();
    CXmlDoc& document = GetDocument();
    const std::vector<xmlNodePtr> elements =
        SelectElements(document.GetDoc(), [linksOnly](const xmlNode* element) {
            if (linksOnly)
                return !element->ns && (IsNamed(element, "a") || IsNamed(element, "area") || IsNamed(element, "td"));
            return (!element->ns && TreeElementNames().count(NameOf(element)) != 0) ||
                   HasAttributeAmong(element, TreeAttributeNames());
        });

    // Ids and labels are collected before the first node is added, and all nodes are added before
    // the loop below writes its first mark. The labels and radio groups at the end draw on the
    // whole set of nodes.
    CAccAria aria;
    aria.CollectIds(document);
    if (!linksOnly) {
        const CXmlNodeList labels(document, kLabelsXPath);
        aria.CollectLabels(labels);
        CheckIdReferences();
    }
    {
        // The block limits the timing to the building of the nodes; the writing of the attributes
        // is not counted.
        const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerAccName));
        for (const xmlNodePtr element : elements) aria.AddNode(CXmlElement(CXmlNode(element)));
    }

    CWrittenNames names(*this, document.GetDoc() ? document.GetDoc()->dict : nullptr);
    // Declared outside the loop so that it outlives each element's writer and is shared by all of
    // them.
    CDomPropWriter::OwnedNames ownedNames;
    // In document order: the elements' attributes are then read and written
    // in the order the heap holds them.
    for (const xmlNodePtr element : elements) {
        const CAccAria::AccNode* node = aria.GetNode(element);
        if (!node) continue;
        CDomPropWriter out(element, &ownedNames);
        // Values go out as the node holds them: no copy per attribute.
        const auto text = [&](const char* name, const char* value) { names.Write(out, name, value); };
        const auto utf = [](const UtfString& value) { return reinterpret_cast<const char*>(value.c_str()); };
        // A flag is present with the value 1 or not written at all; there is no written value for
        // false.
        const auto flag = [&](const char* name) { names.Write(out, name, "1"); };
        if (linksOnly) {
            if (!node->cellHeaders.empty()) text("qvx-acc-cell-headers", utf(node->cellHeaders));
            if (IsNamed(element, "td")) continue;
        }
        // A link's purpose is made from these (an empty description adds
        // nothing to it); of any other element only rules read them.
        const char* role = CAccAria::GetRoleName(node->role);
        // RecordLinkPurpose later reads these marks from the DOM: it takes only elements whose
        // role mark is link, and uses the name and description. For links they are therefore
        // written even when no rule reads them.
        const bool link = std::strcmp(role, "link") == 0;
        names.Write(out, "qvx-acc-role", role, link);
        names.Write(out, "qvx-acc-name", utf(node->name), link);
        names.Write(out, "qvx-acc-description", utf(node->description), link && !node->description.empty());
        if (linksOnly) continue;
        text("qvx-visible-label", utf(node->visibleLabel));
        if (node->roleConflict) flag("qvx-acc-role-conflict");
        // Generic and presentational elements end here, with no more than role, name, description,
        // visible label and the conflict flag.
        if (node->role == kAccRoleGeneric || node->role == kAccRolePresentation) continue;

        if (!node->cellHeaders.empty()) text("qvx-acc-cell-headers", utf(node->cellHeaders));
        if (node->isWidget) flag("qvx-acc-role-widget");
        if (node->nameFromContent) flag("qvx-acc-role-name-from-content");
        if (!CAccAria::IsLabelInName(node->visibleLabel, node->name)) flag("qvx-acc-label-not-in-name");
        if (node->missingContextRole) flag("qvx-acc-missing-required-context-role");
        if (node->missingOwnedRoles) flag("qvx-acc-missing-required-owned-roles");
        // Role 0 stands for no owner role and is not written.
        if (node->ownerRole != 0) text("qvx-acc-owner-role", CAccAria::GetRoleName(node->ownerRole));
        if (!node->invalidOwnedRoles.empty()) {
            // The role names are joined by single spaces, so the roles link and button become
            // "link button". Repeated roles are kept.
            NarrowString roles;
            for (const std::int32_t role : node->invalidOwnedRoles) {
                if (!roles.empty()) roles += ' ';
                roles += CAccAria::GetRoleName(role);
            }
            text("qvx-acc-owned-invalid-roles", roles.c_str());
        }
        // The classification is a temporary string; its characters live until the end of the full
        // statement, which is long enough for the write. Descriptions are classified as accessible
        // names too, just as ClassifyText does for acc-description.
        text("qvx-text-classification-acc-name",
             ClassifyTextAs(MakeWideFromUtf(UpToNul(node->name)), kTextKindAccessibleName).c_str());
        text("qvx-text-classification-acc-description",
             ClassifyTextAs(MakeWideFromUtf(UpToNul(node->description)), kTextKindAccessibleName).c_str());
    }

    for (const xmlNodePtr label : aria.GetDisabledLabels())
        SetElementAttributeLong(CXmlNode(label), L"qvx-acc-label-disabled", 1);

    // The two marks are independent: a group of one unchecked input gets both.
    for (const auto& [name, group] : aria.GetRadioGroups()) {
        if (group.checkedCount == 0)
            for (const xmlNodePtr input : group.inputs)
                SetElementAttributeLong(CXmlNode(input), L"qvx-acc-radiogroup-unchecked", 1);
        if (group.inputs.size() == 1)
            SetElementAttributeLong(CXmlNode(*group.inputs.begin()), L"qvx-acc-radiogroup-single", 1);
    }
}

// ---- ID references ---------------------------------------------------------------------------

void CValidator::CheckIdReferences() {
    const xmlDoc* doc = GetDocument().GetDoc();
    const std::vector<xmlNodePtr> sources =
        SelectElements(doc, [](const xmlNode* element) { return HasAttributeAmong(element, IdReferenceNames()); });
    // A page without references is spared the walk that builds the index.
    if (sources.empty()) return;
    const IdTargetIndex index(doc);
    // Lends the local index to CheckIdReferenceAttribute for the length of the loop. The pointer
    // must be cleared before this method returns, as the index is destroyed with it.
    m_idTargets = &index;
    for (const xmlNodePtr source : sources) {
        const CXmlElement element{CXmlNode(source)};
        for (const IdReferenceAttribute& attribute : kIdReferenceAttributes)
            CheckIdReferenceAttribute(element, attribute.name, attribute.resolve);
    }
    m_idTargets = nullptr;
}

void CValidator::CheckIdReferenceAttribute(const CXmlElement& element, const WideString& attributeName, bool resolve) {
    UtfString text;
    if (!element.IsElement() || !element.GetAttribute(attributeName, text)) return;
    TokenList tokens;
    SplitTokens(tokens, text.data(), text.size(), false);
    // An attribute with no tokens gets no marks, not even an empty list of dangling ids.
    if (tokens.tokens.empty()) return;

    // Called on its own, the attribute gets an index of its own.
    std::unique_ptr<IdTargetIndex> ownIndex;
    const IdTargetIndex* index = m_idTargets;
    // Only resolving attributes look for a target, so the others never cause an index to be built.
    if (resolve && !index) {
        ownIndex = std::make_unique<IdTargetIndex>(GetDocument().GetDoc());
        index = ownIndex.get();
    }

    const auto& idTable = m_owner->m_idTable;
    const bool headers = attributeName == L"headers";
    NarrowString dangling;
    int position = 1;
    for (const UtfString& token : tokens.tokens) {
        // Tokens are numbered from 1, dangling ones included: headers="a b" gives qvx-headers-1
        // with "a" and qvx-headers-2 with "b".
        SetElementAttributeUtf8(element, L"qvx-" + attributeName + L"-" + std::to_wstring(position++),
                                AsNarrow(token).c_str());
        // The id table is asked with wide, space-normalised text, while the index is asked with
        // the raw UTF-8 token.
        const bool known = idTable.count(NormalizeSpaces(MakeWideFromUtf(token))) != 0;
        xmlNodePtr target = nullptr;
        if (known && resolve)
            target = headers ? index->CellTarget(element.GetElement(), token) : index->BodyTarget(token);
        // A token dangles when its id is unknown, or when it is known but has no target in the
        // right place. In headers="a b", with b on a cell of some other table, b is listed
        // although the page has that id.
        if (!known || (resolve && !target)) {
            if (!dangling.empty()) dangling += ' ';
            dangling += AsNarrow(token);
            continue;
        }
        if (!target) continue;
        // These are the written role attributes of the two ends, not the computed roles, which
        // AnnotateAccessibility adds only after this check.
        SetElementAttributeUtf8(CXmlNode(target), L"qvx-" + attributeName + L"-from",
                                AsNarrow(AttrText(element.GetElement(), "role")).c_str());
        SetElementAttributeUtf8(element, L"qvx-" + attributeName + L"-to", AsNarrow(AttrText(target, "role")).c_str());
    }
    if (!dangling.empty())
        SetElementAttributeUtf8(element, L"qvx-" + attributeName + L"-dangling-ids", dangling.c_str());
}

// ---- Text classification ---------------------------------------------------------------------

void CValidator::ClassifyText(const WideString& attributeName, const WideString& value, const CXmlNode& element) {
    if (!IsKindHtml(*this)) return;
    // Without a given element the call concerns the one under construction; then empty values and
    // empty classifications are dropped. For a given element the result is written even when it is
    // empty.
    const bool given = !element.IsNull();
    // The element being built; one the DOM refused for its depth has none.
    if (!given && GetOpenElementCount() > kMaxDomDepth) return;
    const CXmlNode target = given ? element : GetCurrentNode();
    if (value.empty() && !given) return;
    // This comes before the choice of a kind because it takes any attribute name, including those
    // for which the method returns further down.
    if (ScriptEventRecord* record = GetScriptEventRecord())
        AnalyseEventAttribute(record, this, target, attributeName, value);

    std::int32_t kind = 0;
    if (attributeName == L"alt") {
        kind = kTextKindAltText;
    } else if (attributeName == L"acc-name" || attributeName == L"acc-description") {
        kind = kTextKindAccessibleName;
    } else if (attributeName == L"title") {
        kind = kTextKindTitleAttribute;
    } else if (attributeName == L"content" && IsNamed(target.GetNode(), "meta") &&
               AttrIs(target.GetNode(), "name", "description")) {
        kind = kTextKindMetaDescription;
    } else {
        return;
    }

    const NarrowString classification = ClassifyTextAs(value, kind);
    if (classification.empty() && !given) return;
    SetElementAttributeStr(target, L"qvx-text-classification-" + attributeName, classification);
}

NarrowString CValidator::ClassifyTextAs(const WideString& value, std::int32_t kind) {
    CValidator* owner = m_owner;
    const std::uint64_t position =
        static_cast<std::uint32_t>(owner->m_line) |
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner->m_column) | owner->m_locationFlags) << 32);
    return owner->GetTextAnalysis().AnalyseAttributeText(value, position, kind).m_classification;
}

void CValidator::ClassifyTextUtf8(const WideString& attributeName, const UtfString& value, const CXmlNode& element) {
    ClassifyText(attributeName, MakeWideFromUtf(value), element);
}

// ---- Link purposes ---------------------------------------------------------------------------

void CValidator::RecordLinkPurpose(const CXmlElement& element, CLink* link) {
    const xmlNodePtr node = element.GetElement();
    // The role mark is written by AnnotateAccessibility, so that has to run first; without the
    // mark nothing is recorded.
    if (!link || !AttrIs(node, "qvx-acc-role", "link")) return;
    CValidator* owner = m_owner;

    std::uint32_t hash = 0;
    const xmlNodePtr parent = node->parent;
    // Links with the same parent share its context, so the text is gathered once per parent. The
    // cached hash covers the parent's context alone; the link's own description and the cell
    // headers are added after the lookup and must stay out of the cache.
    const auto cached = owner->m_contextHashes.find(parent);
    if (cached != owner->m_contextHashes.end()) {
        hash = cached->second;
    } else {
        UtfString context = StringValue(parent);
        // In a nested list the label of the enclosing menu item belongs to the context.
        const xmlNode* list = IsNamed(parent, "li") ? parent->parent : nullptr;
        const xmlNode* item = IsNamed(list, "ul") ? list->parent : nullptr;
        if (IsNamed(item, "li")) {
            // Takes the first child element that is not a ul, and only that one. For a link
            // "Chairs" in a list nested under the item "Products", the context becomes "Chairs
            // Products". Text standing directly in the item is not an element and is not used.
            for (const xmlNode* child = item->children; child; child = child->next) {
                if (!IsElement(child) || IsNamed(child, "ul")) continue;
                context += ' ';
                context += StringValue(child);
                break;
            }
        }
        hash = static_cast<std::uint32_t>(HashString(context));
        owner->m_contextHashes.emplace(parent, hash);
    }
    if (const xmlAttr* description = FindAttr(node, "qvx-acc-description"))
        hash = static_cast<std::uint32_t>(HashStringContinue(hash, ValueOf(description)));
    // The outermost cell with headers comes first in document order.
    const xmlAttr* cellHeaders = nullptr;
    for (const xmlNode* up = node->parent; up; up = up->parent)
        if (IsNamed(up, "td"))
            if (const xmlAttr* found = FindAttr(up, "qvx-acc-cell-headers")) cellHeaders = found;
    if (cellHeaders) hash = static_cast<std::uint32_t>(HashStringContinue(hash, ValueOf(cellHeaders)));

    const UtfString name = AttrText(node, "qvx-acc-name");
    // Links without a name cannot be compared by name and are left out of m_linkNames.
    if (name.empty()) return;

    // Held until the method returns, since links and pages belonging to the shared web are read
    // and changed from here on.
    CThreadLock guard(g_theWeb.GetMutex());
    if (const CPage* target = link->GetTargetPage(); target && ReadsAnnotation("qvx-href-pageid"))
        SetElementAttributeLong(element, L"qvx-href-pageid", target->GetPageId());
    const NarrowString key = AsNarrow(name);
    const auto known = owner->m_linkNames.find(key);
    // The first link with a name stays its representative, and later ones are compared with it
    // alone. With three links "More" to pages A, A and B, the second returns as harmless, and the
    // third is flagged together with the first.
    if (known == owner->m_linkNames.end()) {
        link->m_label.Assign(name);
        link->m_labelHash = static_cast<std::int32_t>(hash);
        owner->m_linkNames.emplace(key, link);
        return;
    }
    CLink* first = known->second;
    CPage* firstPage = first->GetTargetPage();
    CPage* page = link->GetTargetPage();
    // Without a known target on both sides nothing can be said, and the same page under the same
    // name is no conflict.
    if (!firstPage || !page || firstPage == page) return;
    // Pages known by their content hashes to be duplicates count as one destination.
    if (firstPage->HasContentHash() && page->HasContentHash() && firstPage->IsDuplicateOf(*page)) return;

    link->m_label.Assign(name);
    link->m_labelHash = static_cast<std::int32_t>(hash);
    // Both the site and the host text must differ; two sites on one host count as another page,
    // not as another host.
    const bool otherHost = firstPage->GetSite() != page->GetSite() && HostOf(*first) != HostOf(*link);
    // The two flags exclude each other and the other host wins. If the first link already
    // conflicts with another host and now meets a page on its own host, it keeps that flag and
    // only the new link gets kLinkSameNameOtherPage.
    for (CLink* pair : {first, link}) {
        if (otherHost) {
            pair->SetFlags(kLinkSameNameOtherPage, false);
            pair->SetFlags(kLinkSameNameOtherHost, true);
        } else if (!pair->TestFlags(kLinkSameNameOtherHost)) {
            pair->SetFlags(kLinkSameNameOtherPage, true);
        }
    }
    // Equal hashes mean that the surroundings do not tell the two links apart either. The first
    // link's hash was stored when its name was recorded.
    if (static_cast<std::uint32_t>(first->m_labelHash) == hash) {
        first->SetFlags(kLinkSameNameSameContext, true);
        link->SetFlags(kLinkSameNameSameContext, true);
    }
}

// ---- Menu parents ----------------------------------------------------------------------------

void CValidator::MarkMenuParentLinks() {
    CPage* page = m_owner->m_page;
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    if (!own) return;
    // Only links at least two lists deep qualify, as a menu parent is the link standing beside an
    // enclosing list.
    const CXmlNodeList anchors(GetDocument(), L"//ul/li/ul/li/a[@href]");
    if (!anchors.IsEvaluated()) return;
    const long count = anchors.GetCount();
    for (long i = 0; i < count; ++i) {
        const CXmlElement anchor(anchors.GetItem(i));
        if (!anchor.IsElement()) continue;
        const NarrowString href = AsNarrow(AttrText(anchor.GetElement(), "href"));
        // Most entries of a menu lead elsewhere: their text says so without a parse.
        if (href.empty() || !MayNamePage(href.c_str(), *own)) continue;
        // Looks for an a element that precedes one of the enclosing lists as its sibling. On the
        // page chairs.html, with a link to products.html followed by a list that holds a link to
        // chairs.html, this finds products.html.
        const NarrowString parentHref =
            AsNarrow(anchor.GetUtfText(L"ancestor::ul/preceding-sibling::a/@href", UtfString()));
        if (parentHref.empty()) continue;

        const CLink entry(page, href.c_str(), kLinkHyperlink);
        // MayNamePage compared only last segments, so equal file names in different folders get
        // this far; the parsed addresses decide.
        if (!entry.IsSameUrl(*own)) continue;
        CLink parentLink(page, parentHref.c_str(), kLinkHyperlink);
        CPage* parent = g_theWeb.FindPageByLink(&parentLink);
        CThreadLock guard(g_theWeb.GetMutex());
        // A page unknown to the crawl has no links to flag, and a page is not its own menu parent.
        if (!parent || parent == page) continue;
        // The relation is marked from both ends, through the page's incoming links and the
        // parent's outgoing ones. A link found in both lists just has the flag set twice.
        for (CLink* in : page->GetLinksIn())
            if (in && in->GetFromPage() == parent) in->SetFlags(kLinkMenuParent, true);
        for (CLink* out : parent->GetLinksOut())
            if (out && out->GetTargetPage() == page) out->SetFlags(kLinkMenuParent, true);
    }
}
