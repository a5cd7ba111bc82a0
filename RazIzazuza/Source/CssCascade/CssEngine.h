// The CSS engine of one validator: the page's style sheets as records of
// rules with selector indexes, the declarations' half-built cascade words,
// the imports of linked sheets with the process-wide cache of parsed sheets,
// the browser style sheet and the end-of-crawl statistics.
#pragma once

#include <libxml/tree.h>
#include <libxml/dict.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Check/AnnotationReaders.h"
#include "Check/DomProp.h"
#include "CssCascade/CssMediaQuery.h"
#include "CssCascade/CssNameIndex.h"
#include "CssSelect/CssElement.h"
#include "CssSelect/CssRule.h"
#include "CssSelect/CssTypes.h"
#include "Foundation/EngineTypes.h"
#include "Foundation/WordMap.h"
#include "Linux/XmlDoc.h"

class CPage;
class CValidator;

// One style sheet of a page: its rules in source order and the selectors
// filed by the key a matching element must carry.
struct CCssEngineTypes::CssStyleSheet {
    // A filed selector with its ancestor hashes beside it: most candidates
    // fail the ancestor filter, and the list is read in order, while the
    // selectors lie scattered over the heap.
    struct Filed {
        // Takes the hashes from the selector, whose cached values are made;
        // `key` is the simple selector it is filed under (null: unfiled).
        Filed(const CssComplexSelector* selector, const CssSimpleSelector* key = nullptr);
        const CssComplexSelector* m_selector;
        std::array<std::uint32_t, 4> m_ancestorHashes;
        // The subject's name bits, so that most selectors that cannot match
        // are passed over without being read.
        std::uint64_t m_nameBits = 0;
        std::uint64_t m_attributeNameBits = 0;
        // The selector's rule and specificity, so that a key-only match
        // does not read the selector at all.
        CssStyleRule* m_rule = nullptr;
        std::uint32_t m_specificity = 0;
        // The style a match addresses: the pseudo-element (0 the element
        // itself, 79 ::before, 80 ::after) and the state (0 own, 1 hover,
        // 2 focus).
        std::uint8_t m_pseudoElement = 0;
        std::uint8_t m_state = 0;
        // The selector is its key alone (".x", "#x", "p"), so finding it
        // under the element's name is its match.
        std::uint8_t m_keyOnly = 0;
        // How many entries from this one on give its answer for any element
        // (itself included, at most 255): its neighbours of the same
        // selector, or key-only like it, are tested with it.
        std::uint8_t m_run = 1;
        // Set when the sheet files more than one selector of this shape: the
        // first of them, whose answer for an element serves them all.
        const CssComplexSelector* m_twin = nullptr;
        operator const CssComplexSelector*() const { return m_selector; }
        const CssComplexSelector* operator->() const { return m_selector; }
    };
    using SelectorList = std::vector<Filed>;
    using SelectorIndex = CCssNameIndex<SelectorList>;

    // What a cached record shares with the copies handed to pages; copied
    // only when a copy is written to.
    struct Contents {
        Contents();
        std::vector<std::shared_ptr<CssRule>> m_rules;
        SelectorIndex m_ids;
        SelectorIndex m_classes;
        SelectorIndex m_elements;
        SelectorList m_others;
        // The first selector filed of each shape hash and its place in its
        // list, while twins are looked for.
        std::unordered_map<std::uint64_t, std::pair<const CssComplexSelector*, std::size_t>> m_shapes;
    };

    CssStyleSheet();
    CssStyleSheet(const CssStyleSheet& other) = default;
    CssStyleSheet& operator=(const CssStyleSheet& other) = default;

    const Contents& Read() const { return *m_contents; }
    // The record's own contents, unshared first when a copy shares them.
    Contents& Write();

    CPage* m_page = nullptr;
    std::shared_ptr<Contents> m_contents;
    CXmlNode m_owner;               // tree scope; null for the document and files
    std::uint64_t m_lastUse = 0;    // ms since 1970
    std::uint64_t m_memorySize = 0;  // 0 until computed
};

