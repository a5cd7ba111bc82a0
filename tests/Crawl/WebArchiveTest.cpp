// The web, its sites and pages through the results archive into a real file
// and back: a whole crawl end to end, and older records from small writers
// that report the old version.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/PageChange.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/ObjStream.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "ArchiveTestSupport.h"
#include "TestHost.h"
#include "CrawlBuilder.h"
#include "WebBuilder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::kCreator;
using testsupport::kFileType;
// Byte position from the start of the document at which SetBuildNumber overwrites the build; it
// has to match the header that CObjOStream writes.
constexpr long kBuildNumberOffset = 24;

// Both overloads give a std::string, so pooled and UTF strings can be streamed into the
// descriptions and compared with plain literals.
std::string Text(const CPooledString& text) { return std::string(text.View()); }
std::string Text(const UtfString& text) { return std::string(text.begin(), text.end()); }

// Binary mode keeps the bytes as stored, which the comparison of two saves relies on. A file that
// cannot be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the build number in a document's header.
void SetBuildNumber(const fs::path& path, std::int32_t build) {
    // Opening with both in and out keeps the existing content; out alone would truncate the
    // document before the patch.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(kBuildNumberOffset);
    // Writes four bytes in the host's byte order over the old value, so the file keeps its length
    // and the records behind the header do not move.
    file.write(reinterpret_cast<const char*>(&build), sizeof build);
}

using testsupport::CRecordWriter;

// The fields of an old 'Page' record.
struct OldPage {
    // The version picks which fields WriteOldPage emits; 16 is the highest one it tells apart.
    // RoundTripOldPage hands the same number to the record writer, so header and body agree.
    std::int16_t version = 16;
    // A claim larger than the list makes a record that promises links it does not hold: with 2
    // claimed and one link stored, the reader meets the next field where the second link belongs.
    std::int32_t claimedLinksIn = -1;  // -1: as many as linksIn holds
    // Borrowed pointers: the objects must live until the record has been written.
    std::vector<CPersistentObj*> linksIn;
    CPersistentObj* ownLink = nullptr;
    // The follow byte has the opposite meaning before version 8. The recheck byte is written from
    // version 5 and treeParent from version 8; older records lack them.
    unsigned char taken = 0, follow = 1, visible = 1, recheck = 0, treeParent = 1;
    std::int32_t depth = 2;
    // In a version 1 record this is a small index that reading turns into a status, not the status
    // itself.
    std::int16_t status = 200;
    const char* title = "Title";
    const char* shortTitle = "Short";
    // Written from version 3. A version 8 record also carries a status text in its headers body,
    // and that later one is what the page ends up with.
    const char* statusText = "OK";
    // Written from version 7; a page read from an older record takes its id from the start site's
    // counter.
    std::int32_t pageId = 7;
    CPersistentObj* headers = nullptr;
    long flags = 0x0016;
};

// Emits the body field by field in reading order. The fields carry no names, so a wrong width, a
// wrong order or a wrong version condition shifts everything behind it. Versions 1 and 2 end after
// the two titles.
void WriteOldPage(CObjOStream& s, const OldPage& p) {
    const std::int16_t v = p.version;
    // A negative claim means the true size, so a record is consistent unless a test asks for a
    // false count.
    s.WriteInt(p.claimedLinksIn < 0 ? static_cast<std::int32_t>(p.linksIn.size()) : p.claimedLinksIn);
    for (CPersistentObj* link : p.linksIn) s.WriteObject(link);
    s.WriteInt(0);
    // Four references in a fixed order; the third is the page's own link and the others stay null.
    s.WriteObject(nullptr).WriteObject(nullptr).WriteObject(p.ownLink).WriteObject(nullptr);
    s.WriteByte(p.taken).WriteByte(p.follow).WriteByte(p.visible);
    s.WriteInt(p.depth).WriteShort(p.status).WriteEmptyBitmap();
    s.WritePooledString(CPooledString(p.title)).WritePooledString(CPooledString(p.shortTitle));
    if (v >= 3) s.WriteString(p.statusText);
    // An exact match, not a minimum: version 4 alone stores this pair as longs, and from version 5
    // the 64-bit pair below takes its place.
    if (v == 4) s.WriteLong(1).WriteLong(2);
    // The values differ so that a test can tell them apart: 111 comes back as the last-modified
    // time.
    if (v >= 5) s.WriteInt64(111).WriteInt64(222).WriteByte(p.recheck);
    if (v >= 6) s.WriteInt(0);
    if (v >= 7) s.WriteInt(p.pageId);
    if (v >= 8) s.WriteByte(p.treeParent).WritePooledString(CPooledString("summary"));
    if (v == 8) {
        // A version-1 headers body in place.
        s.WriteShort(301).WriteInt(10).WriteInt64(1).WriteInt64(2);
        // The order matters: the second string is read back as the MIME type and the fourth as the
        // status text.
        for (const char* text : {"http://h.test/next", "text/css", "utf-8", "Moved", "\"e\""})
            s.WritePooledString(CPooledString(text));
        s.WriteByte(static_cast<unsigned char>(1)).WriteByte(static_cast<unsigned char>(0)).WriteInt(5);
    }
    // From version 9 the headers are a reference to a record of their own. Version 8 alone has
    // them in place, so a record holds one form or the other, and versions before 8 hold neither.
    if (v >= 9) s.WriteObject(p.headers);
    // Starts at version 8, so in such a record this count follows the headers body written in
    // place.
    if (v >= 8) s.WriteInt(0);
    if (v >= 10) s.WritePooledString(CPooledString("text/html"));
    if (v >= 11) s.WriteInt(0);
    if (v >= 12) s.WriteUtfString(MakeUtf("<data/>"));
    if (v >= 13) s.WriteUtfString(MakeUtf("notes"));
    if (v >= 14) s.WriteLong(p.flags);
    if (v >= 15) s.WriteBytes({1, 2, 3, 4, 5, 6, 7, 8}).WriteInt(0);
    if (v >= 16) s.WriteBytes({});
}

