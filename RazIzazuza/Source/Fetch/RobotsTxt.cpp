/*
 * Turns the outcome of fetching one origin's robots.txt into rules in force. Process picks by
 * status: a good copy goes through Parse and ParseBytes, an unreachable file becomes one rule over
 * the whole origin. ParseBytes runs a CRepCompiler, whose generated parser pulls tokens through
 * Lex and calls back with agents, paths and group ends; the compiler collects the current group
 * and, at each EndGroup, folds it into the selected one. The selected paths come back twice, as
 * rules for the matcher and as pattern links for the site, so both must describe the same set.
 */
#include "Fetch/RobotsTxt.h"

#include <cstdio>
#include <sstream>

#include "Crawl/Link.h"
#include "Crawl/PageHeaders.h"
#include "Fetch/RobotsParser.hh"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/FileHandle.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

// Folds only ASCII letters, so the result does not depend on the locale. Both texts must end
// together: "quor" does not equal "quorvane".
bool EqualsNoCase(const char* a, const NarrowString& b) {
    std::size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return a[i] == '\0' && i == b.size();
}

}  // namespace

// ---- CRepCompiler -------------------------------------------------------------------

CRepCompiler::CRepCompiler(const NarrowString& root, const NarrowString& startUrl, std::istream& input,
                           std::vector<NarrowString> agents)
    : m_scanner(&input), m_root(root), m_startUrl(startUrl), m_agents(std::move(agents)) {}

// Defined here because the header only forward-declares CLink, and destroying the owned links
// needs the complete type.
CRepCompiler::~CRepCompiler() = default;

std::vector<NarrowString> CRepCompiler::DefaultAgents() {
    return {"quorvane", "zentrope"};
}

int CRepCompiler::Lex(const char** value, CRepLocation* location) {
    return m_scanner.Lex(value, location);
}

// The scanner throws its fatal conditions as plain text. Groups already closed by EndGroup stay
// selected after such an error and still become links; the group being read when it was thrown is
// not added.
void CRepCompiler::Parse() {
    yy::CRepParser parser(*this);
    try {
        parser.parse();
    } catch (const char* message) {
        g_theLog.Log(kLogInfo, "CRepCompiler::Parse caught error %hs\n", message);
    }
    if (m_selectedKind == kKindStar || m_selectedKind == kKindOwn) BlockLinks(m_selectedPaths);
}

void CRepCompiler::MergePaths(std::map<NarrowString, int>& into, const std::map<NarrowString, int>& from) {
    for (const auto& [path, verdict] : from) {
        auto [entry, added] = into.emplace(path, verdict);
        // An allow wins an identical path across groups as it does within one.
        if (!added && verdict == kVerdictAllow) entry->second = kVerdictAllow;
    }
}

// Own groups beat '*' groups wherever they stand in the file. The first own group replaces
// selected '*' paths, later own groups merge, and a '*' group after an own one is ignored. With
// "/a" under '*' and "/b" under "quorvane", only "/b" is selected. An own group without paths
// still wins and leaves no rules at all.
void CRepCompiler::EndGroup() {
    if (m_currentKind == kKindStar && m_selectedKind != kKindOwn) {
        if (m_selectedKind == kKindStar) {
            MergePaths(m_selectedPaths, m_currentPaths);
        } else {
            m_selectedKind = kKindStar;
            m_selectedPaths = m_currentPaths;
        }
    } else if (m_currentKind == kKindOwn) {
        if (m_selectedKind == kKindOwn) {
            MergePaths(m_selectedPaths, m_currentPaths);
        } else {
            m_selectedKind = kKindOwn;
            m_selectedPaths = m_currentPaths;
        }
    }
    // AddUserAgent builds on the current kind and the Add calls on the current paths, so both must
    // be reset or the next group would inherit this one's.
    m_currentPaths.clear();
    m_currentKind = kKindNone;
}

bool CRepCompiler::IsOwnAgent(const char* agent) const {
    if (!agent) return false;
    if (agent[0] == '*' && agent[1] == '\0') return true;
    for (const NarrowString& name : m_agents)
        if (EqualsNoCase(agent, name)) return true;
    return false;
}

