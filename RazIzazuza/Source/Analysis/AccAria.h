// ARIA roles and attributes, the per-page accessibility tree and the
// text-alternative computation (accessible name, description, visible label).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Linux/XmlDoc.h"

// Role ids with a meaning of their own.
enum : std::int32_t {
    kAccRoleNoToken = 0,
    kAccRoleNone = 1,
    kAccRoleAny = 2,
    kAccRoleButton = 18,
    kAccRoleRadio = 27,
    kAccRoleTextbox = 36,
    kAccRoleCell = 56,
    kAccRoleGeneric = 66,
    kAccRoleGroup = 67,
    kAccRolePresentation = 80,
    kAccRoleSvgText = 118,
};

// One code point in accessible-name form: white space becomes U+0020, the
// zero-width space and byte-order mark become 0 (dropped).
std::uint32_t NormalizeAccChar(std::uint32_t c);

// AppendSpaced: text after one space unless either side is empty.
void AppendSpaced(UtfString& accumulated, const UtfString& text);

class CAccAria {
public:
    // Text-alternative flags.
    enum : int {
        kAccInLabel = 1,
        kAccInForLabel = 2,
        kAccReferenced = 4,
        kAccSkipHiddenTest = 8,
        kAccName = 16,
        kAccDescription = 32,
        kAccVisibleLabel = 64,
    };
    // Used-flags bit: a title has served as text.
    enum : unsigned char { kAccUsedTitle = 1 };
    // One top-level computation visits at most this many nodes.
    static constexpr long kVisitBudget = 20000;

    class AccNode : public CXmlElement {
    public:
        explicit AccNode(const CXmlElement& element) : CXmlElement(element) {}
        ~AccNode() override;

        std::int32_t role = kAccRoleNone;
        UtfString name;
        UtfString description;
        UtfString visibleLabel;
        UtfString cellHeaders;
        bool roleConflict = false;
        bool isWidget = false;
        bool nameFromContent = false;
        bool missingContextRole = false;
        bool missingOwnedRoles = false;
        std::int32_t ownerRole = 0;
        std::set<std::int32_t> invalidOwnedRoles;
    };

    struct RadioGroup {
        std::unordered_set<xmlNodePtr> inputs;
        std::int64_t checkedCount = 0;
    };

    struct TextHash {
        std::size_t operator()(const UtfString& text) const noexcept;
    };
    using IdMap = std::unordered_map<UtfString, xmlNodePtr, TextHash>;
    // Labels of one for value in document order.
    using LabelMap = std::unordered_map<UtfString, std::vector<xmlNodePtr>, TextHash>;
    using RadioMap = std::unordered_map<UtfString, RadioGroup, TextHash>;
    using NodeSet = std::unordered_set<xmlNodePtr>;
    using NodeMap = std::unordered_map<xmlNodePtr, std::unique_ptr<AccNode>>;

    CAccAria();
    ~CAccAria();
    CAccAria(const CAccAria&) = delete;
    CAccAria& operator=(const CAccAria&) = delete;

    // --- Roles and attributes (no state beyond read-only tables) ---
    static std::int32_t GetRoleId(const char* name);
    static std::int32_t GetRoleId(std::string_view name);
    static bool IsKnownRole(const char* name);
    static const char* GetRoleName(std::int32_t id);
    // First known, non-abstract token; 1 when tokens exist but none is a role,
    // 0 when there is no token (token then left as it is).
    static std::int32_t ParseRoleAttribute(const UtfString& value, UtfString& token);
    static std::int32_t ParseRoleText(std::string_view value, std::string_view& token);
    static bool IsAriaAttribute(const char* name);
    static std::int32_t GetImplicitRole(const CXmlElement& element, bool& conflict);
    static std::int32_t GetElementRole(const CXmlElement& element, bool& conflict);
    static bool IsPresentationalOrHidden(const CXmlElement& element, bool checkRedundant);
    static bool IsLabelInName(const UtfString& visibleLabel, const UtfString& name);
    static bool IsOwnedRole(std::int32_t role);
    static bool IsAllowedOwnedRole(std::int32_t owner, std::int32_t child);
    static bool IsNameFromContentRole(std::int32_t role);
    static bool HasRequiredOwnedRoles(std::int32_t role);
    static bool HasRequiredContextRoles(std::int32_t role);
    static bool IsRequiredContextRole(std::int32_t role, std::int32_t context);