class CCssEngine : public CCssEngineTypes {
public:
    CCssEngine();
    ~CCssEngine();
    CCssEngine(const CCssEngine&) = delete;
    CCssEngine& operator=(const CCssEngine&) = delete;

    // ---- Sheet stack and parser callbacks ----------------------------------
    // Each callback does nothing while the engine is disabled.
    void BeginStyleSheet(CPage* page, const CXmlNode& owner);
    void EndStyleSheet();
    void BeginStyleRule(bool applies);
    void AddSelector(const CssComplexSelector& selector, bool presentationalHint);
    void AddDeclaration(const std::string& property, const CssComponentList& value, bool presentationalHint);
    void EndStyleRule();
    static void IndexStyleRule(CssStyleSheet& sheet, CssStyleRule& rule);
    // Appends the longhands of the rule's shorthand declaration at that index
    // to the rule. With a style (after var() substitution) the style's
    // longhands still waiting for their part receive it too.
    static void ExpandShorthand(CssStyleRule& rule, std::size_t declaration, CssComputedStyle* style = nullptr);

    // Back to a new engine's state: empty, origin 4, counter 0, disabled, no
    // style attribute parsed.
    void Clear();
    CssHashedName GetDocumentLanguage(const CValidator& validator) const;

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    // A refusing engine's import calls return at once: a style attribute's
    // text must never fetch a sheet. Clear keeps the refusal.
    void SetImportsRefused(bool refused) { m_importsRefused = refused; }
    // The top byte of the state word: 4 for pages, 1 for the browser sheet.
    std::uint8_t GetOrigin() const { return static_cast<std::uint8_t>(m_state >> 56); }
    void SetOrigin(std::uint8_t origin);
    std::uint64_t GetStateWord() const { return m_state; }
    const std::vector<CssStyleSheet>& GetStyleSheets() const { return m_sheets; }
    std::vector<CssStyleSheet>& GetStyleSheets() { return m_sheets; }
    std::int32_t GetDepth() const { return m_depth; }
    // The page of the author sheet being parsed, copied into its declarations.
    CPage* GetSourcePage() const { return m_sourcePage; }

    // ---- Property tables ----------------------------------------------------
    using PropertyNameTable = std::unordered_map<std::string, std::int32_t>;
    // Built on first use; exact, case-sensitive names.
    static const PropertyNameTable& LookupPropertyId();
    // round(255 × x) of x clamped to [0, 1], half away from zero; NaN gives 0.
    static std::uint8_t FractionToByte(double x);
    static bool IsLengthProperty(std::int32_t id);

    // ---- Imports and the style-sheet cache ----------------------------------
    static void ImportStyleSheetForMedia(CCssEngine* engine, CPage* page, const char* url, const char* media,
                                         std::int32_t charsetId, std::uint64_t locationWord);
    void ImportStyleSheetForMediaList(CPage* page, const char* url, const std::vector<CssMediaQuery>* media,
                                      std::int32_t charsetId, std::uint64_t locationWord);
    void ImportStyleSheet(CPage* page, const char* url, bool applies, std::int32_t charsetId,
                          std::uint64_t locationWord);
    // On a hit a copy of the cached record goes onto the engine's stack.
    static bool FindCachedStyleSheet(CCssEngine* engine, const std::string& key, std::int32_t charset);
    static void CacheStyleSheet(CCssEngine* engine, const std::string& key, std::int32_t charset);
    static void ClearStyleSheetCache();
    static bool IsCssResponse(CPage* page);
    // Sheet files parsed by this engine's imports since it was last cleared.
    std::int32_t GetImportParseCount() const { return m_importParses; }

    // ---- Statistics log -----------------------------------------------------
    static void LogSelectorStats();
    static void LogUnusedRules();
    // Raised by the cascade driver.
    static std::uint32_t s_stylesShared;
    static std::uint32_t s_stylesComputed;