// Gives each test a reset host, a private folder for its documents and a builder on the global
// web. The web and the rule set are process-wide, so what a test puts there has to be gone before
// the next one starts.
class WebArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // Scope and kind are set explicitly, so a test does not depend on what an earlier one
        // loaded into the global web.
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        std::string pattern = (fs::temp_directory_path() / "web-archive-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer it is given, so it needs writable storage,
        // and pattern holds the real folder name afterwards. If it fails, m_dir stays empty and
        // TearDown has no folder to remove.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        struct stat info{};
        ASSERT_EQ(stat(m_dir.c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also carries; what remains must be access
        // for the owner alone.
        ASSERT_EQ(info.st_mode & 0777, 0700u);
    }
    // The builder is cleared before the rules are deleted, because the pages' issues hold plain
    // pointers to those rules. The list names each rule id the tests add; a new id has to be added
    // here as well.
    void TearDown() override {
        m_builder.Clear();
        for (const char* id : {"ZenTestRuleA", "ZenTestRuleB", "ZenTestRuleC"}) DropRule(id);
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // An id the set does not hold is ignored, so TearDown can name all the test rules whichever of
    // them a test added. Callers must first drop whatever still points at the rule.
    static void DropRule(const char* id) {
        auto found = g_theRuleSet.m_rules.find(id);
        if (found == g_theRuleSet.m_rules.end()) return;
        // The map holds raw pointers, so erasing the entry alone would leave the rule allocated.
        delete found->second;
        g_theRuleSet.m_rules.erase(found);
    }

    // Hands back the pointer the rule set returns, not the local one, so tests work with the rule
    // the set answers for.
    static CRule* AddRule(const char* id) {
        auto* rule = new CRule();
        rule->m_ruleId = id;
        return g_theRuleSet.AddRule(rule);
    }

    fs::path PathOf(const char* name) const { return m_dir / name; }

    // Exceptions from the stream pass through to the test and fail it.
    static void SaveRoot(const fs::path& path, CPersistentObj* root) {
        CObjOStream stream(kFileType, kCreator);
        // The stream takes the object count when it opens, so the graph under root has to be
        // complete before this call and unchanged until Close.
        stream.Open(path.wstring().c_str(), root->CountObjects(), nullptr);
        stream.WriteObject(root);
        stream.Close();
    }

    // Reads the root record into the existing global web instead of a new object. Close belongs to
    // the load: it frees the objects of the document that nothing took over.
    static void LoadWeb(const fs::path& path) {
        CObjIStream stream(kFileType, kCreator);
        stream.Open(path.wstring().c_str(), nullptr);
        stream.ReadObject(&g_theWeb);
        stream.Close();
    }

    // The root object of a document; the created objects in `created`.
    static CPersistentObj* LoadRoot(const fs::path& path, std::vector<CPersistentObj*>* created = nullptr) {
        CObjIStream stream(kFileType, kCreator);
        stream.Open(path.wstring().c_str(), nullptr);
        // Without a target the stream makes the root itself, and the caller has to delete it.
        CPersistentObj* root = stream.ReadObject();
        // Copied because the stream, and its list with it, ends with this function.
        if (created) *created = stream.GetCreatedObjects();
        stream.Close();
        return root;
    }

    // A page written by the old-record writer and read back; the caller owns it.
    std::unique_ptr<CPage> RoundTripOldPage(const OldPage& fields, std::int32_t build = 0) {
        // Every call uses the same file name, so a test that loops over cases overwrites the
        // previous document.
        const fs::path path = PathOf("page.qzrk");
        // Capturing by reference is enough, because the record is written inside SaveRoot, before
        // this function returns.
        CRecordWriter writer(CPage::kClassId, fields.version, [&fields](CObjOStream& s) { WriteOldPage(s, fields); });
        SaveRoot(path, &writer);
        // Zero leaves the build number the stream wrote; any other value is patched in after the
        // save and before the load.
        if (build) SetBuildNumber(path, build);
        // The cast gives null when the root is not a page, which is why the callers check the
        // result first.
        return std::unique_ptr<CPage>(dynamic_cast<CPage*>(LoadRoot(path)));
    }

    // Bound to the global web, so what a test builds here is what SaveRoot(&g_theWeb) writes.
    CCrawlBuilder m_builder{g_theWeb};
    fs::path m_dir;
};

// ---- The whole web -------------------------------------------------------------------------

std::string Id(const CPage* page) { return page ? std::to_string(page->GetPageId()) : "-"; }

// Pages appear by id, not by address, so the text can match after a reload has made new objects.
// The link does not describe its pages in turn, because pages describe their links and that would
// recurse without end.
std::string DescribeLink(const CLink* link) {
    if (!link) return "null";
    std::ostringstream out;
    out << link->GetKind() << '/' << link->GetLocality() << '/' << link->GetScheme() << '/' << link->GetDepth() << ' '
        << Text(link->GetUrl()) << " [" << Text(link->GetText()) << "] alias=" << Text(link->GetAlias())
        << " at=" << link->m_location << " from=" << Id(link->GetFromPage()) << " to=" << Id(link->GetTargetPage());
    return out.str();
}

// Turns a page into text, so one string comparison covers all the fields listed here. A stored
// field left out of this text goes unnoticed by that comparison, so a new field should be added.
std::string DescribePage(const CPage* page) {
    std::ostringstream out;
    const CPageHeaders& h = page->Headers();
    out << "page " << page->GetPageId() << " depth=" << page->GetDepth() << " flags=" << page->GetFlags()
        << " status=" << h.GetStatus() << " '" << Text(h.GetStatusText()) << "' title='" << Text(page->GetTitle())
        << "' short='" << Text(page->GetShortTitle()) << "' mime=" << Text(h.GetMimeType())
        << " charset=" << Text(h.GetCharset()) << " location=" << Text(h.GetLocation())
        << " modified=" << h.GetLastModified() << " expires=" << h.GetExpires() << "\n";
    for (const UtfString& cookie : h.GetCookies()) out << "  cookie " << Text(cookie) << "\n";
    for (const auto& [name, value] : h.GetHeaderMap()) out << "  header " << Text(name) << "=" << Text(value) << "\n";
    for (const auto& [name, value] : page->GetMeta()) out << "  meta " << Text(name) << "=" << Text(value) << "\n";
    out << "  notes=" << Text(page->GetNotes()) << " data=" << Text(page->GetImportedData())
        << " summary=" << Text(page->GetSummaryText()) << " expected=" << Text(page->GetExpectedMimeType()) << "\n";
    // The cast prints a number; an unsigned char would be streamed as a character.
    for (unsigned char byte : page->GetContentHash()) out << "  content " << int(byte) << "\n";
    for (unsigned char byte : page->GetTextHash()) out << "  text " << int(byte) << "\n";
    for (const CChange& change : page->GetChanges())
        out << "  change " << change.GetNumber() << " " << change.GetValue() << " " << Text(change.GetText()) << "\n";
    for (const CIssue& issue : page->GetIssues()) {
        // The rule is named by its id, so this text cannot tell a live rule from a stored copy;
        // the whole-web test compares the pointers separately.
        out << "  issue " << (issue.GetRule() ? issue.GetRule()->m_ruleId : "-")
            << " referrer=" << DescribeLink(issue.GetReferrer());
        for (LocationKey key : issue.GetLocations()) out << " @" << key;
        for (const UtfString& text : issue.GetTexts()) out << " '" << Text(text) << "'";
        // The location data is optional, and an issue without it has a null pointer here.
        if (issue.GetLocationData()) {
            for (const auto& [key, datum] : *issue.GetLocationData()) out << " {" << key << ":" << Text(datum.GetText()) << "}";
        }
        out << "\n";
    }
    out << "  own " << DescribeLink(page->GetOwnLink()) << "\n  base " << DescribeLink(page->GetBaseLink()) << "\n";
    // Links are listed in container order, so a reload that keeps the links but reorders them also
    // changes the text.
    for (const CLink* link : page->GetLinksOut()) out << "  out " << DescribeLink(link) << "\n";
    for (const CLink* link : page->GetLinksIn()) out << "  in " << DescribeLink(link) << "\n";
    if (const CTreePageStruct* node = page->GetTreeNode()) {
        // Names a tree node by the id of its page. A missing neighbour and a node without a page
        // both print as a dash.
        const auto of = [](const CTreePageStruct* n) { return n ? Id(n->GetPage()) : "-"; };
        out << "  node page=" << of(node) << " parent=" << of(node->GetParent()) << " next=" << of(node->GetNext())
            << " previous=" << of(node->GetPrevious()) << " first=" << of(node->GetFirstChild()) << "\n";
    }
    return out.str();
}

// Describes the web from its settings down to each page. The tree is given only as present or
// absent at this level, since each page prints its own node; site preferences and rule counts are
// left to the test's own checks.
std::string DescribeWeb() {
    std::ostringstream out;
    CWeb& web = g_theWeb;
    out << "web depth=" << web.GetDepthLimit() << " kind=" << web.GetCrawlKind() << " scope=" << web.GetTraverseScope()
        << " start=" << web.GetStartTime() << " end=" << web.GetEndTime() << " tree=" << (web.GetSiteTree() != nullptr)
        << "\n";
    for (const CLink* link : web.GetBlockedLinks()) out << "blocked " << DescribeLink(link) << "\n";
    for (const CLink* link : web.GetDownloadExclusions()) out << "exclusion " << DescribeLink(link) << "\n";
    for (const CSite* site : web.GetSites()) {
        // The start site and the tree node are written as yes or no answers, since their addresses
        // differ after a reload. The node counts as present only if it points back at this site.
        out << "site start=" << (site == web.GetStartSite()) << " link " << DescribeLink(site->GetStartLink())
            << " startpage=" << Id(site->GetStartPage()) << " robots=" << Id(site->GetRobotsTxtPage())
            << " blocked=" << site->IsBlocked() << " lastid=" << site->GetLastPageId()
            << " node=" << (site->GetTreeNode() && site->GetTreeNode()->GetSite() == site) << "\n";
        for (const CLink* link : site->GetBlockedLinks()) out << " pattern " << DescribeLink(link) << "\n";
        for (const CPage* page : site->GetPages()) out << DescribePage(page);
        // The robots.txt page is kept apart from GetPages(), so the loop above does not reach it.
        if (site->GetRobotsTxtPage()) out << "robots " << DescribePage(site->GetRobotsTxtPage());
    }
    return out.str();
}

// Fills the web with distinct values, saves it, clears it and loads it again. The descriptions
// must match, and a second save must equal the first byte for byte, which also covers stored data
// the description leaves out.
TEST_F(WebArchiveTest, TheWholeWebComesBackAndSavesIdentically) {
    CRule* ruleA = AddRule("ZenTestRuleA");
    CRule* ruleB = AddRule("ZenTestRuleB");
    // A count other than zero, so that after the live count is reset to 0 below, a 5 can come only
    // from the document.
    ruleA->SetCount(5);

    CWeb& web = g_theWeb;
    web.SetCrawlKind(kCrawlNormal);
    web.SetTraverseScope(kScopeFolder);
    web.SetDepthLimit(5);
    web.SetStartTime(132000000000000000LL);
    web.SetEndTime(132000000600000000LL);
    // The web keeps links handed over this way, so the test does not delete them.
    web.AddBlockedLink(new CLink(nullptr, "http://h.test/cgi-bin/*", kLinkPattern));
    web.AddDownloadExclusion(new CLink(nullptr, "*.zip", kLinkPattern));

    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* s = m_builder.AddStartPage(site);
    CPage* robots = AddRobotsTxtPage(g_theWeb, site);
    // The URL holds the full pattern while the alias holds the path by itself; giving them
    // different texts shows whether reading mixes them up.
    auto* disallow = new CLink(nullptr, "http://h.test/private*", kLinkPattern);
    disallow->m_alias.Assign("/private");
    auto* allow = new CLink(nullptr, "http://h.test/private/open*", kLinkAllowPattern);
    allow->m_alias.Assign("/private/open");
    site->AddBlockedLink(disallow);
    site->AddBlockedLink(allow);
    CPage* a = m_builder.AddPage(s, "http://h.test/a/");
    CPage* ab = m_builder.AddPage(s, "http://h.test/a/b.html");
    // A second link to a page that s already links to, so ab has more than one link in. Its alias
    // differs from the URL in letter case alone.
    CLink* again = m_builder.AddLink(a, ab);
    again->m_location = MakeLocationKey(12, 3);
    again->m_alias.Assign("http://h.test/a/B.html");
    CPage* img = m_builder.AddPage(s, "http://h.test/img.png", kLinkImage);
    CPage* query = m_builder.AddPage(s, "http://h.test/p?x=1");
    CPage* refused = m_builder.AddPage(s, "http://h.test/refused.html");
    CPage* other = m_builder.AddPage(s, "http://o.test/");
    // Another host must have opened a site of its own; otherwise the document would not cover
    // links between sites.
    ASSERT_NE(other->GetSite(), site);
    ASSERT_EQ(web.GetSites().size(), 2u);

    int n = 0;
    // Numbered titles, from "Title 1" to "Title 8", make swapped pages visible. The common status
    // comes first, because the lines after the loop override it for some pages.
    for (CPage* page : {s, robots, a, ab, img, query, refused, other}) {
        const std::string title = "Title " + std::to_string(++n);
        page->SetTitleText(title.c_str());
        page->SetShortTitleText(("T" + std::to_string(n)).c_str());
        page->Headers().SetStatus(200, "OK");
        // Reading clears this flag, so a page saved with it set would have different flags in the
        // two descriptions.
        page->SetFlags(CPage::kFlagTempResources, false);  // as the map writer does
    }
    query->Headers().SetStatus(404, nullptr);
    refused->Headers().SetStatus(kPageStatusBlocked, nullptr);
    refused->GetOwnLink()->m_locality = kLocalityRobotsBlocked;
    ab->Headers().SetStatus(301, "Moved");
    ab->Headers().SetLocation("http://h.test/a/c.html");
    ab->SetFlags(CPage::kFlagRecollect, true);
    img->SetExpectedMimeType("image/*");
    s->Headers().AddCookie("a=1; Path=/");
    s->Headers().AddCookie("b=2");
    s->Headers().SetHeader(MakeUtf("X-Server"), MakeUtf("zen"));
    s->Headers().SetHeader(MakeUtf("Content-Language"), MakeUtf("en"));
    s->Headers().SetCharset(MakeUtf("utf-8"), kCharsetPriorityHttp);
    s->Headers().SetMimeType("text/html");
    s->Headers().SetLastModified(131000000000000000LL);
    s->SetMeta("description", "The start");
    s->SetMeta("keywords", "a, b");
    s->SetNotes(MakeUtf("Check the footer"));
    s->SetImportedData(MakeUtf("<row owner='me'/>"));
    s->SetSummaryText("Welcome");
    // Eight different bytes, so a hash read back in the wrong byte order changes the description.
    s->SetContentHash(0x1122334455667788ULL);
    s->SetTextHash(0x99);
    a->SetContentHash(42);
    CChange change;
    change.SetValue(-7);
    change.SetText("title changed");
    s->GetChanges().push_back(change);

    // The two issues cover different ways to hold places: this one has a referrer, bare locations
    // and a text, the other a map of data keyed by location.
    CIssue first;
    first.SetRule(ruleA);
    first.SetReferrer(s->GetOwnLink());
    first.AddLocation(MakeLocationKey(1, 1));
    first.AddLocation(MakeLocationKey(4, 9, true));
    first.AddText(MakeUtf("argument"));
    CIssue second;
    second.SetRule(ruleB);
    CLocDataMap data;
    data[MakeLocationKey(7, 2)] = CLocData(MakeUtf("here"));
    second.AddLocations(data);
    // The issues are stored by value, so they are added once they are complete.
    a->GetIssues().push_back(first);
    a->GetIssues().push_back(second);

    ruleA->ResetRange();
    ASSERT_GE(ruleA->GetRangeCount(), 1u);
    // The slot holds a plain pointer to a page, which the document has to turn into a reference to
    // the page read back.
    ruleA->SetRangeItem(1, ab);

    web.SetSiteTree(new CTreeWebStruct(&web));
    web.SetSitePrefs(new CPrefs("http://h.test/", false));

    // Taken before the clear, since the objects it walks are gone afterwards.
    const std::string before = DescribeWeb();
    // The pointer ab does not outlive the clear, so the id is what finds the page again.
    const std::int32_t abId = ab->GetPageId();
    const fs::path firstFile = PathOf("first.qzrk");
    SaveRoot(firstFile, &web);

    web.Clear();
    // Wipes the live count and slots, so the values checked after the load must come from the
    // stored rules.
    ruleA->SetCount(0);
    ruleA->ResetRange();
    ASSERT_TRUE(web.GetSites().empty());

    LoadWeb(firstFile);
    EXPECT_EQ(DescribeWeb(), before);

    // The stored rules are merged: issues point at the live rules, a stored
    // result slot names the page read back, the stored count is the live one.
    ASSERT_EQ(web.GetSites().size(), 2u);
    CSite* readSite = web.GetStartSite();
    ASSERT_EQ(readSite, web.GetSites().front());
    // Pages keep the order in which they were added: s is at 0, a at 1 and ab at 2.
    CPage* readA = readSite->GetPages()[1];
    ASSERT_EQ(readA->GetIssues().size(), 2u);
    EXPECT_EQ(readA->GetIssues()[0].GetRule(), ruleA);
    EXPECT_EQ(readA->GetIssues()[1].GetRule(), ruleB);
    EXPECT_EQ(g_theRuleSet.FindRule("ZenTestRuleA"), ruleA);
    EXPECT_EQ(ruleA->GetCount(), 5);
    ASSERT_NE(ruleA->GetRangeItem(1), nullptr);
    // The id lookup and the position in the site must both lead to the object in the slot, so a
    // second copy of the page would show.
    EXPECT_EQ(ruleA->GetRangeItem(1), web.FindPageById(abId));
    EXPECT_EQ(ruleA->GetRangeItem(1), readSite->GetPages()[2]);
    ASSERT_NE(web.GetSitePrefs(), nullptr);

    // Every page is found by its address, and no file is in this process's folder.
    web.ForEachPage([&](CPage* page) {
        // A separate link with the same URL text, so a match has to come from the address and not
        // from the identity of the link object.
        CLink probe(nullptr, page->GetOwnLink()->GetUrlText(), kLinkHyperlink);
        EXPECT_EQ(web.FindPageByLink(&probe), page) << page->GetOwnLink()->GetUrlText();
        EXPECT_FALSE(page->TestFlags(CPage::kFlagTempResources));
    });

    const fs::path secondFile = PathOf("second.qzrk");
    SaveRoot(secondFile, &web);
    // Compares inside EXPECT_TRUE, so a failure prints the message and not two binary documents.
    EXPECT_TRUE(ReadBytes(firstFile) == ReadBytes(secondFile)) << "a saved document differs when saved again";
}

// The counterpart of merging: when the live set has no rule with the stored id, the set must adopt
// the stored one and keep it after the web is cleared.
TEST_F(WebArchiveTest, AStoredRuleTheLiveSetLacksJoinsItAndStays) {
    CRule* kept = AddRule("ZenTestRuleC");
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* s = m_builder.AddStartPage(site);
    CIssue issue;
    issue.SetRule(kept);
    issue.AddLocation(MakeLocationKey(1, 1));
    s->GetIssues().push_back(issue);
    const fs::path file = PathOf("rules.qzrk");
    SaveRoot(file, &g_theWeb);

    // The web goes first, because its issue still points at the rule that DropRule deletes.
    g_theWeb.Clear();
    DropRule("ZenTestRuleC");
    ASSERT_EQ(g_theRuleSet.FindRule("ZenTestRuleC"), nullptr);
    LoadWeb(file);
    CRule* adopted = g_theRuleSet.FindRule("ZenTestRuleC");
    ASSERT_NE(adopted, nullptr);
    ASSERT_EQ(g_theWeb.GetStartSite()->GetStartPage()->GetIssues().size(), 1u);
    EXPECT_EQ(g_theWeb.GetStartSite()->GetStartPage()->GetIssues()[0].GetRule(), adopted);
    // The adopted rule now belongs to the set, so clearing the web must leave it alone; TearDown
    // deletes it.
    g_theWeb.Clear();
    EXPECT_EQ(g_theRuleSet.FindRule("ZenTestRuleC"), adopted);
}

// The records name the same link, page and site in several owning places. Reading must leave each
// object with one owner, or the clear at the end would delete it more than once.
TEST_F(WebArchiveTest, AnObjectNamedByTwoOwnersIsKeptOnce) {
    CLink start(nullptr, "http://h.test/", kLinkHyperlink);
    CPage page(nullptr, start);
    CRecordWriter site(CSite::kClassId, 6, [&](CObjOStream& s) {
        s.WriteObject(nullptr).WriteObject(&start).WriteObject(&page);
        // The page is already named as the start page and now stands twice in the page list; the
        // last reference of the record names it once more. The start link is likewise repeated in
        // the blocked list.
        s.WriteInt(2).WriteObject(&page).WriteObject(&page);
        s.WriteInt(2).WriteObject(&start).WriteObject(&start);
        s.WriteByte(static_cast<unsigned char>(0)).WriteObject(nullptr).WriteLong(1).WriteObject(&page);
    });
    CRecordWriter web(CWeb::kClassId, 6, [&](CObjOStream& s) {
        // The same site fills both entries of the list and is also the start site.
        s.WriteInt(2).WriteObject(&site).WriteObject(&site);
        s.WriteLong(1).WriteByte(static_cast<unsigned char>(4)).WriteByte(static_cast<unsigned char>(0));
        s.WriteObject(&site).WriteObject(nullptr).WriteInt(0).WriteObject(nullptr).WriteObject(nullptr);
        s.WriteInt64(0).WriteInt64(0).WriteInt(0);
    });
    const fs::path path = PathOf("shared.qzrk");
    SaveRoot(path, &web);
    LoadWeb(path);
    // Two entries for one site leave one. The same rule keeps one of the two page entries, and
    // leaves the robots page null and the blocked list empty, because their objects already have
    // an owner.
    ASSERT_EQ(g_theWeb.GetSites().size(), 1u);
    CSite* read = g_theWeb.GetSites().front();
    EXPECT_EQ(read->GetPageCount(), 1);
    EXPECT_EQ(read->GetRobotsTxtPage(), nullptr);
    EXPECT_TRUE(read->GetBlockedLinks().empty());
    EXPECT_EQ(read->GetStartPage(), read->GetPages().front());
    // Every object goes exactly once.
    g_theWeb.Clear();
    EXPECT_TRUE(g_theWeb.GetSites().empty());
}

// A rule outlives the web, so its result slots would point at deleted pages if clearing did not
// empty them.
TEST_F(WebArchiveTest, ResultSlotsAreEmptiedWithTheirWeb) {
    CRule* rule = AddRule("ZenTestRuleA");
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* page = m_builder.AddStartPage(site);
    rule->ResetRange();
    rule->SetRangeItem(1, page);
    g_theWeb.Clear();
    EXPECT_EQ(rule->GetRangeItem(1), nullptr);
    EXPECT_EQ(g_theRuleSet.FindRule("ZenTestRuleA"), rule);
}

// ---- Older records -----------------------------------------------------------------------

TEST_F(WebArchiveTest, VersionOnePagesStoreAStatusIndex) {
    // Each index maps to a status; 9 and 1 both give 404, so the mapping cannot be reversed.
    const struct {
        std::int16_t index;
        int status;
    } cases[] = {{3, kPageStatusHtmlError}, {9, 404}, {1, 404}, {2, kPageStatusTimedOut}};
    for (const auto& c : cases) {
        OldPage fields;
        fields.version = 1;
        fields.status = c.index;
        // Version 1 records have no status text field, so the short title is what ends up as the
        // status text.
        fields.shortTitle = "From the short title";
        std::unique_ptr<CPage> page = RoundTripOldPage(fields);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetStatus(), c.status) << c.index;
        EXPECT_EQ(Text(page->Headers().GetStatusText()), "From the short title") << c.index;
        EXPECT_EQ(Text(page->GetTitle()), "Title");
    }
}

// A stored 1 must read as not following and a stored 0 as following.
TEST_F(WebArchiveTest, BeforeVersionEightTheFollowByteWasInverted) {
    for (unsigned char stored : {1, 0}) {
        OldPage fields;
        fields.version = 7;
        fields.follow = stored;
        fields.pageId = 31;
        std::unique_ptr<CPage> page = RoundTripOldPage(fields);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->TestFlags(CPage::kFlagFollowLinks), stored == 0);
        // Version 7 has no tree parent byte, so the flag takes its value from the same inverted
        // follow byte.
        EXPECT_EQ(page->TestFlags(CPage::kFlagTreeParent), stored == 0);
        EXPECT_EQ(page->GetPageId(), 31);
        EXPECT_EQ(Text(page->Headers().GetStatusText()), "OK");
        EXPECT_EQ(page->Headers().GetLastModified(), 111);
    }
}

