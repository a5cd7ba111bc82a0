// The built program with the bundled rules against a loopback server that logs
// every request: each page is checked once, each address requested once, each
// link found once, and nothing is requested that the page or the rules do not
// ask for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CmdTestEnv.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/ObjStream.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Rule.h"
#include "Reports/SiteMap.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using testsupport::ProgramResult;

namespace {

// Runs the built program against pages served from the test process, then judges it by the
// server's request log, the console lines and the results document. A test serves its pages first,
// calls Run, and calls ReadResults before it uses FindPage, because that is what fills the global
// g_theWeb with the finished crawl. Checks on requests alone need no results document. The
// environment is prepared during static initialisation, before any test starts; the comma
// expression gives that call a value to initialise the constant with.
[[maybe_unused]] const bool g_env = (testsupport::UsePrivateEnvironment("cmd-crawl-once"), true);
// Initialised after g_env, since objects of one source file are initialised in the order of their
// definition.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

const std::string kProgram = ZEN_CMD_PROGRAM;

std::string Html(const std::string& title, const std::string& head, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title + "</title>" + head +
           "</head>\n<body>\n" + body + "</body></html>\n";
}

class CrawlOnceTest : public ::testing::Test {
protected:
    // The copy replaces a rule-set file that the environment may already hold under this name;
    // without overwrite_existing copy_file would throw.
    void SetUp() override {
        // The bundled rules, as the program ships them.
        fs::copy_file(fs::path(ZEN_RESOURCES_DIR) / "Rules/current.ruleset", m_env.File("res/Rules/current.ruleset"),
                      fs::copy_options::overwrite_existing);
        m_server.Serve("/robots.txt", loopback::Reply::Text("text/plain", "User-agent: *\nDisallow: /private/\n"));
    }

    void Page(const std::string& path, const std::string& html) {
        m_server.Serve(path, loopback::Reply::Text("text/html; charset=utf-8", html));
    }

    // The default settings switch the delay between pages off. A test that passes its own settings
    // replaces them completely, so it has to repeat pageDelay.
    ProgramResult Run(const std::string& prefs = "<prefs><pageDelay>0</pageDelay></prefs>") {
        const std::string settings = m_env.File("settings.xml");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program reads it.
        std::ofstream(settings) << prefs;
        const std::string config = "<Site><ProcessURL>" + m_server.HttpUrl("/index.html") +
                                   "</ProcessURL><ReportOutputPath>" + m_env.File("out/") +
                                   "</ReportOutputPath><SettingsFile>" + settings + "</SettingsFile></Site>";
        ProgramResult run = m_env.Run({kProgram, m_env.WriteConfig(config)});
        // Both 0 and 4 are accepted. Any other code marks the test as failed, but the run is still
        // returned and the test goes on.
        EXPECT_EQ(run.exitCode == 0 || run.exitCode == 4, true) << run.output;
        return run;
    }

    // The results document read back into the web.
    void ReadResults() {
        CObjIStream stream(MakeClassId("RIRU"), MakeClassId("Site"));
        stream.Open(fs::path(m_env.File("out/report.qzrk")).wstring().c_str(), nullptr);
        // m_map owns the object that was read for the rest of the test. The pages are reached
        // through g_theWeb and not through this pointer.
        m_map.reset(stream.ReadObject());
        stream.Close();
        // An ASSERT in a helper leaves just the helper, so the calling test continues after a
        // failure here.
        ASSERT_NE(dynamic_cast<CSiteMap*>(m_map.get()), nullptr);
    }

    // Compares complete addresses, port included, and returns null when no page matches. The
    // pointer belongs to the web and must not be deleted.
    CPage* FindPage(const std::string& path) const {
        CPage* found = nullptr;
        const std::string url = m_server.HttpUrl(path);
        g_theWeb.ForEachPage([&](CPage* page) {
            if (page && page->GetOwnLink() && url == page->GetOwnLink()->GetUrlText()) found = page;
        });
        return found;
    }