    // ---- Start-up -----------------------------------------------------------
    static void Init();
    static void Term();

    // ---- Cascade ------------------------------------------------------------
    // The device: bit value 2 of the mode selects the mobile defaults unless
    // the canvas preferences say otherwise.
    void ApplyStyleSheets(int deviceMode, CValidator* validator);
    void ApplyToDocument(CssApplyContext& context, CValidator* validator);
    // The root element's parent style.
    static void MakeDocumentStyle(CssComputedStyle& style, CssApplyContext& context);
    void CascadeElement(CssApplyContext& context, CssElement& element, CssComputedStyle& parentStyle,
                        CssBoxList& boxList, int depth);
    // Where one sheet's blocks start in an element's matched list, and the
    // sheet's position.
    struct CssHeldSheet {
        std::size_t m_firstBlock;
        std::uint32_t m_sheetPosition;
    };
    // Every selector of the sheet that matches the element hands its rule to
    // the style it addresses; the position goes into the cascade words. With
    // `held`, the rules for the element's own styles are only recorded in its
    // matched list, and `held` notes where the sheet's blocks start there, for
    // ApplyHeldMatches.
    void MatchRules(CssElement& element, const CssStyleSheet& sheet, CssApplyContext& context,
                    std::uint32_t sheetPosition, std::vector<CssHeldSheet>* held = nullptr);
    // Applies the held blocks of the element's matched list in order to the
    // styles they address, then the rules held in `after` (its style
    // attribute's); with a source to share, only to the styles of states the
    // source has none of, since sharing replaces the others.
    static void ApplyHeldMatches(CssElement& element, const std::vector<CssHeldSheet>& held,
                                 const std::vector<CssElement::CssDeferredMatch>& after, const CssElement* source);
    // The style that receives the rule's declarations, or null when the
    // selector does not match.
    static CssComputedStyle* GetPseudoStyle(CssComplexSelector& selector, CssApplyContext& context,
                                            CssElement& element);
    // Hands the rules MatchRules kept for the element's ::before and ::after
    // to their styles (made then), for a pseudo-element only when one of its
    // rules declares content or all. The kept list goes.
    static void ApplyDeferredMatches(CssElement& element);
    // Applies the element's style attribute above every selector; blockOut
    // holds its rule (empty without one).
    void ApplyStyleAttribute(CssComputedStyle& style, CssElement& element, CssApplyContext& context,
                             std::shared_ptr<CssRule>& blockOut);
    // ApplyStyleAttribute without the application: the attribute's rule as
    // a held match appended to `held`.
    void HoldStyleAttribute(CssElement& element, CssApplyContext& context, std::shared_ptr<CssRule>& blockOut,
                            std::vector<CssElement::CssDeferredMatch>& held);
    // The computed-style writer enters each attribute name it writes; the
    // cascade hands them to the page's name filter.
    void InsertWrittenName(const WideString& name) { m_names.insert(name); }
    // Whether a reader of the page reads the attribute of this literal name:
    // what none reads is not written. Asked once per name and run.
    bool IsNameRead(const char* literal) {
        return !m_readers || m_readers->ReadsAll() ||
               m_readNames.FindOrAdd(reinterpret_cast<std::uintptr_t>(literal),
                                     [&] { return static_cast<std::uint8_t>(m_readers->Reads(literal)); });
    }
    // The writer's names are literals: each is entered once per cascade run,
    // and its string in the page's dictionary looked up once (null without a
    // dictionary). The strings die with the page: the run's start forgets them.
    const xmlChar* EnterWrittenName(const char* literal, xmlDictPtr dict) {
        // Inline: a name already entered, of the dictionary in use.
        if (dict && dict == m_writtenDict.get())
            if (const xmlChar* const* known = m_writtenNames.Find(reinterpret_cast<std::uintptr_t>(literal));
                known && *known)
                return *known;
        return EnterNewWrittenName(literal, dict);
    }
    // The writer's colour and number texts as the page's dictionary holds
    // them, each looked up there once per cascade run: the dictionary's
    // chains grow with the page, and a few values recur on every element.
    // Null where the text is to be written as a copy of its own.
    const xmlChar* SharedColorText(std::uint32_t color, xmlDocPtr doc);
    const xmlChar* SharedNumberText(double value, xmlDocPtr doc);
    // Likewise the origin texts (DescribeValueOrigin of a list with these
    // words: a sheet's page costs the crawl's lock and a copy of its address)
    // and fixed texts given as literals.
    const xmlChar* SharedOriginText(std::uint64_t cascade, CPage* source, xmlDocPtr doc);
    const xmlChar* SharedLiteralText(const char* literal, xmlDocPtr doc);
    // And a keyword's name by its id.
    const xmlChar* SharedKeywordText(std::uint16_t id, xmlDocPtr doc);
    // Which names the document's dictionary owns, as far as the run's
    // writes have asked; null without a dictionary.
    CDomPropWriter::OwnedNames* OwnedNamesOf(xmlDocPtr doc) { return UseDictionaryOf(doc) ? &m_ownedNames : nullptr; }
    // Rules of the style attributes applied since the last Clear.
    const std::vector<std::shared_ptr<CssRule>>& GetAttributeRules() const { return m_attributeRules; }
    // The style rule of "body {" + text + "}" parsed by a temporary engine for
    // the page, or null. A text parsed before for the same page since the
    // last Clear gives the same rule without a second parse.
    std::shared_ptr<CssRule> ParseStyleAttribute(std::string_view text, CPage* page);

