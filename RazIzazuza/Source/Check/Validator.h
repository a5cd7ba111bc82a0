// The validator base: the object that checks one page, and the base of every
// validator that parses a kind of content into that page's DOM. Validators
// made for embedded or linked content point to the owner, whose DOM, issue
// map, name filter and text analyser they all write into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Crawl/Issue.h"
#include "Crawl/LocData.h"
#include "Foundation/EngineTypes.h"
#include "Foundation/WordMap.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"

class CAnnotationReaders;
class CCssEngine;
class CDomPropWriter;
struct CDomNameCache;
class CLink;
class CPage;
class CTextAnalysis;
struct ParseLinkRule;
struct StatsRule;
struct ScriptEventRecord;

// The depth a DOM built through the validator reaches, "doc" included.
inline constexpr std::int32_t kMaxDomDepth = 500;
// Size of the name filter in bytes.
inline constexpr std::size_t kNameFilterSize = 4096;
// Factors of the name filter's keys.
inline constexpr std::uint32_t kFilterElement = 13;
inline constexpr std::uint32_t kFilterAttribute = 23;
inline constexpr std::uint32_t kFilterValue = 29;

// Issue modes.
enum ValidatorIssueMode : std::int32_t {
    kIssueModeNormal = 0,
    kIssueModeTooManyLinks = 1,
    kIssueModeParserStopped = 2,
    kIssueModeFeed = 3,
    kIssueModeSuppressed = 4,
};

// LoadDom modes.
enum : int {
    kLoadDomFactsOnly = 0,
    kLoadDomSource = 1,
    kLoadDomRendered = 2,
};

// Comparison form of a text: lower-cased, trailing white space removed, every
// space character removed.
WideString NormalizeSpaces(const WideString& text);

class CValidator {
public:
    using IssueMap = RuleIdMap<CIssue>;

    // An owner validator: it holds the DOM, the style engine, the script
    // event record and the name filter.
    CValidator();
    virtual ~CValidator();
    CValidator(const CValidator&) = delete;
    CValidator& operator=(const CValidator&) = delete;

    // ---- Virtual operations, in slot order --------------------------------------------

    virtual const char* GetKindName() const;
    virtual bool IsEnabled() const;
    // Parses a file only for the page's content hash.
    virtual void HashMimeType(const WideString& path, const char* mimeType);
    // Parses a file into the owner's DOM.
    virtual void ParseMimeType(const WideString& path, const char* mimeType);
    // Parses text embedded in the page into the owner's DOM.
    virtual void ParseMimeType(const char* text, std::size_t length, const char* mimeType);

    // The file form for a linked resource: `page` becomes the sub-validator's page.
    void ParseMimeType(const WideString& path, const char* mimeType, CPage* page);

    // ---- Kinds and factory --------------------------------------------------------------

    // "html", "xml", "css", "jscript", "img", "media", "pdf", "openxml",
    // "font", "ifilter" or "unknown".
    static const char* GetValidatorKind(const char* mimeType);
    static bool IsKnownMimeType(const char* mimeType);
    static bool CanShowSource(const char* mimeType);
    // The validator of the type's kind, pointing to this validator's owner;
    // none for "font", "ifilter" and "unknown".
    std::unique_ptr<CValidator> CreateValidator(const char* mimeType);

    // ---- The page check -------------------------------------------------------------------

    void Check(CPage* page);
    void LoadDom(CPage* page, int mode);
    void ReloadDom(int mode);
    // mode 0 every rule, 1 only rules that ignore limits; stage 1 also runs
    // the link processing.
    void CheckRules(int mode, int stage);
    // Links and link texts written for the page during the check are released.
    void ReleaseLinkTexts();
    // Before a crawl from a start link: the rule set's counters and states.
    static void ResetRuleState(CLink* startLink, bool keepCounts);
    // Whether the page's computed style, accessibility and text facts and its
    // link annotations have a reader: with every rule of a loaded set off (a
    // link-only crawl) none does. A set without rules, as a bare engine has,
    // keeps them.
    static bool RulesReadPageFacts();
    // RulesReadPageFacts() as it stood when the page's DOM was loaded.
    bool ReadsPageFacts() const { return m_owner->m_readsPageFacts; }
    // Whether a reader of the page (a text of the rule set, or the engine)
    // reads the annotation of this literal name: what none reads is not
    // written. Asked once per name and page.
    bool ReadsAnnotation(const char* literal);
    // What the page's readers read: found again at each page's load, and at
    // the first question before one.
    const std::shared_ptr<const CAnnotationReaders>& GetAnnotationReaders();