// Several User-agent lines can head one group, so the kind only ever rises: '*' followed by
// "quorvane" gives kKindOwn, and so does the reverse order. A foreign name never lowers a kind
// already set. The agent text is read only when ours is true, so it must not be null then.
void CRepCompiler::AddUserAgent(bool ours, const char* agent) {
    if (ours) {
        m_currentKind = (agent[0] != '*' || m_currentKind == kKindOwn) ? kKindOwn : kKindStar;
    } else if (m_currentKind == kKindNone) {
        m_currentKind = kKindOther;
    }
}

void CRepCompiler::AddAllow(const char* path) {
    if (!path || !*path) return;
    // Assignment overwrites an earlier disallow of the same path, while AddDisallow's emplace
    // leaves an earlier allow alone; together allow wins in either order.
    m_currentPaths[path] = kVerdictAllow;
}

// An empty value adds nothing, so a group holding only an empty "Disallow:" blocks nothing.
void CRepCompiler::AddDisallow(const char* path) {
    if (!path || !*path) return;
    m_currentPaths.emplace(path, kVerdictDisallow);
}

void CRepCompiler::AddSitemap(const char* url) {
    if (!url || !*url) return;
    // A path is taken relative to the site's address. Only a web address: the
    // rule pass must never be pointed at a local file.
    CUrlParser parsed(url, m_startUrl.empty() ? nullptr : m_startUrl.c_str());
    if (!parsed.IsUsable()) return;
    const NarrowString scheme = UtfAsString(parsed.m_scheme);
    if (scheme != "http" && scheme != "https") return;
    m_sitemap = UtfAsString(parsed.m_href);
    if (CRule* rule = g_theRuleSet.FindRule("SeoSitemapOrg")) rule->m_runTarget = parsed.m_href;
}

void CRepCompiler::Error(const CRepLocation& location, const char* message) {
    g_theLog.Log(kLogError, "ROBOTS.TXT %hs (%hs) at line %ld\n", message, m_startUrl.c_str(), location.begin.line);
}

NarrowString CRepCompiler::MakePattern(const char* path) const {
    NarrowString pattern = m_root;
    pattern += path;
    if (!pattern.empty() && pattern.back() == '$')
        pattern.pop_back();
    else if (pattern.find('*') == NarrowString::npos)
        pattern += '*';
    return pattern;
}

void CRepCompiler::BlockLinks(const std::map<NarrowString, int>& paths) {
    for (const auto& [path, verdict] : paths) {
        const NarrowString pattern = MakePattern(path.c_str());
        std::unique_ptr<CLink> link;
        if (verdict == kVerdictDisallow) {
            if (path == "/" || path == "/*")
                g_theLog.Log(kLogInfo, "CRepCompiler::BlockLinks: path %hs blocks entire site for our agent\n", path.c_str());
            else
                g_theLog.Log(kLogInfo, "CRepCompiler::BlockLinks: path %hs blocked for our agent\n", path.c_str());
            link = std::make_unique<CLink>(nullptr, pattern.c_str(), kLinkPattern);
        } else {
            g_theLog.Log(kLogInfo, "CRepCompiler::BlockLinks: path %hs allowed for our agent\n", path.c_str());
            link = std::make_unique<CLink>(nullptr, pattern.c_str(), kLinkAllowPattern);
        }
        // MakePattern may drop a '$' or add a '*', so the alias is what preserves the rule
        // exactly; CRobotsMatcher::AddPatternLink reads the rule from there.
        link->m_alias.Assign(path.c_str());
        m_patternLinks.push_back(std::move(link));
    }
}

std::vector<std::unique_ptr<CLink>> CRepCompiler::TakePatternLinks() {
    return std::move(m_patternLinks);
}

// ---- CRobotsTxt ---------------------------------------------------------------------

CRobotsTxt::CRobotsTxt(const NarrowString& root, const NarrowString& startUrl, std::vector<NarrowString> agents)
    : m_root(root), m_startUrl(startUrl), m_agents(std::move(agents)) {}