    // ---- Component values (resolution) ---------------------------------------
    // Resolves the component in place, its children first.
    static void ResolveComponent(CssPropertyValue& value, CssApplyContext& context, CssElement& element,
                                 const CssPropertyValue& parent, const CssInitialValue& descriptor,
                                 CssValueContext& valueContext, CssComponentValue& component);
    // Each replaces a component of its kind (3, 6, 7, 5) by the resolved
    // form, or leaves it unchanged.
    static void ResolveKeyword(const CssPropertyValue& value, const CssPropertyValue& parent,
                               const CssValueContext& valueContext, CssComponentValue& component);
    // Whether ResolveKeyword leaves the keyword as it is for the property,
    // whatever the element.
    static bool KeepsKeyword(std::int32_t property, std::uint16_t keyword);
    static void ResolveDimension(const CssPropertyValue& value, CssApplyContext& context, const CssElement& element,
                                 const CssValueContext& valueContext, CssComponentValue& component);
    static void ResolvePercentage(const CssPropertyValue& value, const CssPropertyValue& parent,
                                  const CssValueContext& valueContext, CssComponentValue& component);
    // Records the url as a link of the page being checked and attaches the
    // image facts known of its page; once per value and page.
    static void ResolveUrl(const CssPropertyValue& value, CssApplyContext& context,
                           const CssValueContext& valueContext, CssComponentValue& component);
    // The attribute an attr() component names (kinds 18 to 23); text is
    // cleared first and stays empty when the attribute is absent.
    static bool GetAttrValue(const CssComponentValue& component, CssElement& element, std::string& text);
    // HTML's legacy colour and font-size attribute values: a colour (kind 9)
    // or a size keyword, kind 0 when the text is no such value.
    static CssComponentValue ParseLegacyColor(std::string_view text);
    static CssComponentValue ParseLegacyFontSize(std::string_view text);