// A version 6 record holds no page id. Reading takes the next one from the start site of the
// global web and advances that counter, so the web must have a start site although the page read
// does not belong to it.
TEST_F(WebArchiveTest, BeforeVersionSevenIdsComeFromTheStartSiteCounter) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* s = m_builder.AddStartPage(site);
    m_builder.AddPage(s, "http://h.test/a.html");
    // Read before the round trip, which moves the counter.
    const long counter = site->GetLastPageId();
    OldPage fields;
    fields.version = 6;
    std::unique_ptr<CPage> page = RoundTripOldPage(fields);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetPageId(), counter + 1);
    EXPECT_EQ(site->GetLastPageId(), counter + 1);
}

// The record gives two answers, 200 with "OK" in the page's fields and 301 with "Moved" in the
// headers body; the headers must win. The summary lies before that body, so it also shows that the
// reader starts the body at the right place.
TEST_F(WebArchiveTest, VersionEightCarriesItsHeadersInPlace) {
    OldPage fields;
    fields.version = 8;
    std::unique_ptr<CPage> page = RoundTripOldPage(fields);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetStatus(), 301);
    EXPECT_EQ(Text(page->Headers().GetMimeType()), "text/css");
    EXPECT_EQ(Text(page->Headers().GetStatusText()), "Moved");
    EXPECT_EQ(Text(page->GetSummaryText()), "summary");
}