    // The locations of the page's issues of one rule, all issues together.
    static std::vector<LocationKey> Locations(const CPage* page, const std::string& ruleId) {
        std::vector<LocationKey> all;
        // A page that was not found gives an empty list instead of a crash.
        if (!page) return all;
        for (const CIssue& issue : page->GetIssues()) {
            // An issue may have no rule, so that is tested before the rule's id is read.
            if (!issue.GetRule() || issue.GetRule()->m_ruleId != ruleId) continue;
            for (LocationKey key : issue.GetLocations()) all.push_back(key);
        }
        return all;
    }

    // How often the console reported a visit of the page.
    std::size_t Visits(const ProgramResult& run, const std::string& path) const {
        std::size_t count = 0;
        for (const std::string& line : LinesStartingWith(run, "<status percent='")) {
            // The closing quote is part of the search text, so an address that merely begins with
            // this one, such as the same page with a fragment, is not counted.
            if (line.find("url='" + m_server.HttpUrl(path) + "'") != std::string::npos) ++count;
        }
        return count;
    }

    std::map<std::string, int> RequestsByTarget() const {
        std::map<std::string, int> counts;
        // Keyed by the target alone without the method, so a HEAD and a GET of one address count
        // as two requests.
        for (const loopback::LoggedRequest& request : m_server.Requests()) ++counts[request.m_target];
        return counts;
    }