    // ---- Value computation --------------------------------------------------
    static void SetSpecifiedValue(CssPropertyValue& value, const CssPropertyValue& parent,
                                  const CssInitialValue& descriptor);
    static void ComputeValue(CssPropertyValue& value, CssApplyContext& context, CssElement& element,
                             const CssPropertyValue& parent, const CssInitialValue& descriptor,
                             CssValueContext& valueContext);
    static void ComputeCustomProperty(CssPropertyValue& custom, const CCssPooledString& name,
                                      const CssComputedStyle& parentStyle, CssValueContext& valueContext);
    static void ComputeShorthandWithVars(CssComputedStyle& style, CssPropertyValue& shorthand,
                                         const CssPropertyValue& parentShorthand, const CssInitialValue& descriptor);
    // What one computed value may spend on var() substitution, nested
    // resolutions included: past either count the value is invalid.
    struct CssVarBudget {
        static constexpr std::size_t kMost = 1024;
        std::size_t m_components = 0;  // components copied out of declared lists
        std::size_t m_references = 0;  // var() resolutions
        bool m_exceeded = false;
        // False once the budget is spent.
        bool SpendComponent() { return Spend(m_components); }
        bool SpendReference() { return Spend(m_references); }
        bool Spend(std::size_t& count) {
            if (!m_exceeded && ++count > kMost)
                m_exceeded = true;
            return !m_exceeded;
        }
    };
    static void SubstituteVars(CssComponentList& out, const CssPropertyValue& value, const CssComponentList& list,
                               const CssPropertyValue& parent, const CssInitialValue& descriptor,
                               const CssCustomProperties* customs, int depth, CssVarBudget& budget);
    static void ResolveVar(CssComponentList& out, const CssPropertyValue& value, const CssComponentValue& reference,
                           const CssPropertyValue& parent, const CssInitialValue& descriptor,
                           const CssCustomProperties* customs, int depth, CssVarBudget& budget);
    // The tokens parsed again as the property's value; memoised per thread by
    // (property, base address, tokens).
    static void ReparseValue(CssComponentList& out, const CssComponentList& list, const CssInitialValue& descriptor,
                             CPage* source);
    static void ApplyCssWideKeyword(CssComponentList& out, const CssComponentList& list, const CssPropertyValue& parent,
                                    const CssInitialValue& descriptor);
    static void InvalidValueFallback(CssComponentList& out, const CssPropertyValue& value, const CssComponentList& list,
                                     const CssPropertyValue& parent, const CssInitialValue& descriptor);
    // The map's record of the name, or the undefined custom property.
    static const CssPropertyValue& GetCustomProperty(const CssCustomProperties* customs, const CCssPooledString& name);
    // Destroys the components; the words stay.
    static void ClearComponentList(CssComponentList& list);
    // The reduced math expression of a function's arguments (a leading
    // function marker skipped), or null for an empty list.
    static std::unique_ptr<CssMathNode> EvaluateMathList(const CssComponentList& list, const CssInitialValue& descriptor);
    // A math function's arguments, cut at its top-level commas.
    static std::vector<CssComponentList> SplitArguments(const CssComponentList& list);
    static void ComputeCalc(CssPropertyValue& value, const CssInitialValue& descriptor);
    static void ComputeMin(CssPropertyValue& value, const CssInitialValue& descriptor);
    static void ComputeMax(CssPropertyValue& value, const CssInitialValue& descriptor);
    static void ComputeClamp(CssPropertyValue& value, const CssInitialValue& descriptor);

    // ---- Per-element steps --------------------------------------------------
    static void ComputeValues(CssComputedStyle& style, CssApplyContext& context, CssElement& element,
                              const CssComputedStyle& parentStyle, CssBoxList& containingBlock,
                              CValidator* validator, bool isRoot);
    // The element's winners reach the :hover or :focus style where greater.
    static void MergeStateCascade(CssComputedStyle& state, const CssComputedStyle& element);
    // The style's current line context.
    static CssLineContext* ResolveDisplayTypes(CssComputedStyle& style, CssElement& element,
                                               const CssComputedStyle& parentStyle, CPage* page);
    static void ComputeVisibilityState(CssComputedStyle& style, const CssComputedStyle& parentStyle);
    static void BlockifyDisplay(CssComputedStyle& style);
    static void PositionBox(CssLineContext* parentLine, CssBoxList& boxList, CssBoxList& parentBoxList);
    static void FinishChildren(CssLineContext* parentLine, CssComputedStyle& style, CssLineContext* elementLine,
                               CssBoxList& parentBoxList);
    static CssBoxList::Boxes InlineFragments(const CssLineContext* parentLine, std::int64_t startLine,
                                             std::int64_t startX);
    static void AddBox(CssBoxList& boxList, const CssBox& box);
    static void FinishBox(CssLineContext* parentLine, CssBoxList& boxList, CssBoxList& parentBoxList);