    // Native forms of the per-element tests (same answers as their queries).
    // Focusable, or carrying a global ARIA attribute.
    static bool IsInteractiveOrGlobal(const xmlNode* element);
    // Carrying a global ARIA attribute (aria-hidden only when not "true").
    static bool HasGlobalAriaAttribute(const xmlNode* element);
    // The element or an ancestor is hidden or has display:none inline.
    static bool IsHiddenOrInHidden(const xmlNode* element);
    // Hidden for the name and description / for the visible label.
    static bool IsHiddenForName(const xmlNode* element);
    static bool IsHiddenForVisibleLabel(const xmlNode* element);

    // --- The tree ---
    void CollectIds(const CXmlDoc& document);
    void CollectLabels(const CXmlNodeList& labels);
    void BuildTree(const CXmlNodeList& elements);
    void AddNode(const CXmlElement& element);
    AccNode* FindOwnerNode(const AccNode& node, int mode) const;

    const IdMap& GetIdMap() const { return m_idMap; }
    const LabelMap& GetLabelMap() const { return m_labelMap; }
    const RadioMap& GetRadioGroups() const { return m_radioGroups; }
    const NodeSet& GetDisabledLabels() const { return m_disabledLabels; }
    const NodeMap& GetNodeMap() const { return m_nodeMap; }
    const AccNode* GetNode(xmlNodePtr element) const;

    // --- Text alternatives ---
    UtfString ComputeTextAlternative(const CXmlNode& node, int flags, unsigned char& usedFlags, int depth);
    static UtfString NormalizeText(const UtfString& text);
    UtfString GetCellHeaders(const CXmlNode& node);

private:
    // A row's element children by position, its td and th cells in order,
    // and its first th.
    struct RowCells {
        std::unordered_map<xmlNodePtr, std::size_t> positions;
        std::vector<xmlNodePtr> cells;
        xmlNodePtr firstTh = nullptr;
        std::size_t firstThPosition = 0;
    };

    // The role, conflict and namespace code of an element, each found once per
    // page (the DOM does not change while the tree is made and read),
    // and which of the attributes the computation reads it carries.
    enum : unsigned {
        kHasHidden = 1,
        kHasAriaHidden = 2,
        kHasCssHidden = 4,
        kHasOffscreen = 8,
        kHasLabelledby = 16,
        kHasDescribedby = 32,
        kHasAriaLabel = 64,
        kHasTitle = 128,
        kHasOwns = 256,
        kHasBefore = 512,
        kHasAfter = 1024,
    };
    struct ElementFacts {
        std::int32_t role = kAccRoleNone;
        bool conflict = false;
        int ns = 1;
        unsigned attributes = 0;
    };
    const ElementFacts& FactsOf(xmlNodePtr element);

    UtfString Compute(xmlNodePtr node, int flags, unsigned char& used, int depth);
    UtfString GetReferencedText(xmlNodePtr node, const char* attributeName, int flags, int depth, bool& found);
    static UtfString GetEmbeddedControlValue(xmlNodePtr node, std::int32_t role);
    UtfString GetNativeTextAlternative(xmlNodePtr node, int flags, unsigned char& used, int depth);
    static UtfString GetSvgTextAlternative(xmlNodePtr node, int flags, unsigned char& used);
    UtfString GetTextFromContent(xmlNodePtr node, int namespaceKind, int flags, int depth);
    std::vector<xmlNodePtr> LabelsOf(xmlNodePtr control, const UtfString& id) const;
    const RowCells& CellsOf(xmlNodePtr row);
    xmlNodePtr FirstRowOf(xmlNodePtr table);

    IdMap m_idMap;
    LabelMap m_labelMap;
    RadioMap m_radioGroups;
    NodeSet m_disabledLabels;
    NodeMap m_nodeMap;

    // Per top-level computation: nodes visited and the chain being computed.
    long m_visited = 0;
    std::vector<xmlNodePtr> m_active;
    bool m_cutLogged = false;
    std::unordered_map<xmlNodePtr, ElementFacts> m_facts;
    // Cell-header caches: a table's first row, a row's cell positions.
    std::unordered_map<xmlNodePtr, xmlNodePtr> m_firstRows;
    std::unordered_map<xmlNodePtr, std::unique_ptr<RowCells>> m_rows;
};