    // ---- Issues ---------------------------------------------------------------------------

    void SetIssueMode(std::int32_t mode);
    std::int32_t GetIssueMode() const { return m_issueMode; }
    // A parser's issue; `issue` has its rule set and is copied.
    void AddIssueAt(const CIssue& issue, std::uint32_t line, std::uint32_t columnAndFlags);
    const IssueMap& GetIssueMap() const { return m_issueMap; }
    // The owner's map, where AddIssueAt files the issues of every validator.
    IssueMap& GetOwnerIssueMap() { return m_owner->m_issueMap; }
    // The rules whose issues in the owner's map took places since the last
    // call (repeats possible). False when the map changed otherwise since, or
    // when the last call was another taker's (or there was none): then any
    // issue may have new places.
    bool TakeNewlyPlacedRules(const void* taker, std::vector<CRule*>& rules);
    void SetRecheck(bool recheck) { m_recheck = recheck ? 1 : 0; }
    bool IsRecheck() const { return m_recheck != 0; }

    void ResetPageIssues();
    void KeepParseIssues();
    void MergeIssues(CPage* page);
    static void CollectIssueLocations(const CIssue& issue, CLocDataMap& locations);
    void WriteIssueCounts();

    // ---- DOM building ---------------------------------------------------------------------

    CXmlElement NewElement(const WideString& name, std::int32_t line, std::int32_t column, std::int32_t textKind,
                           int writeSpellingErrors);
    void EndElement(std::int32_t endLine, std::int32_t endColumn, int writeSpellingErrors);
    void CloseElement(int writeSpellingErrors) { EndElement(0, 0, writeSpellingErrors); }

    void SetAttribute(const WideString& name, const WideString& value);
    void SetAttributeUtf8(const WideString& name, const char* value);
    void SetAttributeStr(const WideString& name, const NarrowString& value);
    void SetAttributeLong(const WideString& name, std::int64_t value);
    void SetAttributeInt(const WideString& name, std::int32_t value);
    void SetAttributeUInt(const WideString& name, std::uint32_t value);
    void SetAttributeBool(const WideString& name, std::uint8_t value);
    void SetAttributeDouble(const WideString& name, double value);
    // Between these, the current element's attributes are written through
    // one writer that knows the names the element has: a start tag may hold
    // thousands, each otherwise searched for among the ones before it.
    void BeginStartTag();
    void EndStartTag();

    void SetElementAttribute(const CXmlNode& element, const WideString& name, const WideString& value);
    void SetElementAttributeUtf8(const CXmlNode& element, const WideString& name, const char* value);
    void SetElementAttributeStr(const CXmlNode& element, const WideString& name, const NarrowString& value);
    void SetElementAttributeLong(const CXmlNode& element, const WideString& name, std::int64_t value);
    // The name, and the value when the name's values are hashed.
    void AddAttributeToFilter(const WideString& name, const NarrowString& value);

    // Up to the first NUL.
    void AppendText(const wchar_t* text);
    void AppendText(const WideString& text) { AppendText(text.c_str()); }
    void AppendTextUtf8(const char* text);
    // The whole text, NULs included.
    void AppendTextChars(const NarrowString& text);
    void FlushText();
    void AddComment(const WideString& text);
    void AddProcessingInstruction(const WideString& target, const WideString& data);

    void SetPosition(std::int32_t line, std::int32_t column);
    void RestampPosition(std::int32_t line, std::int32_t column);
    std::uint32_t GetLocationFlags() const;
    std::uint64_t GetElementLocation(const CXmlNode& element, const CRule* rule, bool useEndTag);
    // The start positions of the element and its descendants as attributes,
    // for a text form of them read back later.
    void WriteStartPositionAttributes(const CXmlElement& element);
    void SetDocumentLanguage(const CXmlElement& root);
    void WriteSpellingErrors(int flag);

    // Appends an outside-built document under the current node.
    void AttachDocument(const CXmlDoc& document);
    static bool IsHashedValueAttribute(const char* name);

    // ---- The name filter ------------------------------------------------------------------

    void EnterFilterKey(const char* bytes, std::size_t length, std::uint32_t factor);
    // False only when the rule's keys show that its XPath cannot match.
    bool MayMatchFilter(const RuleFilterCodes& codes) const;
    const unsigned char* GetNameFilter() const;

    // ---- Rule phases and annotations ------------------------------------------------------