// Saves a current page and changes the header's build alone, so the difference between the two
// runs comes from the build number. The limit lies between 414 and 415.
TEST_F(WebArchiveTest, OldBuildsSetTheExpandedFlagAndReadingDropsTheTemporaryFolderFlag) {
    CLink link(nullptr, "http://h.test/x.html", kLinkHyperlink);
    for (std::int32_t build : {414, 415}) {
        CPage written(nullptr, link);
        // Stored as clear, so a set flag after the load must have been added by reading.
        written.SetFlags(CPage::kFlagExpanded, false);
        written.SetFlags(CPage::kFlagTempResources, true);
        written.SetPageId(9);
        const fs::path path = PathOf("flags.qzrk");
        SaveRoot(path, &written);
        // Must follow SaveRoot, since saving writes the whole document, header included.
        SetBuildNumber(path, build);
        std::unique_ptr<CPage> page(dynamic_cast<CPage*>(LoadRoot(path)));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->TestFlags(CPage::kFlagExpanded), build == 414) << build;
        EXPECT_FALSE(page->TestFlags(CPage::kFlagTempResources)) << build;
        // Masks out the two flags that reading may change; the others have to come back exactly as
        // written.
        EXPECT_EQ(page->GetFlags() & ~(CPage::kFlagExpanded | CPage::kFlagTempResources),
                  written.GetFlags() & ~(CPage::kFlagExpanded | CPage::kFlagTempResources));
        EXPECT_EQ(page->GetPageId(), 9);
        // The link must point at the new page, not at the one that was written.
        EXPECT_EQ(page->GetOwnLink()->GetTargetPage(), page.get());
    }
}

