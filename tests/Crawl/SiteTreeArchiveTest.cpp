// The site tree through the results archive: the three node records, the
// nine references of a page node, the web node of a format-2 document, and a
// damaged document whose tree runs in a circle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"
#include "CrawlBuilder.h"
#include "ArchiveTestSupport.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using testsupport::kCreator;
using testsupport::kFileType;

// Pages and sites whose records hold only a label, so the tree's records can
// be read back on their own.
class CLabelPage : public CPage {
public:
    // A page made without arguments has label 0, which Label() also returns for "no page". Labels
    // used in tests therefore start at 1.
    CLabelPage() = default;
    CLabelPage(CSite* site, const char* url, int label) : CPage(site, CLink(nullptr, url, kLinkHyperlink)), m_label(label) {}
    // Read and Write must mirror each other, here a single int. They do not call CPage's versions,
    // so nothing of the page itself enters the record.
    void Read(CObjIStream& stream) override { stream.ReadInt(m_label); }
    void Write(CObjOStream& stream) override { stream.WriteInt(m_label); }
    PersistentClassId GetClassId() const override { return MakeClassId("TPag"); }
    std::int16_t GetVersion() const override { return 1; }
    bool IsPersistent() const override { return true; }
    std::int32_t m_label = 0;
};

class CLabelSite : public CSite {
public:
    CLabelSite() = default;
    // The address is fixed, because the tests tell sites apart by label only.
    explicit CLabelSite(int label) : CSite(CLink(nullptr, "http://h.test/", kLinkHyperlink)), m_label(label) {}
    void Read(CObjIStream& stream) override { stream.ReadInt(m_label); }
    void Write(CObjOStream& stream) override { stream.WriteInt(m_label); }
    PersistentClassId GetClassId() const override { return MakeClassId("TSit"); }
    std::int16_t GetVersion() const override { return 1; }
    bool IsPersistent() const override { return true; }
    std::int32_t m_label = 0;
};

// A stored 'WbTS' record whose reference names any object.
class CWebStructWriter : public CPersistentObj {
public:
    // Poses as a stored web node: it reports CTreeWebStruct's class id, so the reader creates a
    // CTreeWebStruct for the record. This class is only ever written, which is why Read is empty
    // and it is not registered below.
    explicit CWebStructWriter(CPersistentObj* stored) : m_stored(stored) {}
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override { stream.WriteObject(m_stored); }
    PersistentClassId GetClassId() const override { return CTreeWebStruct::kClassId; }
    std::int16_t GetVersion() const override { return 1; }

private:
    CPersistentObj* m_stored;
};

// The document: a web node, a site node and page nodes.
class CTreeDoc : public CPersistentObj {
public:
    // The order must match Write: web, site, the number of nodes, then the nodes.
    void Read(CObjIStream& stream) override {
        // Kept as a plain CPersistentObj because the type differs by direction: a CWebStructWriter
        // may be saved, and a CTreeWebStruct comes back.
        m_web = stream.ReadObject();
        m_site = dynamic_cast<CTreeSiteStruct*>(stream.ReadObject());
        std::int32_t count = 0;
        stream.ReadCollCount(count);
        m_nodes.clear();
        // An object of another type becomes a null entry instead of being dropped, so the size
        // still equals the stored count.
        for (std::int32_t i = 0; i < count; ++i) m_nodes.push_back(dynamic_cast<CTreePageStruct*>(stream.ReadObject()));
    }
    void Write(CObjOStream& stream) override {
        stream.WriteObject(m_web);
        stream.WriteObject(m_site);
        stream.WriteInt(static_cast<std::int32_t>(m_nodes.size()));
        for (CTreePageStruct* node : m_nodes) stream.WriteObject(node);
    }
    PersistentClassId GetClassId() const override { return MakeClassId("TDoc"); }
    std::int16_t GetVersion() const override { return 1; }
    bool IsPersistent() const override { return true; }

    // None of these pointers is owned. When saving they belong to the live tree or the test, and
    // after loading the objects are freed through the list the stream keeps.
    CPersistentObj* m_web = nullptr;
    CTreeSiteStruct* m_site = nullptr;
    std::vector<CTreePageStruct*> m_nodes;
};