    void RunRulePhase(int phase, int mode, int stage);
    void WriteIssuesXml();
    void RunStatsRules();
    void AnnotatePage(const CXmlElement& root);
    void ApplyParseLinkRule(ParseLinkRule* rule);
    // Incoming links from the given one on (those a page check has not seen yet).
    void AnnotateLinks(std::size_t firstLinkIn = 0);
    // Marks the links between the page and its parent page in a nested
    // navigation list.
    void MarkMenuParentLinks();
    // The link's accessible name, context hash and purpose flags.
    void RecordLinkPurpose(const CXmlElement& element, CLink* link);
    // Accessibility marks on the page's DOM once it is built.
    void AnnotateAccessibility();
    // Numbered copies, resolved targets and dangling ids of every ID-reference attribute.
    void CheckIdReferences();
    void CheckIdReferenceAttribute(const CXmlElement& element, const WideString& attributeName, bool resolve);
    // Classifies an attribute's text (alt texts, titles and the like); no
    // element stands for the element being built.
    void ClassifyText(const WideString& attributeName, const WideString& value, const CXmlNode& element = CXmlNode());
    void ClassifyTextUtf8(const WideString& attributeName, const UtfString& value,
                          const CXmlNode& element = CXmlNode());
    // The classification of a text of the given kind (kTextKind…).
    NarrowString ClassifyTextAs(const WideString& value, std::int32_t kind);
    CLink* AddLink(const char* text, int kind, std::uint64_t location, bool parseInline, long maxDepth,
                   const char* expectedMimeType);
    void CheckGlobalRules(CPage* startPage, int scope);
    // The rule's issue on the page at the location key.
    static void AddPageIssue(const char* ruleId, CPage* page, std::uint64_t location, const char* attributeName,
                             std::int64_t attributeValue);
    static void AddLinkIssue(const char* ruleId, CLink* link);
    void CheckPageAfterCrawl(CPage* page);
    static void CheckLateLinksIn(CPage* page);
    using PageWeightMap = std::map<CPage*, std::int64_t>;
    static void CollectPageWeight(CPage* page, PageWeightMap& weights, int depth);
    static bool IsStatsPage(const CPage* page);
    // Picks the page's icon and group in reports.
    static std::string GetFileClass(const CPage* page);

    // ---- Rule evaluation ------------------------------------------------------------------

    // Page → location key → detail text, for one rule's pass.
    using RuleResultMap = std::map<CPage*, CLocDataMap>;
    bool EvaluateRule(CRule* rule, RuleResultMap& results, int rangeIndex, int phase);
    static void AddRuleResult(RuleResultMap& results, CPage* page, std::uint64_t location);
    static void AddRuleResultText(RuleResultMap& results, CPage* page, std::uint64_t location,
                                  const UtfString& text);
    void ExpandRuleDetail(const CRule* rule, const CXmlNode& node, int rangeIndex, UtfString& text);
    void EvaluateStatsRule(StatsRule* rule);
    void BuildIssueTexts(CIssue& issue, int rangeSlot);
    static void CountRuleHit(CRule* rule, const RuleResultMap& results, std::int64_t n);

    // ---- State ----------------------------------------------------------------------------

    CPage* GetPage() const { return m_page; }
    void SetPage(CPage* page) { m_page = page; }
    CValidator* GetOwner() const { return m_owner; }
    bool IsOwner() const { return m_owner == this; }
    CXmlDoc& GetDocument() { return m_owner->m_document; }
    CXmlNode GetCurrentNode() const { return m_owner->m_currentNode; }
    void SetCurrentNode(const CXmlNode& node) { m_owner->m_currentNode = node; }
    std::int32_t GetOpenElementCount() const { return m_owner->m_openElements; }
    std::int32_t GetCurrentLine() const { return m_owner->m_line; }
    std::int32_t GetCurrentColumn() const { return m_owner->m_column; }
    std::int32_t GetBaseLine() const { return m_baseLine; }
    std::int32_t GetBaseColumn() const { return m_baseColumn; }
    void SetBase(std::int32_t line, std::int32_t column) {
        m_baseLine = line;
        m_baseColumn = column;
    }
    void SetElementNamePrefix(const WideString& prefix) { m_elementPrefix = prefix; }
    CTextAnalysis& GetTextAnalysis() { return *m_textAnalysis; }
    CCssEngine* GetCssEngine() const { return m_owner->m_cssEngine; }
    ScriptEventRecord* GetScriptEventRecord() const { return m_owner->m_scriptEvents; }
    std::int32_t NextSrcdocNumber() { return ++m_owner->m_srcdocCount; }