// The record claims 2 links and holds 1. The reader must stop at the value that is not a link and
// continue from that same place, without failing the document.
TEST_F(WebArchiveTest, BuildsThatWroteShortLinkCollectionsStopAtTheFirstNonLink) {
    CLink in(nullptr, "http://h.test/from.html", kLinkHyperlink);
    OldPage fields;
    fields.claimedLinksIn = 2;
    fields.linksIn = {&in};
    fields.pageId = 77;
    std::unique_ptr<CPage> page = RoundTripOldPage(fields, 600);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->GetLinksIn().size(), 1u);
    EXPECT_EQ(Text(page->GetLinksIn()[0]->GetUrl()), "http://h.test/from.html");
    EXPECT_EQ(page->GetLinksIn()[0]->GetTargetPage(), page.get());
    // The id and the notes lie behind the short list; either would be wrong if the reader had
    // consumed part of the next field while looking for the second link.
    EXPECT_EQ(page->GetPageId(), 77);
    EXPECT_EQ(Text(page->GetNotes()), "notes");
    // No web is involved here and the link has no from page, so the test frees it itself.
    delete page->GetLinksIn()[0];
}

TEST_F(WebArchiveTest, OldSitesAreBlockedOnlyWithoutPages) {
    CLink start(nullptr, "http://h.test/", kLinkHyperlink);
    CLink pageLink(nullptr, "http://h.test/", kLinkHyperlink);
    CPage page(nullptr, pageLink);
    // Version 1 has no blocked byte, so neither of its sites is blocked. Version 2 stores a 1 both
    // times, and only the site without pages may honour it.
    const struct {
        std::int16_t version;
        bool withPage;
        bool blocked;
    } cases[] = {{1, false, false}, {1, true, false}, {2, true, false}, {2, false, true}};
    for (const auto& c : cases) {
        CRecordWriter writer(CSite::kClassId, c.version, [&](CObjOStream& s) {
            s.WriteObject(nullptr).WriteObject(&start).WriteObject(c.withPage ? &page : nullptr);
            s.WriteInt(c.withPage ? 1 : 0);
            if (c.withPage) s.WriteObject(&page);
            s.WriteInt(0);
            if (c.version >= 2) s.WriteByte(static_cast<unsigned char>(1));
        });
        const fs::path path = PathOf("site.qzrk");
        SaveRoot(path, &writer);
        std::unique_ptr<CSite> site(dynamic_cast<CSite*>(LoadRoot(path)));
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(site->IsBlocked(), c.blocked) << c.version << c.withPage;
        // A read site compares URLs with their case until its start page is
        // visited again.
        EXPECT_FALSE(site->IgnoresUrlCase());
        ASSERT_NE(site->GetStartLink(), nullptr);
        EXPECT_EQ(Text(site->GetStartLink()->GetUrl()), "http://h.test/");
        EXPECT_EQ(site->GetPageCount(), c.withPage ? 1 : 0);
        // These old records contain no id counter, so it starts at 0 even for the site that has a
        // page.
        EXPECT_EQ(site->GetLastPageId(), 0);
    }
}