    // ---- Effective colours and style tests ----------------------------------
    static CssResolvedColor ComputeBackgroundColor(const CssComputedStyle& style,
                                                   const CssComputedStyle& parentStyle);
    // value: background-color or text-shadow.
    static CssResolvedColor BlendOverBackground(const CssPropertyValue& value, const CssResolvedColor& background,
                                                const CssPropertyValue& opacity);
    static std::uint32_t BlendColors(std::uint32_t foreground, std::uint32_t background, std::uint32_t extraAlpha,
                                     double extraFraction);
    // 0 when there is none.
    static std::uint32_t GetBackgroundImageColor(const CssComputedStyle& style);
    static bool IsIconFont(const CssComputedStyle& style);
    static bool IsOnlyColorChange(const CssComputedStyle& style);

    // ---- Serialisation ------------------------------------------------------
    static std::string DescribeTransitionChanges(const CssComputedStyle& hoverStyle,
                                                 const CssComputedStyle& normalStyle);
    // Appends the property's entries for the transition list to text.
    static void DescribeTransitionChange(const CssComponentList& transitions, const CssPropertyValue& normal,
                                         const CssPropertyValue& hover, std::string& text);

    // ---- Box geometry -------------------------------------------------------
    struct TextSize {
        std::int64_t width = 0;
        std::int64_t height = 0;
    };
    // The layout kind; absolute tells whether the element is absolutely
    // positioned.
    static std::int32_t GetLayoutKind(const CssComputedStyle& style, CssElement& element,
                                      const CssComputedStyle& parentStyle, bool* absolute = nullptr);
    // Paddings, borders and margins of the first box (left, top and the
    // sizes too unless inline) from the computed values.
    static void FillBoxEdges(CssComputedStyle& style);
    static void SizeWidth(CssLineContext* parentLine, CssElement& element, CssComputedStyle& style,
                          CssBoxList& containerBoxList, int mode);
    static void SizeHeight(CssLineContext* parentLine, CssElement& element, CssComputedStyle& style,
                           CssBoxList& containerBoxList, int mode);
    // The text of a text node or an element laid out in available pixels.
    static TextSize MeasureText(const CXmlNode& node, const CssComputedStyle& style, std::uint64_t available);
    // What did not fit on the line (0 when all of it was placed).
    static std::int64_t PlaceRun(CssLineContext* line, std::int64_t width, std::int64_t height,
                                 CssBoxList& runBoxList, CssBoxList& containerBoxList, bool canWrap);
    // The same with a signed width: below 1 there is no line to fill.
    static TextSize MeasureTextIn(const CXmlNode& node, const CssComputedStyle& style, std::int64_t available);
    // Line records kept per context; later lines are merged into the last.
    static constexpr std::size_t kMaxLineRecords = 4096;
    static bool IsReplaced(CssElement& element);
    static CssIntrinsicSize GetIntrinsicSize(const CssElement& element);
    static CssSizeConstraint GetSizeConstraint(int mode, CssElement& element, CssComputedStyle& style,
                                               CssBoxList& containerBoxList);
    // The text summaries of elements are kept while one of these lives on the
    // thread (one cascade run: the DOM's text does not change meanwhile).
    class TextSummaryScope {
    public:
        TextSummaryScope();
        ~TextSummaryScope();
        TextSummaryScope(const TextSummaryScope&) = delete;
        TextSummaryScope& operator=(const TextSummaryScope&) = delete;
    };

