// The site tree: every page that can be placed gets one parent, chosen from
// the links between pages and from the folder structure of the URLs. One node
// class each for the web, a site and a page; the nodes are stored with the
// results document, so an arrangement edited by the user survives saving.
#pragma once

#include <cstdint>
#include <functional>

#include "Foundation/PersistentObj.h"

class CLink;
class CPage;
class CSite;
class CWeb;
class CSiteStruct;
class CPageStruct;
class CTreeSiteStruct;
class CTreePageStruct;
class CTreeWebStruct;

// Called with each page of a walk.
using PageVisitor = std::function<void(CPage*)>;

// ---- Bases: the tree operations on top of a stored record ------------------------

class CWebStruct : public CPersistentObj {
public:
    // The argument is not used.
    virtual void BuildTree(int unused) = 0;
    // A new node for the site; the caller stores it in the site.
    virtual CSiteStruct* NewSiteNode(CSite* site) = 0;
};

class CSiteStruct : public CPersistentObj {
public:
    virtual void BuildTree(int unused) = 0;
    // A new node for the page; the caller stores it in the page.
    virtual CPageStruct* NewPageNode(CPage* page) = 0;
};

class CPageStruct : public CPersistentObj {
public:
    virtual void BuildTree(int unused) = 0;
    // Pre-order: this node's page, then each child's walk in sibling order.
    virtual void ForEach(const PageVisitor& visitor) = 0;
    // A handle the outline view may keep for the node; the engine keeps none.
    virtual void* GetViewItem() = 0;
    // Unlinks every child whose page's own link names the same address.
    virtual void RemoveChildrenWithUrl(const CLink* link) = 0;
    virtual void RemoveAllChildren() = 0;
    virtual bool IsPlaced() const = 0;
};

// ---- A page's node --------------------------------------------------------------

// Modes of MoveTo.
enum TreeMoveMode : int {
    kTreeMoveBefore = 0,      // before the target, among its siblings
    kTreeMoveAfter = 1,       // after the target, among its siblings
    kTreeMoveLastChild = 2,   // the target's last child
    kTreeMoveFirstChild = 3,  // the target's first child
};

class CTreePageStruct : public CPageStruct {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("PgTS");
    static constexpr std::int16_t kVersion = 1;

    // Every pointer null, not placed.
    explicit CTreePageStruct(CPage* page = nullptr);
    // Frees nothing else; the page owns the node.
    ~CTreePageStruct() override;
    CTreePageStruct(const CTreePageStruct&) = delete;
    CTreePageStruct& operator=(const CTreePageStruct&) = delete;

    CPage* GetPage() const { return m_page; }
    CTreePageStruct* GetParent() const { return m_parent; }
    CTreePageStruct* GetNext() const { return m_next; }
    CTreePageStruct* GetPrevious() const { return m_previous; }
    CTreePageStruct* GetFirstChild() const { return m_firstChild; }
    // Exists only while a build runs.
    CTreePageStruct* GetPreferredParent() const { return m_preferredParent; }

    // Builds the tree below this node, the start page's node. Nodes that are
    // placed already keep their place; only the others are placed.
    void BuildTree(int unused) override;
    void ForEach(const PageVisitor& visitor) override;
    void* GetViewItem() override { return nullptr; }
    void RemoveChildrenWithUrl(const CLink* link) override;
    void RemoveAllChildren() override;
    bool IsPlaced() const override { return m_placed != 0; }

    // The tree editor's drop: unlinks the node and puts it before (0) or after
    // (1) the target page's node, or as its last (2) or first (3) child. The
    // target of modes 0 and 1 must have a parent.
    static void MoveTo(CTreePageStruct* node, CPage* target, int mode);
    // True when the node is the ancestor itself or lies below it; false for a
    // null node.
    static bool IsDescendantOf(const CTreePageStruct* ancestor, const CTreePageStruct* node);
    // The node's page has its own link in the site tree and is not hidden.
    static bool IsMapped(const CTreePageStruct* node);
    // Mapped as the maps see it: also visible (0x0004). Null when none.
    static CTreePageStruct* FindFirstMappedChild(const CTreePageStruct* node);
    static CTreePageStruct* FindNextMappedSibling(const CTreePageStruct* node);
    // The nodes below that the maps show: mapped and reached through mapped
    // nodes only.
    static long CountMappedDescendants(const CTreePageStruct* node);

    // Puts a page that the links did not place under the page it was found on.
    static void AddRemainingChildren(CPage* page);
    // The folder-structure guess of a parent; null when none.
    static CTreePageStruct* DeriveParentByUrl(CTreePageStruct* node);
    static CTreePageStruct* FindParentByUrl(CTreePageStruct* node, const char* url);

    // Joins the neighbours, drops the parent; the node's own children stay.
    void Unlink();

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

private:
    void AppendChild(CTreePageStruct* child);
    void FindPreferredParent();

    CPage* m_page = nullptr;
    CTreePageStruct* m_parent = nullptr;
    CTreePageStruct* m_next = nullptr;
    CTreePageStruct* m_previous = nullptr;
    CTreePageStruct* m_firstChild = nullptr;
    CTreePageStruct* m_preferredParent = nullptr;
    std::uint8_t m_placed = 0;
};

// ---- A site's node --------------------------------------------------------------

class CTreeSiteStruct : public CSiteStruct {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("SiTS");
    static constexpr std::int16_t kVersion = 1;

    explicit CTreeSiteStruct(CSite* site = nullptr);
    ~CTreeSiteStruct() override;
    CTreeSiteStruct(const CTreeSiteStruct&) = delete;
    CTreeSiteStruct& operator=(const CTreeSiteStruct&) = delete;

    CSite* GetSite() const { return m_site; }

    // Hands the build to the node of the site's start page (nothing without one).
    void BuildTree(int unused) override;
    CTreePageStruct* NewPageNode(CPage* page) override;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

private:
    CSite* m_site = nullptr;
};

// ---- The web's node -------------------------------------------------------------

class CTreeWebStruct : public CWebStruct {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("WbTS");
    static constexpr std::int16_t kVersion = 1;

    // Null stands for the global web, the only one whose tree is valid.
    explicit CTreeWebStruct(CWeb* web = nullptr);
    ~CTreeWebStruct() override;
    CTreeWebStruct(const CTreeWebStruct&) = delete;
    CTreeWebStruct& operator=(const CTreeWebStruct&) = delete;

    CWeb* GetWeb() const { return m_web; }

    // Hands the build to the start site's node (nothing without one).
    void BuildTree(int unused) override;
    CTreeSiteStruct* NewSiteNode(CSite* site) override;

    // From a format-1 archive the stored web reference; from format 2 on the
    // global web, whatever was stored.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    // True when the node's web is the global web.
    bool IsValid() override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

private:
    CWeb* m_web = nullptr;
};