    loopback::CLoopbackServer m_server;
    CCmdEnv m_env;
    // Declared last and therefore destroyed first, while the environment and the server still
    // exist.
    std::unique_ptr<CPersistentObj> m_map;
};

// Builds the settings that put all seven classes in one state; the tests here use 2 for off and 0
// for on. The view-source test edits the returned text in place, so the order of the attributes
// and the quotes around them matter to it.
std::string AllClasses(int state) {
    std::string classes;
    for (const char* name : {"ACC", "BUG", "ERR", "LEG", "SEO", "USE", "W3C"}) {
        classes += "<class name='" + std::string(name) + "' state='" + std::to_string(state) + "'/>";
    }
    return "<classes>" + classes + "</classes>";
}

TEST_F(CrawlOnceTest, FragmentLinksToACheckedPageNeitherVisitNorFetchItAgain) {
    std::string index = "<p><a href=\"/t.html\">Target</a></p>\n";
    // The index names the target first, then fifty pages that each link to it twice, with and
    // without a fragment. Treating a fragment link as a new page would show up as extra visits or
    // requests.
    for (int i = 1; i <= 50; ++i) {
        const std::string name = "/p" + std::to_string(i) + ".html";
        index += "<p><a href=\"" + name + "\">Page " + std::to_string(i) + "</a></p>\n";
        std::string body = "<p><a href=\"/t.html#here\">Here</a> <a href=\"/t.html\">Top</a></p>\n";
        // Page 7 alone gets a fragment that the target lacks. Page 8, with good links only, is the
        // comparison below.
        if (i == 7) body += "<p><a href=\"/t.html#nowhere\">Nowhere</a></p>\n";
        Page(name, Html("Page " + std::to_string(i), "", body));
    }
    Page("/index.html", Html("Index", "", index));
    Page("/t.html", Html("Target", "", "<h2 id=\"here\">Here</h2>\n<p>Text.</p>\n"));

    const ProgramResult run = Run();
    EXPECT_EQ(Visits(run, "/t.html"), 1u) << run.output;
    EXPECT_EQ(m_server.RequestsFor("/t.html").size(), 1u);
    // The console never counts more pages checked than found.
    const std::regex counts("Links Found: (\\d+)  Checked: (\\d+)");
    for (const std::string& line : LinesStartingWith(run, "<status percent='")) {
        std::smatch match;
        // Status lines without the two counts are skipped. Group 1 is the number found, group 2
        // the number checked.
        if (!std::regex_search(line, match, counts)) continue;
        EXPECT_LE(std::stol(match[2]), std::stol(match[1])) << line;
    }

    // The fragments that came after the target's check are still looked up.
    ReadResults();
    EXPECT_EQ(Locations(FindPage("/p7.html"), "ErrBrokenAnchor").size(), 1u);
    EXPECT_TRUE(Locations(FindPage("/p8.html"), "ErrBrokenAnchor").empty());
}

TEST_F(CrawlOnceTest, BrokenAnchorLinkIsOneLocationAtTheElement) {
    Page("/index.html", Html("Index", "<meta name=\"description\" content=\"Index\">",
                             "<p>Text <a class=\"x\" href=\"/gone.html\">gone</a></p>\n"));
    Run();
    ReadResults();
    const std::vector<LocationKey> locations = Locations(FindPage("/index.html"), "ErrBrokenLink");
    ASSERT_EQ(locations.size(), 1u);
    // Line 4, where "<a" begins (column 9), not its href attribute.
    EXPECT_EQ(static_cast<std::uint64_t>(locations[0]) & 0xFFFFFFFF, 4u);
    EXPECT_EQ(static_cast<std::uint64_t>(locations[0]) >> 32, 9u);
    std::size_t links = 0;
    for (const CLink* link : FindPage("/index.html")->GetLinksOut()) {
        if (link && std::string(link->GetUrlText()) == m_server.HttpUrl("/gone.html")) ++links;
    }
    // The link must be recorded once, not a second time for its attribute.
    EXPECT_EQ(links, 1u);
}

TEST_F(CrawlOnceTest, NofollowPageNamesNothingThatIsRequested) {
    Page("/index.html", Html("Index", "", "<p><a href=\"/nf.html\">No follow</a></p>\n"));
    Page("/nf.html", Html("No follow",
                          "<meta name=\"robots\" content=\"noindex, nofollow\">"
                          "<link rel=\"stylesheet\" href=\"/nf.css\"><link rel=\"icon\" href=\"/nf-icon.png\">",
                          "<p><a href=\"/nf-a.html\">a</a> <img src=\"/nf.png\" alt=\"i\"> "
                          "<iframe src=\"/nf-frame.html\"></iframe></p>\n"));
    Run();
    // Shows that the page itself was reached; otherwise the empty request lists below would prove
    // nothing.
    EXPECT_EQ(m_server.RequestsFor("/nf.html").size(), 1u);
    for (const char* path : {"/nf-a.html", "/nf.png", "/nf-icon.png", "/nf-frame.html"}) {
        EXPECT_TRUE(m_server.RequestsFor(path).empty()) << path;
    }
    // Its own style sheet is rendering, not a followed link: loaded once.
    EXPECT_EQ(m_server.RequestsFor("/nf.css").size(), 1u);
}

// Every way a page names another, through each parser a page can go to
// (HTML5, HTML 4 and XHTML served as XML) and the rules' own link finding:
// without "nofollow" each path that the crawl follows is requested once,
// with it none is, but for the page's own style sheets, which its rendering
// loads.
TEST_F(CrawlOnceTest, NofollowHoldsOnEveryLinkFindingPathOfEveryParser) {
    const std::string body =
        "<p><a href=\"/n/a.html\">a</a> <img src=\"/n/img.png\" alt=\"i\" usemap=\"#m\"></p>"
        "<map name=\"m\"><area href=\"/n/area.html\" alt=\"x\" shape=\"rect\" coords=\"0,0,1,1\"/></map>"
        "<p><iframe src=\"/n/frame.html\" title=\"f\"></iframe> <object data=\"/n/object.html\" "
        "type=\"text/html\">o</object></p><p style=\"background: url(/n/inline.png)\">s</p>"
        "<script src=\"/n/script.js\"></script>";
    const std::string head =
        "<link rel=\"canonical\" href=\"/n/canon.html\"/><link rel=\"stylesheet\" href=\"/n/style.css\"/>"
        "<link rel=\"icon\" href=\"/n/icon.png\"/><style>@import url(/n/import.css); body { background: "
        "url(/n/bg.png) }</style>";
    // Has to match the paths in body and head: seven come from the body, five from the head. A
    // path added there but not here would go unchecked.
    const char* const targets[] = {"/n/a.html",      "/n/img.png",   "/n/area.html", "/n/frame.html",
                                   "/n/object.html", "/n/inline.png", "/n/script.js", "/n/canon.html",
                                   "/n/style.css",   "/n/icon.png",   "/n/import.css", "/n/bg.png"};
    // The page is cut in two so that the robots meta lands right after the title, ahead of every
    // link in the head and the body.
    const struct {
        const char* name;
        const char* contentType;
        std::string before;  // up to where the robots meta goes
        std::string after;
    } forms[] = {
        {"HTML5", "text/html; charset=utf-8", "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>t</title>",
         head + "</head>\n<body>\n" + body + "</body></html>\n"},
        {"HTML 4.01", "text/html; charset=utf-8",
         "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">\n"
         "<html lang=\"en\"><head><title>t</title>",
         head + "</head>\n<body>\n" + body + "</body></html>\n"},
        {"XHTML", "application/xhtml+xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "lang=\"en\"><head><title>t</title>",
         head + "</head>\n<body>\n" + body + "</body></html>\n"},
    };
    for (const auto& form : forms) {
        std::size_t followed = 0;
        // The followed pass has to come first: it records how many paths this parser really finds,
        // which is checked after both passes.
        for (const bool nofollow : {false, true}) {
            SCOPED_TRACE(std::string(form.name) + (nofollow ? " nofollow" : " followed"));
            // All six runs use the same server, so the log is emptied to count the requests of
            // this run alone.
            m_server.ResetLog();
            Page("/index.html", Html("Index", "", "<p><a href=\"/nf.html\">page</a></p>\n"));
            m_server.Serve("/nf.html", loopback::Reply::Text(form.contentType,
                                                             form.before +
                                                                 (nofollow ? "<meta name=\"robots\" content=\"nofollow\"/>"
                                                                           : "") +
                                                                 form.after));
            // Every target is served as a small HTML page, even those ending in .png or .css,
            // because only the requests matter here.
            for (const char* path : targets) Page(path, Html("T", "", "<p>t</p>\n"));
            Run();
            EXPECT_EQ(m_server.RequestsFor("/nf.html").size(), 1u);
            std::size_t requested = 0;
            for (const char* path : targets) {
                const std::size_t count = m_server.RequestsFor(path).size();
                const bool sheet = std::string(path).ends_with(".css");
                // The limit is 0 for a nofollow page's paths except its style sheets, and 1
                // otherwise. It is an upper limit, so a path that one parser does not find passes
                // here and is caught by the total below.
                EXPECT_LE(count, nofollow && !sheet ? 0u : 1u) << path;
                requested += count;
            }
            if (!nofollow) followed = requested;
        }
        // Most paths are real in every parser: the nofollow rows above are
        // not empty by accident.
        EXPECT_GE(followed, 9u) << form.name;
    }
}

TEST_F(CrawlOnceTest, EscapesThatDifferInCaseAreOneAddress) {
    // The same address in three spellings: lower-case escapes, upper-case escapes and the raw
    // UTF-8 bytes.
    Page("/index.html", Html("Index", "",
                             "<p><a href=\"/caf%c3%a9.html\">one</a> <a href=\"/caf%C3%A9.html\">two</a> "
                             "<a href=\"/caf\xC3\xA9.html\">three</a></p>\n"));
    Page("/caf\xC3\xA9.html", Html("Cafe", "", "<p>Cafe.</p>\n"));
    Run();
    std::size_t requests = 0;
    for (const loopback::LoggedRequest& request : m_server.Requests()) {
        // Compared with the unescaped path, so a request counts whichever spelling it was sent in.
        if (request.m_path == "/caf\xC3\xA9.html") ++requests;
    }
    EXPECT_EQ(requests, 1u);
}

TEST_F(CrawlOnceTest, EveryClassOffAsksForNoSitemap) {
    Page("/index.html", Html("Index", "", "<p><a href=\"/a.html\">A</a></p>\n"));
    Page("/a.html", Html("A", "", "<p>A.</p>\n"));
    Run("<prefs>" + AllClasses(2) + "<pageDelay>0</pageDelay></prefs>");
    // The crawl still follows links with every class off; just the sitemap request falls away.
    EXPECT_EQ(m_server.RequestsFor("/a.html").size(), 1u);
    EXPECT_TRUE(m_server.RequestsFor("/sitemap.xml").empty());
}

TEST_F(CrawlOnceTest, EveryAddressIsRequestedOnceAndTheResultsRequestNothing) {
    Page("/index.html", Html("Index", "",
                             "<p><a href=\"/a.html\">A</a> <a href=\"/away.html\">Away</a> "
                             "<a href=\"/private/x.html\">Private</a></p>\n"));
    Page("/a.html", Html("A", "", "<p><a href=\"/gone.html\">Gone</a> <a href=\"/index.html\">Home</a></p>\n"));
    // Redirects to the same server under another host name, so the request for the target lands in
    // the same log although its address is on a different host.
    m_server.Serve("/away.html", loopback::Reply::Redirect(m_server.HttpUrl("/there.html", "localhost"), 301));
    Page("/there.html", Html("There", "", "<p>There.</p>\n"));

    const ProgramResult run = Run();
    // The results phase begins with the first console line after the crawl's
    // last progress count.
    std::size_t last = 0;
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        // Each match overwrites the one before, leaving the index of the final progress count.
        // Index 0 can stand for "none found" below, because the first console line is the opening
        // scan tag.
        if (run.lines[i].text.find(">Links Found: ") != std::string::npos) last = i;
    }
    ASSERT_GT(last, 0u) << run.output;
    ASSERT_LT(last + 1, run.lines.size());
    // The line after the final count marks the end of the crawl. Console lines and requests are
    // both stamped on the steady clock, so the two times can be compared directly.
    const std::chrono::steady_clock::time_point generating = run.lines[last + 1].arrival;
    for (const loopback::LoggedRequest& request : m_server.Requests()) {
        EXPECT_LT(request.m_arrival, generating) << request.m_method << " " << request.m_target;
    }
    for (const auto& [target, count] : RequestsByTarget()) EXPECT_EQ(count, 1) << target;
    // The count of one per target would also hold if the redirect had not been followed, so its
    // destination is checked by name.
    EXPECT_EQ(RequestsByTarget().count("/there.html"), 1u);
}