    // ---- Computed-style attributes ------------------------------------------
    // Writes the element's qvx- attributes (its style made when missing).
    static void WriteComputedStyle(CssElement& element, CCssEngine& engine, const CssComputedStyle& parentStyle);
    // The attributes of the element's own style; a box list without a box
    // gets an empty one first.
    static void WriteStyleAttributes(CssComputedStyle& style, CCssEngine& engine, CssElement& element,
                                     const CssComputedStyle& parentStyle);
    // The previous sibling target whose box lies within minSize of this one,
    // or null.
    static CssElement* FindTooCloseTarget(const CssBoxList& boxList, CssElement& element, std::int64_t minSize);

    // Tests only: called for every element the cascade writes, with its
    // finished styles and its depth below the root.
    using ElementObserver = std::function<void(const CssElement& element, int depth)>;
    static void SetElementObserverForTests(ElementObserver observer);

private:
    // The writer's strings are of one dictionary, which the engine holds a
    // reference to while it keeps them: a new dictionary at a freed one's
    // address would otherwise pass for it. Taking another forgets them.
    void UseDictionary(xmlDictPtr dict);
    // False when the document has no dictionary; otherwise the writer's
    // texts are of its dictionary from now on.
    bool UseDictionaryOf(xmlDocPtr doc);
    const xmlChar* EnterNewWrittenName(const char* literal, xmlDictPtr dict);
    void ForgetDictionary();
    // The colour, number, origin and fixed texts kept of the dictionary, and
    // which names it owns.
    void ForgetSharedTexts();
    struct DictRelease {
        void operator()(xmlDictPtr dict) const { xmlDictFree(dict); }
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
    };
    struct AttributeParse {
        CPage* m_page = nullptr;
        std::shared_ptr<CssRule> m_rule;
    };

    std::vector<CssStyleSheet> m_sheets;
    // The element's matches between its matching and the sharing decision:
    // where each sheet's blocks start in its matched list, and its style
    // attribute's rule.
    std::vector<CssHeldSheet> m_heldSheets;
    std::vector<CssElement::CssDeferredMatch> m_heldMatches;
    std::vector<std::shared_ptr<CssRule>> m_attributeRules;
    std::unordered_map<std::string, AttributeParse, TextHash, std::equal_to<>> m_attributeParses;
    std::unordered_set<WideString> m_names;
    // Keyed by the literal's address.
    CWordMap<const xmlChar*> m_writtenNames;
    // Who reads the run's page, and what that says of each literal name.
    std::shared_ptr<const CAnnotationReaders> m_readers;
    CWordMap<std::uint8_t> m_readNames;
    CWordMap<const xmlChar*> m_colorTexts;
    // Keyed by the number's bits.
    CWordMap<const xmlChar*> m_numberTexts;
    // Keyed by the cascade word's top byte above the sheet's page address.
    CWordMap<const xmlChar*> m_originTexts;
    CWordMap<const xmlChar*> m_literalTexts;
    CWordMap<const xmlChar*> m_keywordTexts;
    CDomPropWriter::OwnedNames m_ownedNames;
    std::unique_ptr<xmlDict, DictRelease> m_writtenDict;
    std::uint64_t m_state = kCssNewCascadeWord;
    CPage* m_sourcePage = nullptr;
    bool m_enabled = false;
    bool m_importsRefused = false;
    std::int32_t m_depth = 0;
    // Import bookkeeping of this engine between two Clears.
    std::vector<std::string> m_importChain;
    std::int32_t m_importParses = 0;

    // ---- Sheet stack (private) ----
    // The last rule of the last record when it is a style rule and the engine
    // is enabled; the callbacks add to it.
    CssStyleRule* GetOpenStyleRule();
};

// The browser style sheet, filled by Init and read-only until Term.
extern CCssEngineTypes::CssStyleSheet g_cssBrowserStyleSheet;