// The patterns, exclusions and times are set beforehand, because a version 1 record lacks them:
// reading has to clear the old values and not just skip the fields.
TEST_F(WebArchiveTest, VersionOneWebHasNoPatternsTimesOrExclusions) {
    g_theWeb.AddBlockedLink(new CLink(nullptr, "http://x.test/*", kLinkPattern));
    g_theWeb.AddDownloadExclusion(new CLink(nullptr, "*.zip", kLinkPattern));
    g_theWeb.SetStartTime(5);
    g_theWeb.SetEndTime(6);
    CRecordWriter writer(CWeb::kClassId, 1, [](CObjOStream& s) {
        // An empty site list, then depth 3, kind 1 and scope 2, which are the values expected
        // below.
        s.WriteInt(0).WriteLong(3).WriteByte(static_cast<unsigned char>(1)).WriteByte(static_cast<unsigned char>(2));
        s.WriteObject(nullptr).WriteObject(nullptr);
    });
    const fs::path path = PathOf("web1.qzrk");
    SaveRoot(path, &writer);
    LoadWeb(path);
    EXPECT_TRUE(g_theWeb.GetSites().empty());
    EXPECT_EQ(g_theWeb.GetDepthLimit(), 3);
    EXPECT_EQ(g_theWeb.GetCrawlKind(), 1);
    EXPECT_EQ(g_theWeb.GetTraverseScope(), 2);
    EXPECT_TRUE(g_theWeb.GetBlockedLinks().empty());
    EXPECT_TRUE(g_theWeb.GetDownloadExclusions().empty());
    EXPECT_EQ(g_theWeb.GetStartTime(), 0);
    EXPECT_EQ(g_theWeb.GetEndTime(), 0);
    EXPECT_NE(g_theWeb.GetSitePrefs(), nullptr);
}