// Registered at namespace scope, so the classes are known before the first test loads a document.
CPersistentClassRegistration<CLabelPage> s_labelPageClass;
CPersistentClassRegistration<CLabelSite> s_labelSiteClass;
CPersistentClassRegistration<CTreeDoc> s_treeDocClass;

// Gives 0 for a null node, a node without a page or a page of another class, so the expected
// tables can write 0 for "none".
int Label(const CTreePageStruct* node) {
    const auto* page = node ? dynamic_cast<const CLabelPage*>(node->GetPage()) : nullptr;
    return page ? page->m_label : 0;
}

class SiteTreeArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // mkdtemp replaces the six X in place, so the string must be writable and holds the real
        // directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "sitetree-archive-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = (m_dir / "doc.qzrk").wstring();
    }
    void TearDown() override {
        // Covers only the latest load, as each load overwrites m_read.
        for (CPersistentObj* object : m_read) delete object;
        m_crawl.Clear();
        // A failed ASSERT may leave a test while it still logs, so logging is stopped before the
        // directory holding the log is removed.
        g_theLog.StopLogging();
        fs::remove_all(m_dir);
    }

    // A site "h.test" (label 7) with pages 1 to 5: 1 holds 2 and 3, 2 holds 4,
    // 5 stands outside the tree.
    void BuildTree() {
        m_site = new CLabelSite(7);
        g_theWeb.AdoptSite(m_site);
        const char* urls[] = {"http://h.test/", "http://h.test/a/", "http://h.test/b/", "http://h.test/a/c",
                              "http://h.test/u"};
        for (int label = 1; label <= 5; ++label) {
            m_pages.push_back(m_crawl.Admit(new CLabelPage(m_site, urls[label - 1], label)));
        }
        // Comes after the pages are admitted and before the moves: this step gives the pages their
        // nodes, and MoveTo needs them.
        m_site->SetSiteTree(new CTreeSiteStruct(m_site));
        // m_pages[n] has label n + 1. Page 2 and then page 3 are appended as last child, which
        // puts 2 before 3 under page 1.
        CTreePageStruct::MoveTo(m_pages[1]->GetTreeNode(), m_pages[0], kTreeMoveLastChild);
        CTreePageStruct::MoveTo(m_pages[2]->GetTreeNode(), m_pages[0], kTreeMoveLastChild);
        CTreePageStruct::MoveTo(m_pages[3]->GetTreeNode(), m_pages[1], kTreeMoveLastChild);
        m_doc.m_site = m_site->GetTreeNode();
        for (CPage* page : m_pages) m_doc.m_nodes.push_back(page->GetTreeNode());
    }

    void Save(CPersistentObj* root) {
        // FAIL only leaves Save, not the calling test.
        if (long code = testsupport::SaveDocument(m_path, root)) FAIL() << "save failed with " << std::hex << code;
    }

    // The document read back; everything read is the test's.
    CTreeDoc* Load() {
        CObjIStream stream(kFileType, kCreator);
        CTreeDoc* doc = nullptr;
        try {
            stream.Open(m_path.c_str(), nullptr);
            doc = dynamic_cast<CTreeDoc*>(stream.ReadObject());
            // The list is taken on success and in the catch block alike, so that objects created
            // before a failure are freed too. The document itself is one of them.
            m_read = stream.GetCreatedObjects();
            stream.Close();
        } catch (long code) {
            ADD_FAILURE() << "open failed with " << std::hex << code;
            m_read = stream.GetCreatedObjects();
            return nullptr;
        }
        return doc;
    }

    // Index of a stored object in the table: the node or page with a label.
    static std::int32_t IndexOf(CObjIStream& stream, const CPersistentObj* object) {
        return static_cast<std::int32_t>(stream.GetToc().FindIndex(object));
    }

    CCrawlBuilder m_crawl{g_theWeb};
    fs::path m_dir;
    std::wstring m_path;
    CSite* m_site = nullptr;
    std::vector<CPage*> m_pages;
    CTreeDoc m_doc;
    std::vector<CPersistentObj*> m_read;
};

