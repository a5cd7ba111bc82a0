// Results documents damaged after some of their records: the open fails with
// an archive code and every record read before the damage is freed, whether
// the failure comes while the table's records are read or in the web's own
// record. The fuzz replay opens the same documents with leak checking.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/ObjStream.h"
#include "Prefs/RuleSet.h"
#include "ArchiveTestSupport.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using testsupport::kCreator;
using testsupport::kFileType;

const fs::path kDamaged = fs::path(ZEN_FIXTURES_DIR) / "archive";
// The healthy document the damaged ones were cut from.
const fs::path kHealthy = fs::path(ZEN_FIXTURES_DIR) / ".." / "fuzz" / "corpus" / "archive" / "three-pages.qzrk";

long CountPages() {
    long pages = 0;
    for (const CSite* site : g_theWeb.GetSites()) pages += static_cast<long>(site->GetPages().size());
    return pages;
}

class WebArchiveDamageTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }
    void TearDown() override {
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.Clear();
    }
};

TEST_F(WebArchiveDamageTest, AFailedOpenFreesWhatItReadAndTheNextOpenWorks) {
    struct Case {
        const char* file;
        long code;
        // Whether the damage lies in a record the table's pass reads (the
        // stream's Open fails) or in the web's record.
        bool inOpen;
    };
    const Case cases[] = {
        {"page-links-in-count.qzrk", kArchiveCorrupt, true},
        {"link-owned-twice-then-damage.qzrk", kArchiveCorrupt, true},
        // A site's reference names the web's own entry: no second web is made.
        {"site-names-the-web.qzrk", kArchiveCorrupt, true},
        // A site's page reference past the table: that page would be no one's.
        {"site-page-past-the-table.qzrk", kArchiveCorrupt, true},
        {"web-start-site-is-a-link.qzrk", kArchiveCorrupt, false},
        {"web-exclusions-count.qzrk", kArchiveCorrupt, false},
        // The document's root reference names no entry, or the rule set's.
        {"web-root-names-no-entry.qzrk", kArchiveCorrupt, false},
        {"web-root-names-a-rule-set.qzrk", kArchiveCorrupt, false},
        // An old site record's start link, which reading used to replace by a
        // copy and free, named again by a download exclusion among records
        // of other kinds.
        {"exclusion-names-a-replaced-link.qzrk", kArchiveCorrupt, false},
    };
    const std::size_t rulesBefore = g_theRuleSet.m_rules.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CObjIStream stream(kFileType, kCreator);
        long code = 0;
        bool opened = false;
        try {
            stream.Open((kDamaged / c.file).wstring().c_str(), nullptr);
            opened = true;
            stream.ReadObject(&g_theWeb);
        } catch (long thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(opened, !c.inOpen);
        if (c.inOpen) {
            EXPECT_TRUE(stream.GetCreatedObjects().empty()) << "Open left its records behind";
        }
        if (!c.inOpen) {
            // The table's pass made records before the web's record failed.
            EXPECT_FALSE(stream.GetCreatedObjects().empty());
            stream.FreeCreated();
            EXPECT_TRUE(stream.GetCreatedObjects().empty());
            CThreadLock guard(g_theWeb.GetMutex());
            EXPECT_TRUE(g_theWeb.GetSites().empty());
            EXPECT_EQ(g_theWeb.GetStartSite(), nullptr);
        }
        {
            CThreadLock guard(g_theWeb.GetMutex());
            g_theWeb.Clear();
        }
        EXPECT_EQ(g_theRuleSet.m_rules.size(), rulesBefore);

        CPersistentObj* root = &g_theWeb;
        CObjIStream healthy(kFileType, kCreator);
        healthy.Open(kHealthy.wstring().c_str(), nullptr);
        healthy.ReadObject(root);
        healthy.Close();
        EXPECT_EQ(CountPages(), 3);
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.Clear();
    }
}

// A document whose web names no rule set although its table lists one: it
// opens with its pages, and the rule set nothing keeps is freed with the open
// (the fuzz replay opens it with leak checking).
TEST_F(WebArchiveDamageTest, ARuleSetTheWebDoesNotNameIsFreedByASuccessfulOpen) {
    const std::size_t rulesBefore = g_theRuleSet.m_rules.size();
    CObjIStream stream(kFileType, kCreator);
    stream.Open((kDamaged / "web-rule-set-unreferenced.qzrk").wstring().c_str(), nullptr);
    const auto countRuleSets = [&stream] {
        return std::count_if(stream.GetCreatedObjects().begin(), stream.GetCreatedObjects().end(),
                             [](CPersistentObj* object) { return dynamic_cast<CRuleSet*>(object) != nullptr; });
    };
    ASSERT_EQ(countRuleSets(), 1);
    stream.ReadObject(&g_theWeb);
    stream.Close();
    EXPECT_EQ(countRuleSets(), 0) << "the rule set nothing owns outlived the open";
    EXPECT_EQ(CountPages(), 3);
    EXPECT_EQ(g_theRuleSet.m_rules.size(), rulesBefore);
    CThreadLock guard(g_theWeb.GetMutex());
    ASSERT_NE(g_theWeb.GetStartSite(), nullptr);
    EXPECT_NE(g_theWeb.GetStartSite()->GetStartPage(), nullptr);
}

// A link without a from page in a page's links in is the web's, and clearing
// deletes it there; a document may also list it as another page's link out.
// The open keeps one owner, so clearing the web deletes the link once.
TEST_F(WebArchiveDamageTest, ALinkWithoutFromPageThatAnotherPageOwnsIsKeptOnce) {
    CObjIStream stream(kFileType, kCreator);
    stream.Open((kDamaged / "orphan-link-owned-by-another-page.qzrk").wstring().c_str(), nullptr);
    stream.ReadObject(&g_theWeb);
    stream.Close();
    CThreadLock guard(g_theWeb.GetMutex());
    std::map<const CLink*, int> owners;
    long orphans = 0;
    g_theWeb.ForEachPage([&](CPage* page) {
        for (const CLink* link : page->GetLinksOut()) ++owners[link];
        if (page->GetOwnLink()) ++owners[page->GetOwnLink()];
        if (page->GetBaseLink()) ++owners[page->GetBaseLink()];
        for (const CLink* link : page->GetLinksIn()) {
            if (link && !link->m_fromPage) {
                ++owners[link];
                ++orphans;
            }
        }
    });
    ASSERT_GT(orphans, 0);
    for (const auto& [link, count] : owners) EXPECT_EQ(count, 1) << link->GetUrlText();
}

}  // namespace