// The report links the view-source pages of pages with issues only; those are
// the ones written, and every one it links exists.
TEST_F(CrawlOnceTest, ViewSourcePagesAreWrittenForThePagesTheReportLinks) {
    Page("/index.html", Html("Index", "", "<p><a href=\"/a.html\">A</a> <a href=\"/gone.html\">Gone</a></p>\n"));
    Page("/a.html", Html("A", "", "<p>A.</p>\n"));
    // Only the broken-link class on: the index has an issue, a.html none.
    std::string classes = AllClasses(2);
    // The searched text is 15 characters long, the length replaced here. If AllClasses wrote its
    // attributes differently, find would return npos and replace would throw.
    classes.replace(classes.find("'ERR' state='2'"), 15, "'ERR' state='0'");
    Run("<prefs>" + classes + "<pageDelay>0</pageDelay></prefs>");
    ReadResults();
    const CPage* index = FindPage("/index.html");
    const CPage* clean = FindPage("/a.html");
    ASSERT_NE(index, nullptr);
    ASSERT_NE(clean, nullptr);
    // The test needs one page with issues and one without; if the rules changed that, the file
    // checks below would lose their meaning.
    ASSERT_FALSE(index->GetIssues().empty());
    ASSERT_TRUE(clean->GetIssues().empty());
    const fs::path res = m_env.File("out/report/res");
    // The file is named after the page's id, so page 3 would have res/3.view.htm.
    EXPECT_TRUE(fs::exists(res / (std::to_string(index->GetPageId()) + ".view.htm")));
    EXPECT_FALSE(fs::exists(res / (std::to_string(clean->GetPageId()) + ".view.htm")));

    // Group 1 is the path relative to the report folder, which is how it is joined to that folder
    // below.
    const std::regex link("href=\"(res/[0-9]+\\.(view|dom)\\.htm)");
    std::size_t links = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_env.File("out/report"))) {
        if (entry.path().extension() != ".htm") continue;
        std::ifstream in(entry.path());
        // Kept in a named variable because the regex iterators refer to the text while the loop
        // runs.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
            ++links;
            EXPECT_TRUE(fs::exists(fs::path(m_env.File("out/report")) / (*it)[1].str())) << (*it)[1].str();
        }
    }
    // Without this the loop would also pass when the pattern matched no link at all.
    EXPECT_GT(links, 0u);
}

}  // namespace