TEST_F(SiteTreeArchiveTest, ParentsSiblingsChildrenAndPlacesReadBack) {
    BuildTree();
    const fs::path log = m_dir / "trace.log";
    // One log covers both the save and the load, because the counts at the end look for Write
    // lines and Read lines.
    g_theLog.StartLogging(kLogTrace, log.wstring().c_str());
    Save(&m_doc);
    CTreeDoc* doc = Load();
    g_theLog.StopLogging();
    ASSERT_NE(doc, nullptr);

    ASSERT_NE(doc->m_site, nullptr);
    auto* site = dynamic_cast<CLabelSite*>(doc->m_site->GetSite());
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->m_label, 7);

    ASSERT_EQ(doc->m_nodes.size(), 5u);
    std::map<int, CTreePageStruct*> byLabel;
    // Keyed by label, so the order in the document does not matter. The size check then proves
    // that no two nodes share a label or fell back to 0.
    for (CTreePageStruct* node : doc->m_nodes) byLabel[Label(node)] = node;
    ASSERT_EQ(byLabel.size(), 5u);
    struct Expected {
        int label, parent, next, previous, firstChild;
        bool placed;
    };
    // Row 2, for example, reads: parent 1, next 3, no previous, first child 4. Page 5 was never
    // moved and comes back unplaced with no relations.
    const Expected expected[] = {
        {1, 0, 0, 0, 2, true}, {2, 1, 3, 0, 4, true}, {3, 1, 0, 2, 0, true}, {4, 2, 0, 0, 0, true}, {5, 0, 0, 0, 0, false},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.label);
        const CTreePageStruct* node = byLabel[e.label];
        EXPECT_EQ(Label(node->GetParent()), e.parent);
        EXPECT_EQ(Label(node->GetNext()), e.next);
        EXPECT_EQ(Label(node->GetPrevious()), e.previous);
        EXPECT_EQ(Label(node->GetFirstChild()), e.firstChild);
        EXPECT_EQ(node->IsPlaced(), e.placed);
        EXPECT_EQ(node->GetPreferredParent(), nullptr);
    }

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // Counts how often the text occurs, moving on by one character after each hit. Five each means
    // a node is written once and read once, however many other nodes refer to it.
    auto count = [&all](const std::string& line) {
        long n = 0;
        for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("CTreePageStruct::Write\n"), 5);
    EXPECT_EQ(count("CTreePageStruct::Read\n"), 5);
}

TEST_F(SiteTreeArchiveTest, TheNodeReferencesNameTheStoredNodes) {
    BuildTree();
    Save(&m_doc);
    CObjIStream stream(kFileType, kCreator);
    // Opened by hand instead of through Load, because the stream has to stay open for reading the
    // raw record afterwards.
    stream.Open(m_path.c_str(), nullptr);
    auto* doc = dynamic_cast<CTreeDoc*>(stream.ReadObject());
    m_read = stream.GetCreatedObjects();
    ASSERT_NE(doc, nullptr);
    std::map<int, CTreePageStruct*> byLabel;
    for (CTreePageStruct* node : doc->m_nodes) byLabel[Label(node)] = node;
    // Node 2 has a parent, a next sibling and a first child but no previous sibling, so both set
    // and empty references are covered.
    CTreePageStruct* two = byLabel[2];
    const TocEntry* entry = stream.GetToc().GetEntry(stream.GetToc().FindIndex(two));
    stream.Seek(entry->m_offset);
    std::int32_t values[9];
    for (std::int32_t& value : values) stream.ReadInt(value);
    // The record holds the node's own page, then the pages of parent, next, previous and first
    // child, then the nodes of the same four. Each is an index into the stream's table, with 0 for
    // none.
    const std::int32_t expected[9] = {
        IndexOf(stream, two->GetPage()),
        IndexOf(stream, byLabel[1]->GetPage()),
        IndexOf(stream, byLabel[3]->GetPage()),
        0,
        IndexOf(stream, byLabel[4]->GetPage()),
        IndexOf(stream, byLabel[1]),
        IndexOf(stream, byLabel[3]),
        0,
        IndexOf(stream, byLabel[4]),
    };
    for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], expected[i]) << "reference " << i;
    stream.Close();
}