// The record names a link where the web belongs. Reading must not take that object for a web, and
// the node has to end up with the global one.
TEST_F(WebArchiveTest, TheWebNodeOfAVersionTwoDocumentIsTheGlobalWeb) {
    CLink stranger(nullptr, "http://h.test/", kLinkHyperlink);
    CRecordWriter writer(CTreeWebStruct::kClassId, 1, [&stranger](CObjOStream& s) { s.WriteObject(&stranger); });
    const fs::path path = PathOf("tree.qzrk");
    SaveRoot(path, &writer);
    std::vector<CPersistentObj*> created;
    CPersistentObj* root = LoadRoot(path, &created);
    auto* node = dynamic_cast<CTreeWebStruct*>(root);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetWeb(), &g_theWeb);
    // Nothing owns the node or the stray link, so the test deletes everything the stream made. The
    // root is in that list and must not be deleted a second time.
    for (CPersistentObj* object : created) delete object;
}

// ---- Damaged documents -------------------------------------------------------------------

// Objects a damaged document lists but nothing of the web refers to are freed
// by the open, so that none outlives it unowned.
TEST_F(WebArchiveTest, ObjectsNoPartOfTheWebOwnsAreFreedByTheOpen) {
    // Two strays of different classes and one pattern that the web does own, so the test can tell
    // freeing the unowned objects from freeing everything.
    CLink stray(nullptr, "http://stray.test/", kLinkHyperlink);
    CLocDataMap strayData;
    CLink blocked(nullptr, "http://h.test/*", kLinkPattern);
    CRecordWriter web(CWeb::kClassId, 6, [&](CObjOStream& s) {
        s.WriteInt(0).WriteLong(1).WriteByte(static_cast<unsigned char>(4)).WriteByte(static_cast<unsigned char>(0));
        s.WriteObject(nullptr).WriteObject(nullptr).WriteInt(1).WriteObject(&blocked);
        s.WriteObject(nullptr).WriteObject(nullptr);
        s.WriteInt64(0).WriteInt64(0).WriteInt(0);
        // Past the record's end: listed in the table, read by nobody.
        s.WriteObject(&stray).WriteObject(&strayData);
    });
    const fs::path path = PathOf("stray.qzrk");
    SaveRoot(path, &web);

    // Uses the stream directly instead of LoadWeb, because the list of created objects is needed
    // after Close.
    CObjIStream stream(kFileType, kCreator);
    stream.Open(path.wstring().c_str(), nullptr);
    stream.ReadObject(&g_theWeb);
    stream.Close();
    ASSERT_EQ(g_theWeb.GetBlockedLinks().size(), 1u);
    const CLink* kept = g_theWeb.GetBlockedLinks().front();
    // What the stream made and did not free is the web's.
    for (CPersistentObj* object : stream.GetCreatedObjects()) {
        // The casts inspect the objects themselves, so the list may contain only live ones after
        // Close; freed objects have to be taken out of it.
        if (dynamic_cast<CLink*>(object)) {
            EXPECT_EQ(object, kept);
        }
        EXPECT_EQ(dynamic_cast<CLocDataMap*>(object), nullptr);
    }
    // Comes after the loop, which still reads the link that this deletes.
    g_theWeb.Clear();
}