    // Space-normalised id → its first spelling.
    void AddAnchor(const WideString& name);
    // The same, but a later spelling replaces the earlier one.
    void ReplaceAnchor(const WideString& name) { m_owner->m_idTable[NormalizeSpaces(name)] = name; }
    const std::map<WideString, WideString>& GetAnchors() const { return m_owner->m_idTable; }
    // An "a href" the markup parse already filed: the anchor rule takes it
    // over instead of filing the address a second time.
    void NoteAnchorLink(CLink* link) { m_owner->m_anchorLinks.push_back(link); }

    // The visit marks the validator as used by the current thread before a
    // form replay.
    // A feed found inside a page makes the owner's kind "rss".
    void SetOwnerKindName(const char* kind) { m_owner->SetKindName(kind); }

    void SetUsingThread() { m_thread = std::this_thread::get_id(); }
    std::thread::id GetUsingThread() const { return m_thread; }

protected:
    // A validator for content of one kind, writing into `owner`'s DOM.
    explicit CValidator(CValidator* owner);
    void SetKindName(const char* kind) { m_kindName = kind ? kind : ""; }

private:
    CXmlElement CurrentElement() const;
    // The owner's cache for the document's dictionary; null without one.
    CDomNameCache* GetDomNames();
    // A number attribute of the names every element carries; `filtered`
    // enters its name into the name filter.
    void SetCommonNumber(xmlNodePtr node, int nameIndex, long long value, bool filtered);
    // SetCommonNumber, filtered, of a name only rules read: left out where
    // none reads it.
    void SetReadNumber(xmlNodePtr node, int nameIndex, long long value);
    // An element's start position, kept in the node; as attributes too where
    // a reader reads them, where the element has them already, and for
    // (0, 0), which the node cannot keep.
    void SetStartPosition(xmlNodePtr node, std::int32_t line, std::int32_t column);
    void EnterFilterKey(const WideString& text, std::uint32_t factor);
    void SetAttributeText(const WideString& name, const NarrowString& value, bool hashValue);
    // The same for a UTF-8 name: the per-link annotations' literals.
    void SetAttributeText(const char* name, const NarrowString& value, bool hashValue);
    void SetElementAttributeText(const CXmlNode& element, const WideString& name, const NarrowString& value);
    void DispatchFile(const WideString& path, const char* mimeType, CPage* page);
    bool OwnerHasSuccessStatus() const;
    bool PassesPageGates(CPage* page) const;
    CXmlElement AppendFragment(const UtfString& xml, std::uint64_t location);

    CPage* m_page = nullptr;
    std::unique_ptr<CTextAnalysis> m_textAnalysis;
    IssueMap m_issueMap;
    // Of the owner: see TakeNewlyPlacedRules.
    std::vector<CRule*> m_newlyPlaced;
    bool m_newlyPlacedComplete = false;
    const void* m_newlyPlacedTaker = nullptr;
    std::map<WideString, WideString> m_idTable;
    std::vector<CLink*> m_anchorLinks;
    CXmlDoc m_document;
    std::deque<CXmlNode> m_nodeStack;
    CValidator* m_owner = nullptr;
    CCssEngine* m_cssEngine = nullptr;
    ScriptEventRecord* m_scriptEvents = nullptr;
    CXmlNode m_currentNode;
    WideString m_pendingText;
    std::int32_t m_openElements = 0;
    std::int32_t m_srcdocCount = 0;
    std::int32_t m_baseLine = 1;
    std::int32_t m_baseColumn = 1;
    std::int32_t m_line = 1;
    std::int32_t m_column = 1;
    std::uint32_t m_locationFlags = 0;
    WideString m_elementPrefix;
    NarrowString m_kindName;
    std::int32_t m_issueMode = kIssueModeNormal;
    std::uint8_t m_recheck = 0;
    bool m_readsPageFacts = true;
    std::shared_ptr<const CAnnotationReaders> m_annotationReaders;
    CWordMap<std::uint8_t> m_annotationsRead;
    // The page's own ignore lists (site, page), read once per rule run.
    std::optional<std::pair<NarrowString, NarrowString>> m_ignoreLists;
    std::unique_ptr<CDomPropWriter> m_startTagWriter;
    std::map<NarrowString, CLink*> m_linkNames;
    std::map<xmlNodePtr, std::uint32_t> m_contextHashes;
    // The page's id targets while CheckIdReferences runs.
    struct IdTargetIndex;
    const IdTargetIndex* m_idTargets = nullptr;
    std::unique_ptr<unsigned char[]> m_nameFilter;
    std::unique_ptr<CDomNameCache> m_domNames;
    std::thread::id m_thread;
};