TEST_F(SiteTreeArchiveTest, AWebNodeOfAFormatTwoDocumentIsTheGlobalWebWhateverWasStored) {
    CLabelSite stranger(3);
    CWebStructWriter writer(&stranger);
    m_doc.m_web = &writer;
    Save(&m_doc);
    // The writer and the stranger are locals while m_doc is a member that outlives them, so the
    // pointer is cleared once the save is done.
    m_doc.m_web = nullptr;
    CTreeDoc* doc = Load();
    ASSERT_NE(doc, nullptr);
    auto* web = dynamic_cast<CTreeWebStruct*>(doc->m_web);
    ASSERT_NE(web, nullptr);
    // The stored reference named a CLabelSite, yet the node points at the global web: what was
    // stored is not used.
    EXPECT_EQ(web->GetWeb(), &g_theWeb);
    EXPECT_TRUE(web->IsValid());
}

TEST_F(SiteTreeArchiveTest, ADamagedTreeThatRunsInACircleIsWalkedOnce) {
    BuildTree();
    Save(&m_doc);
    // Patch the file: node 3's next becomes node 2 (a sibling circle) and
    // node 1's parent becomes node 2 (a parent circle).
    std::map<int, std::int32_t> nodeIndex, nodeOffset;
    {
        CObjIStream stream(kFileType, kCreator);
        stream.Open(m_path.c_str(), nullptr);
        auto* doc = dynamic_cast<CTreeDoc*>(stream.ReadObject());
        ASSERT_NE(doc, nullptr);
        for (CTreePageStruct* node : doc->m_nodes) {
            const long index = stream.GetToc().FindIndex(node);
            nodeIndex[Label(node)] = static_cast<std::int32_t>(index);
            nodeOffset[Label(node)] = stream.GetToc().GetEntry(index)->m_offset;
        }
        stream.Close();
        for (CPersistentObj* object : stream.GetCreatedObjects()) delete object;
    }
    {
        // Opened for reading and writing together, since opening for output alone would empty the
        // file.
        std::fstream file(fs::path(m_dir / "doc.qzrk"), std::ios::in | std::ios::out | std::ios::binary);
        // Reference 6 is the next node, and references are 4 bytes each, so it starts 24 bytes
        // into the record. The parent node is reference 5, at 20 bytes. The page references 1 to 4
        // stay as saved.
        file.seekp(nodeOffset[3] + 6 * 4);
        file.write(reinterpret_cast<const char*>(&nodeIndex[2]), 4);
        file.seekp(nodeOffset[1] + 5 * 4);
        file.write(reinterpret_cast<const char*>(&nodeIndex[2]), 4);
    }
    CTreeDoc* doc = Load();
    ASSERT_NE(doc, nullptr);
    std::map<int, CTreePageStruct*> byLabel;
    for (CTreePageStruct* node : doc->m_nodes) byLabel[Label(node)] = node;
    // Makes sure that both circles survived the load; otherwise the walks below would prove
    // nothing.
    ASSERT_EQ(Label(byLabel[3]->GetNext()), 2);
    ASSERT_EQ(Label(byLabel[1]->GetParent()), 2);

    std::vector<int> walked;
    byLabel[1]->ForEach([&walked](CPage* page) { walked.push_back(static_cast<CLabelPage*>(page)->m_label); });
    // After 3 the next sibling is 2 again, which has been visited, so the walk ends there.
    EXPECT_EQ(walked, (std::vector<int>{1, 2, 4, 3}));
    // The result does not matter: the check is that the call returns at all.
    CTreePageStruct::CountMappedDescendants(byLabel[1]);
    // Going up from 4 gives 2, 1, 2 and so on without meeting 5, so the search must notice the
    // circle and answer false. Node 1 is met before the circle closes.
    EXPECT_FALSE(CTreePageStruct::IsDescendantOf(byLabel[5], byLabel[4]));
    EXPECT_TRUE(CTreePageStruct::IsDescendantOf(byLabel[1], byLabel[4]));
}

}  // namespace