CRobotsTxt::~CRobotsTxt() = default;

NarrowString CRobotsTxt::MakeRobotsUrl(const NarrowString& root) {
    return root + "/robots.txt";
}

void CRobotsTxt::Process(int status, const WideString& localFile) {
    // Results of an earlier fetch go first, since the parsing below only adds rules and links, and
    // the statuses without a branch must end with none.
    m_matcher.Clear();
    m_patternLinks.clear();
    m_sitemap.clear();
    if (status >= 200 && status <= 299) {
        Parse(localFile);
    } else if ((status >= 500 && status <= 599) || (status >= 900 && status <= 904) || status == kPageStatusIncomplete ||
               status == 1000) {
        BlockEntireSite(status);
    } else if (status == 401 || status == 403) {
        g_theLog.Log(kLogInfo, "CRobotsTxt::Process: robots.txt returned status=%d\n", status);
    }
}

void CRobotsTxt::BlockEntireSite(int status) {
    // Server or network trouble leaves the file undefined: nothing may be
    // crawled until it can be read.
    g_theLog.Log(kLogInfo, "CRobotsTxt::Process: robots.txt unreachable status=%d, blocking entire site\n", status);
    const NarrowString pattern = m_root + "/*";
    auto link = std::make_unique<CLink>(nullptr, pattern.c_str(), kLinkPattern);
    link->m_alias.Assign("/");
    m_patternLinks.push_back(std::move(link));
    // The rule "/" matches the start of every path, and it equals the link's alias, so matcher and
    // link agree.
    m_matcher.AddRule(m_root, "/", false);
}

void CRobotsTxt::Parse(const WideString& localFile) {
    const NarrowString url = MakeRobotsUrl(m_root);
    try {
        g_theLog.Log(kLogInfo, "\nCRobotsTxt::Parse %hs (%hs)\n", url.c_str(), url.c_str());
        const NarrowString path = WideToUtf8(localFile);
        CFileHandle file(std::fopen(path.c_str(), "rb"));
        // A copy that cannot be opened leaves the origin without rules, unlike an unreachable
        // status.
        if (!file.IsOpen()) return;
        // One byte past the limit tells whether the file was cut.
        NarrowString content(kParseLimit + 1, '\0');
        const std::size_t count = std::fread(content.data(), 1, content.size(), file.Get());
        // Without this the unread rest of the buffer would reach the scanner as zero bytes.
        content.resize(count);
        file.fclose();
        ParseBytes(content);
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CRobotsTxt::Parse caught unexpected error\n");
        // The error is thrown as a pointer and this handler owns it.
        delete error;
    }
}

// Adds to the matcher and the links without clearing them; Process does that beforehand. The
// sitemap is replaced.
void CRobotsTxt::ParseBytes(std::string_view content) {
    if (content.size() > kParseLimit) {
        // A line cut at the limit could turn into a different rule: keep only
        // whole lines.
        content = content.substr(0, kParseLimit);
        // If the last line end within the 524288 bytes is at offset 524200, 524201 bytes are kept;
        // if there is none, nothing is read.
        const std::size_t lineEnd = content.find_last_of("\r\n");
        content = lineEnd == std::string_view::npos ? std::string_view() : content.substr(0, lineEnd + 1);
    }
    // The scanner keeps a pointer to this stream, so it must be declared before the compiler and
    // outlive it.
    std::istringstream input{NarrowString(content)};
    CRepCompiler compiler(m_root, m_startUrl, input, m_agents);
    compiler.Parse();
    m_sitemap = compiler.GetSitemap();
    for (const auto& [path, verdict] : compiler.GetSelectedPaths())
        m_matcher.AddRule(m_root, path, verdict == CRepCompiler::kVerdictAllow);
    for (auto& link : compiler.TakePatternLinks()) m_patternLinks.push_back(std::move(link));
}

RobotsVerdict CRobotsTxt::Match(const char* url, const RobotsRule** winner) const {
    return m_matcher.Match(url, winner);
}

std::vector<std::unique_ptr<CLink>> CRobotsTxt::TakePatternLinks() {
    return std::move(m_patternLinks);
}