// A tree reference that names a record of another class refuses the
// document instead of leaving that record unowned.
TEST_F(WebArchiveTest, ATreeReferenceToAnotherClassRefusesTheDocument) {
    // An ordinary archive object of a class that cannot stand in a tree, so the reference itself
    // is valid and just its class is wrong.
    CPageHeaders headers;
    CRecordWriter node(CTreePageStruct::kClassId, 1, [&](CObjOStream& s) {
        s.WriteObject(nullptr);
        for (int i = 0; i < 4; ++i) s.WriteObject(nullptr);
        s.WriteObject(&headers);  // where the parent belongs
        for (int i = 0; i < 3; ++i) s.WriteObject(nullptr);
    });
    const fs::path path = PathOf("tree-ref.qzrk");
    SaveRoot(path, &node);
    CObjIStream stream(kFileType, kCreator);
    long code = 0;
    // Either call may throw, so both are inside the try; a code still 0 afterwards means the
    // document was accepted.
    try {
        stream.Open(path.wstring().c_str(), nullptr);
        stream.ReadObject();
    } catch (long thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, kArchiveCorrupt);
    // Frees what the stream still lists after the failure. When Open itself fails it has already
    // freed its records, and the loop finds nothing.
    for (CPersistentObj* object : stream.GetCreatedObjects()) delete object;
}

}  // namespace
