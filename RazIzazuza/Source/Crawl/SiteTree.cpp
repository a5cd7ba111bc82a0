/*
 * Arranges the crawled pages into a tree and keeps that arrangement across saves. A build starts
 * at the web's node, passes to the start site's node and from there to the start page's node,
 * which does the real work: it picks preferred parents, walks the links breadth first and then
 * hangs leftover pages under the page they were found on. Nodes are linked by parent, sibling and
 * first-child pointers, and m_placed tells a build which nodes to leave where they are. Stored
 * documents can contain circular links, so the walks carry their own guards against endless loops.
 * Only the page node's BuildTree takes the web mutex itself.
 */
#include "Crawl/SiteTree.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Crawl/CrawlArchive.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"

namespace {

CPersistentClassRegistration<CTreeWebStruct> s_webStructClass;
CPersistentClassRegistration<CTreeSiteStruct> s_siteStructClass;
CPersistentClassRegistration<CTreePageStruct> s_pageStructClass;

// The page holding the link that became this page's own link. Null for a null page, a page without
// its own link, or a link that came from no page.
CPage* SourcePage(const CPage* page) {
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    return own ? own->GetFromPage() : nullptr;
}

bool OwnLinkHasFlags(const CPage* page, std::uint8_t bits) {
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    return own && own->TestFlags(bits);
}

// The page may act as a parent: page flag 0x0010 and link flag 1 on its own link.
bool MayParent(const CPage* page) {
    // The page must not be null: its flags are tested before OwnLinkHasFlags makes its own null
    // check.
    return page->TestFlags(CPage::kFlagTreeParent) && OwnLinkHasFlags(page, kLinkFlagExists);
}

// Stricter than IsMapped, which does not ask for kFlagVisible. The two mapped-child searches use
// this test, so a node can be mapped and still be skipped by them.
bool IsShownOnMaps(const CTreePageStruct* node) {
    const CPage* page = node ? node->GetPage() : nullptr;
    if (!page || !page->GetOwnLink()) return false;
    return page->TestFlags(CPage::kFlagVisible) && !page->TestFlags(CPage::kFlagHidden) &&
           page->GetOwnLink()->IsInSiteTree();
}

// Folds only ASCII letters, so the result does not depend on the locale. An empty prefix matches
// any text.
bool StartsWithNoCase(const char* text, const std::string& prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        // The text ended before the prefix did; stopping here also keeps the loop from reading
        // past the terminator.
        if (a == 0) return false;
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// The last of a sibling chain; null when the chain runs in a circle (only a
// damaged document makes one).
CTreePageStruct* LastSibling(CTreePageStruct* first) {
    // fast takes two steps for each step of slow, so in a circle it must meet slow again. With A,
    // B, C it goes to B, then C, and returns C; with A and B pointing at each other it meets slow
    // at B and returns null.
    CTreePageStruct* slow = first;
    CTreePageStruct* fast = first;
    while (fast && fast->GetNext()) {
        fast = fast->GetNext();
        if (fast == slow) return nullptr;
        if (!fast->GetNext()) break;
        fast = fast->GetNext();
        slow = slow->GetNext();
        if (fast == slow) return nullptr;
    }
    return fast;
}

}  // namespace

// ---- CTreePageStruct --------------------------------------------------------------

CTreePageStruct::CTreePageStruct(CPage* page) : m_page(page) {}

// Does not unlink the node, so Unlink must come first for a node still in the tree, or its
// neighbours keep pointers to it.
CTreePageStruct::~CTreePageStruct() = default;

void CTreePageStruct::Unlink() {
    // A first child hands its place to the next sibling. This needs m_parent and m_next, so the
    // pointers are cleared only after the neighbours have been joined.
    if (m_parent && m_parent->m_firstChild == this) m_parent->m_firstChild = m_next;
    if (m_next) m_next->m_previous = m_previous;
    if (m_previous) m_previous->m_next = m_next;
    m_parent = nullptr;
    m_next = nullptr;
    m_previous = nullptr;
    // Not placed again, so a later build may find the node a new parent.
    m_placed = 0;
}

// Appends as this node's last child. A child that would become its own
// ancestor is refused: the tree would run in a circle.
void CTreePageStruct::AppendChild(CTreePageStruct* child) {
    // The child must not be linked anywhere, because its old sibling pointers are overwritten
    // without joining the old neighbours. MoveTo unlinks first, and the build passes only unplaced
    // nodes. The test also refuses the node itself as its own child.
    if (!child || IsDescendantOf(child, this)) return;
    CTreePageStruct* last = nullptr;
    if (m_firstChild) {
        last = LastSibling(m_firstChild);
        // No end to append to in a circular chain; the child stays unplaced.
        if (!last) return;
    }
    child->m_previous = last;
    child->m_next = nullptr;
    if (last) {
        last->m_next = child;
    } else {
        m_firstChild = child;
    }
    child->m_parent = this;
    child->m_placed = 1;
}

// The node must outlive the visitor's call for its page, since its children are read afterwards.
// Children the visitor adds or unlinks below that page therefore still affect the walk.
void CTreePageStruct::ForEach(const PageVisitor& visitor) {
    // An explicit stack: a chain of pages may be thousands of levels deep. A
    // node is walked once even when a damaged document links it twice.
    std::unordered_set<const CTreePageStruct*> seen{this};
    std::vector<CTreePageStruct*> stack{this};
    std::vector<CTreePageStruct*> children;
    while (!stack.empty()) {
        CTreePageStruct* node = stack.back();
        stack.pop_back();
        if (node->m_page) visitor(node->m_page);
        children.clear();
        for (CTreePageStruct* child = node->m_firstChild; child && seen.insert(child).second; child = child->m_next) {
            children.push_back(child);
        }
        // Pushed in reverse so that the first child is popped first. For children B and C the
        // stack gets C, then B, and all of B's subtree is walked before C.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

void CTreePageStruct::RemoveChildrenWithUrl(const CLink* link) {
    if (!link) return;
    std::unordered_set<const CTreePageStruct*> seen;
    CTreePageStruct* child = m_firstChild;
    while (child && seen.insert(child).second) {
        // Read before Unlink, which clears m_next. The seen set ends the walk in a circular chain.
        CTreePageStruct* next = child->m_next;
        const CLink* own = child->m_page ? child->m_page->GetOwnLink() : nullptr;
        if (own && own->IsSameUrl(*link)) child->Unlink();
        child = next;
    }
}

// Each Unlink moves m_firstChild on to the next sibling, which drives the loop. Removed nodes keep
// their own subtrees.
void CTreePageStruct::RemoveAllChildren() {
    std::unordered_set<const CTreePageStruct*> seen;
    while (m_firstChild && seen.insert(m_firstChild).second) m_firstChild->Unlink();
    // The loop also ends when m_firstChild did not move on, as with a child that names another
    // parent; the list is emptied even then.
    m_firstChild = nullptr;
}

void CTreePageStruct::MoveTo(CTreePageStruct* node, CPage* target, int mode) {
    CTreePageStruct* to = target ? target->GetTreeNode() : nullptr;
    // Everything is checked before the node is unlinked, so a refused move leaves the tree as it
    // was.
    if (!node || !to || mode < kTreeMoveBefore || mode > kTreeMoveFirstChild) return;
    // A node cannot go into its own subtree, nor beside a node without parent.
    if (IsDescendantOf(node, to)) return;
    if ((mode == kTreeMoveBefore || mode == kTreeMoveAfter) && !to->m_parent) return;

    // Must come before the switch, which reads the target's neighbours: they may include the node
    // itself. With siblings A, B, C, moving C before B first leaves A, B; then B's previous is A,
    // and the result is A, C, B.
    node->Unlink();
    switch (mode) {
    case kTreeMoveBefore:
        node->m_parent = to->m_parent;
        node->m_next = to;
        node->m_previous = to->m_previous;
        if (to->m_previous) {
            to->m_previous->m_next = node;
        } else {
            // The target was the first child, so the parent has to point at the node now.
            to->m_parent->m_firstChild = node;
        }
        to->m_previous = node;
        break;
    case kTreeMoveAfter:
        node->m_parent = to->m_parent;
        node->m_previous = to;
        node->m_next = to->m_next;
        if (to->m_next) to->m_next->m_previous = node;
        to->m_next = node;
        break;
    case kTreeMoveLastChild:
        // Sets placed only when the node could be appended.
        to->AppendChild(node);
        return;
    case kTreeMoveFirstChild:
        node->m_parent = to;
        node->m_next = to->m_firstChild;
        if (to->m_firstChild) to->m_firstChild->m_previous = node;
        to->m_firstChild = node;
        break;
    }
    node->m_placed = 1;
}

bool CTreePageStruct::IsDescendantOf(const CTreePageStruct* ancestor, const CTreePageStruct* node) {
    // Two walkers: a parent chain that runs in a circle ends the walk.
    const CTreePageStruct* slow = node;
    // slow moves up on every second step. When node meets it, node has gone round the whole
    // circle, so each node in the circle has already been compared with the ancestor.
    for (std::size_t steps = 0; node; ++steps) {
        if (node == ancestor) return true;
        node = node->m_parent;
        if (steps % 2 == 1) slow = slow->m_parent;
        if (node && node == slow) return false;
    }
    return false;
}

bool CTreePageStruct::IsMapped(const CTreePageStruct* node) {
    const CPage* page = node ? node->m_page : nullptr;
    if (!page || !page->GetOwnLink()) return false;
    return page->GetOwnLink()->IsInSiteTree() && !page->TestFlags(CPage::kFlagHidden);
}

CTreePageStruct* CTreePageStruct::FindFirstMappedChild(const CTreePageStruct* node) {
    if (!node || !node->m_firstChild) return nullptr;
    if (IsShownOnMaps(node->m_firstChild)) return node->m_firstChild;
    return FindNextMappedSibling(node->m_firstChild);
}

CTreePageStruct* CTreePageStruct::FindNextMappedSibling(const CTreePageStruct* node) {
    if (!node) return nullptr;
    const CTreePageStruct* slow = node;
    std::size_t steps = 0;
    for (CTreePageStruct* next = node->m_next; next; next = next->m_next, ++steps) {
        // Tested before the circle check, so in a circular chain a sibling can be returned again.
        // Callers that loop over the results need their own guard, as CountMappedDescendants has.
        if (IsShownOnMaps(next)) return next;
        if (steps % 2 == 1) slow = slow->m_next;
        if (next == slow) return nullptr;
    }
    return nullptr;
}

long CTreePageStruct::CountMappedDescendants(const CTreePageStruct* node) {
    if (!node) return 0;
    long count = 0;
    // The starting node is marked as seen but not counted.
    std::unordered_set<const CTreePageStruct*> seen{node};
    std::vector<const CTreePageStruct*> stack{node};
    while (!stack.empty()) {
        const CTreePageStruct* current = stack.back();
        stack.pop_back();
        for (CTreePageStruct* child = FindFirstMappedChild(current); child; child = FindNextMappedSibling(child)) {
            // Without this, two shown siblings that point at each other would be returned in turn
            // forever.
            if (!seen.insert(child).second) break;
            ++count;
            stack.push_back(child);
        }
    }
    return count;
}

// The parent need not be placed yet; it gets its own turn in the same pass. If A was found on B
// and B on A, A goes under B first, and AppendChild then refuses to put B under A.
void CTreePageStruct::AddRemainingChildren(CPage* page) {
    CTreePageStruct* node = page ? page->GetTreeNode() : nullptr;
    if (!node || node->IsPlaced()) return;
    CPage* source = SourcePage(page);
    if (!source) return;
    // An ignored page stays out of the tree unless it has issues; then it is logged and placed all
    // the same.
    if (OwnLinkHasFlags(page, kLinkFlagIgnored)) {
        const std::size_t issues = page->GetIssues().size();
        if (issues == 0) return;
        g_theLog.Log(kLogError, "CTreePageStruct::AddRemainingChildren page %ld is ignored but has %ld issues\n",
                     static_cast<long>(page->GetPageId()), static_cast<long>(issues));
    }
    if (CTreePageStruct* parent = source->GetTreeNode()) parent->AppendChild(node);
}

// A page at the address is not enough: it must also link to this node's page. If it does not, the
// first eligible linking page whose address starts with the candidate is taken instead.
CTreePageStruct* CTreePageStruct::FindParentByUrl(CTreePageStruct* node, const char* url) {
    CPage* page = node ? node->m_page : nullptr;
    if (!page || !url) return nullptr;
    CLink probe(nullptr, url, kLinkHyperlink);
    CPage* found = g_theWeb.FindPageByLink(&probe);
    // Neither the page itself nor its site's start page is accepted as a guess from the URL.
    if (!found || found == page || (page->GetSite() && found == page->GetSite()->GetStartPage())) return nullptr;

    const std::string candidate(url);
    const std::vector<CLink*>& linksIn = page->GetLinksIn();
    const bool onlyOneLinkIn = linksIn.size() == 1;
    CPage* fallback = nullptr;
    for (const CLink* in : linksIn) {
        CPage* source = in ? in->GetFromPage() : nullptr;
        const CLink* own = source ? source->GetOwnLink() : nullptr;
        if (!own) continue;
        // A source that nothing links to counts only at depth 1.
        if (source->GetLinksIn().empty() && source->GetDepth() != 1) continue;
        if (own->TestFlags(kLinkFlagIgnored)) continue;
        const int locality = own->GetLocality();
        if (locality != kLocalityStart && locality != kLocalityOnSite && locality != kLocalityOffSite) continue;
        if (own->GetKind() != kLinkPage) continue;
        // A page that may not act as a parent is still accepted when it holds the only link to
        // this one.
        if (!MayParent(source) && !onlyOneLinkIn) continue;
        // An exact match ends the search at once, even when a fallback was noted earlier.
        if (source == found) return found->GetTreeNode();
        if (!fallback && source != page && StartsWithNoCase(own->GetUrlText(), candidate)) fallback = source;
    }
    return fallback ? fallback->GetTreeNode() : nullptr;
}

CTreePageStruct* CTreePageStruct::DeriveParentByUrl(CTreePageStruct* node) {
    CPage* page = node ? node->m_page : nullptr;
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    if (!own || !page->GetSite()) return nullptr;

    std::string text(own->GetUrlText());
    std::string extension;
    const UtfString fileExtension = own->GetFileExtension();
    if (!fileExtension.empty()) extension = "." + UtfAsString(fileExtension);

    if (text.find('?') != std::string::npos) {
        CUrlParser parsed(text.c_str());
        if (parsed.m_query.size() > 1) return nullptr;
    }

    // Each pass goes one folder up and tries three forms. For a path /x/y/z.htm the first pass
    // tries /x/y/, /x/y and /x/y.htm, the second /x/, /x and /x.htm. The page's depth limits the
    // passes, so depth 0 yields no guess.
    for (long pass = 0; pass < page->GetDepth(); ++pass) {
        const std::size_t slash = text.rfind('/');
        // The double slash after http: or https: lies at indexes 5 to 7, so the search ends once
        // no later slash is left.
        if (slash == std::string::npos || slash <= 9) return nullptr;
        text.resize(slash + 1);
        if (CTreePageStruct* parent = FindParentByUrl(node, text.c_str())) return parent;
        text.resize(slash);
        if (CTreePageStruct* parent = FindParentByUrl(node, text.c_str())) return parent;
        text += extension;
        if (CTreePageStruct* parent = FindParentByUrl(node, text.c_str())) return parent;
    }
    return nullptr;
}

// The first usable menu link decides and later ones are not looked at; without one the folder
// structure does. m_page must be set.
void CTreePageStruct::FindPreferredParent() {
    m_preferredParent = nullptr;
    for (const CLink* in : m_page->GetLinksIn()) {
        if (!in || !in->TestFlags(kLinkMenuParent) || in->TestFlags(kLinkFlagIgnored)) continue;
        CPage* source = in->GetFromPage();
        if (!source || !MayParent(source)) continue;
        m_preferredParent = source->GetTreeNode();
        if (!m_preferredParent) m_preferredParent = DeriveParentByUrl(this);
        return;
    }
    m_preferredParent = DeriveParentByUrl(this);
}

void CTreePageStruct::BuildTree(int) {
    if (!m_page) return;
    CWeb& web = g_theWeb;
    CThreadLock guard(web.GetMutex());

    // 1. Preferred parents, for the pages of this node's site.
    static const std::vector<CPage*> kNoPages;
    const CSite* site = m_page->GetSite();
    // Only this site's pages get a preference. Pages of other sites have none and go to the first
    // page that reaches them.
    for (CPage* page : site ? site->GetPages() : kNoPages) {
        CTreePageStruct* node = page->GetTreeNode();
        const CLink* own = page->GetOwnLink();
        if (node && own && own->GetKind() == kLinkPage) node->FindPreferredParent();
    }

    // 2. Breadth first along the links. Children are appended in the order
    // the walk reaches them, so the last child of each parent is remembered.
    std::deque<CTreePageStruct*> work{this};
    std::unordered_map<CTreePageStruct*, CTreePageStruct*> lastChild;
    while (!work.empty()) {
        CTreePageStruct* current = work.front();
        work.pop_front();
        CPage* page = current->m_page;
        if (!page) continue;
        // Marks pages that are queued or done, so none is queued twice. Step 2 passes over a page
        // that already carries the flag when the build starts, apart from the root.
        page->SetFlags(CPage::kFlagTaken, true);
        const bool mayParent = MayParent(page);
        for (const CLink* link : page->GetLinksOut()) {
            if (!link || link->TestFlags(kLinkFlagIgnored)) continue;
            if (link->GetLocality() != kLocalityOnSite && link->GetLocality() != kLocalityOffSite) continue;
            CPage* target = link->GetTargetPage();
            if (!target || target->TestFlags(CPage::kFlagTaken)) continue;
            const CLink* targetOwn = target->GetOwnLink();
            if (targetOwn && (targetOwn->GetLocality() == kLocalityRobotsBlocked ||
                              targetOwn->GetLocality() == kLocalityPrefsBlocked)) {
                continue;
            }
            // A page that may not be a parent still takes a target that has no other link in.
            if (!mayParent && target->GetLinksIn().size() != 1) continue;
            CTreePageStruct* targetNode = target->GetTreeNode();
            if (!targetNode) continue;
            switch (link->GetKind()) {
            case kLinkHyperlink:
            case kLinkFrame:
            case kLinkImage:
            case kLinkUserPage:
            case kLinkElement:
            case kLinkRuleTarget:
            case kLinkReplayedForm:
            case kLinkStyleSheet:
                break;
            default:
                continue;
            }
            // The target is left unmarked, so it can still be taken when its preferred parent is
            // walked. If that never happens, step 3 puts it under the page it was found on.
            if (targetNode->m_preferredParent && targetNode->m_preferredParent != current) continue;
            // Only a proposal for an unplaced node: the sibling links are made when the node
            // leaves the queue. A parent from an earlier arrangement is kept.
            if (!targetNode->m_parent) targetNode->m_parent = current;
            work.push_back(targetNode);
            target->SetFlags(CPage::kFlagTaken, true);
        }
        CTreePageStruct* parent = current->m_parent;
        // Placed nodes stop here, after their links were walked, so new pages below them are still
        // found.
        if (current->m_placed || !parent) continue;
        if (IsDescendantOf(current, parent)) {
            // Only a kept parent from an earlier build can lie below the node.
            current->m_parent = nullptr;
            continue;
        }
        auto last = lastChild.find(parent);
        // Remembering the last child saves a walk along the siblings for each append; for 1000
        // children those walks would add up to about half a million steps. The entry is used only
        // if it still ends this parent's list.
        if (last != lastChild.end() && last->second->m_parent == parent && !last->second->m_next) {
            current->m_previous = last->second;
            current->m_next = nullptr;
            last->second->m_next = current;
            current->m_placed = 1;
        } else {
            // AppendChild sets the parent itself on success, so a refused node is left without
            // one.
            current->m_parent = nullptr;
            parent->AppendChild(current);
        }
        if (current->m_placed) lastChild[parent] = current;
        else current->m_parent = nullptr;
    }

    // 3. The root, then every page that the links left out.
    m_placed = 1;
    // Covers all sites. The root was marked as placed just before, otherwise it could be hung
    // under a page that links to it.
    web.ForEachPage([](CPage* page) { AddRemainingChildren(page); });

    // 4. Preferred parents live only while a build runs.
    web.ForEachPage([](CPage* page) {
        // A leftover value would steer the next build for pages its first step does not visit.
        if (CTreePageStruct* node = page->GetTreeNode()) node->m_preferredParent = nullptr;
    });
}

void CTreePageStruct::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CTreePageStruct::Write\n");
    // Read expects this order: the page, the pages of the four neighbours, then the four neighbour
    // nodes. m_placed and the preferred parent are not stored.
    CTreePageStruct* const nodes[] = {m_parent, m_next, m_previous, m_firstChild};
    stream.WriteObject(m_page);
    for (CTreePageStruct* node : nodes) stream.WriteObject(node ? node->m_page : nullptr);
    for (CTreePageStruct* node : nodes) stream.WriteObject(node);
}

void CTreePageStruct::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CTreePageStruct::Read\n");
    // Typed reads: a reference to another class refuses the document rather
    // than leaving an object that nothing owns.
    m_page = ReadObjectRef<CPage>(stream);
    // The neighbours' pages are not kept, but they must be read to reach the node references
    // behind them.
    for (int i = 0; i < 4; ++i) ReadObjectRef<CPage>(stream);
    m_parent = ReadObjectRef<CTreePageStruct>(stream);
    m_next = ReadObjectRef<CTreePageStruct>(stream);
    m_previous = ReadObjectRef<CTreePageStruct>(stream);
    m_firstChild = ReadObjectRef<CTreePageStruct>(stream);
    m_preferredParent = nullptr;
    // Derived from the links, where one is enough: a root with children counts as placed although
    // it has no parent. A node with no links at all is open to the next build.
    m_placed = (m_parent || m_next || m_previous || m_firstChild) ? 1 : 0;
}

// ---- CTreeSiteStruct --------------------------------------------------------------

CTreeSiteStruct::CTreeSiteStruct(CSite* site) : m_site(site) {}

CTreeSiteStruct::~CTreeSiteStruct() = default;

void CTreeSiteStruct::BuildTree(int unused) {
    CPage* start = m_site ? m_site->GetStartPage() : nullptr;
    if (CTreePageStruct* node = start ? start->GetTreeNode() : nullptr) node->BuildTree(unused);
}

// The new node is unplaced until a build or MoveTo gives it a position. The narrower return type
// spares callers a cast.
CTreePageStruct* CTreeSiteStruct::NewPageNode(CPage* page) {
    return new CTreePageStruct(page);
}

void CTreeSiteStruct::Write(CObjOStream& stream) {
    stream.WriteObject(m_site);
}

void CTreeSiteStruct::Read(CObjIStream& stream) {
    m_site = ReadObjectRef<CSite>(stream);
}

// ---- CTreeWebStruct ---------------------------------------------------------------

CTreeWebStruct::CTreeWebStruct(CWeb* web) : m_web(web ? web : &g_theWeb) {}

CTreeWebStruct::~CTreeWebStruct() = default;

void CTreeWebStruct::BuildTree(int unused) {
    // The constructor replaces null with the global web, so m_web can be null only after a read.
    if (!m_web) return;
    CSite* start = m_web->GetStartSite();
    if (CTreeSiteStruct* node = start ? start->GetTreeNode() : nullptr) node->BuildTree(unused);
}

CTreeSiteStruct* CTreeWebStruct::NewSiteNode(CSite* site) {
    return new CTreeSiteStruct(site);
}

bool CTreeWebStruct::IsValid() {
    return m_web == &g_theWeb;
}

void CTreeWebStruct::Write(CObjOStream& stream) {
    stream.WriteObject(m_web);
}

void CTreeWebStruct::Read(CObjIStream& stream) {
    if (stream.GetHeader().m_version == 1) {
        // A reference that is null or of another class gives a null m_web; BuildTree then does
        // nothing and IsValid returns false.
        m_web = dynamic_cast<CWeb*>(stream.ReadObject());
    } else {
        m_web = &g_theWeb;
    }
}
