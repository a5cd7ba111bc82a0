// robots.txt of one origin (scheme, host and port): the outcome of fetching it
// by status, the generated front end that reads it line by line, the group
// selection for our own agents, and the rules in force, both as the pattern
// links a site stores and as a matcher that answers "is this URL blocked".
#pragma once

#include <cstddef>
#include <deque>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Fetch/RobotsMatcher.h"
#include "Foundation/EngineTypes.h"

// Several flex C++ scanners live in the engine. Each one declares its own
// class from FlexLexer.h under its own name, once per translation unit; the
// generated scanner defines the guard itself because flex has already
// included the header by the time this one is read.
#ifndef ZEN_REP_FLEX_LEXER_DECLARED
#define ZEN_REP_FLEX_LEXER_DECLARED
#undef yyFlexLexer
#define yyFlexLexer RepFlexLexer
#include <FlexLexer.h>
#undef yyFlexLexer
#endif

class CLink;

// Token codes shared by the scanner and the grammar (the grammar declares the
// same numbers). 0 is the end of input.
namespace RepToken {
enum : int {
    END_OF_INPUT = 0,
    USER_AGENT = 258,
    ALLOW = 259,
    DISALLOW = 260,
    SITEMAP = 261,
    OTHER_FIELD = 262,  // any other "name:" record
    VALUE = 263,        // a record's value
    EOL = 264,          // the end of a record's line
    JUNK = 265,         // the start of a line that is no record
};
}  // namespace RepToken

// A place in the file: 1-based line and column (columns count bytes).
struct CRepPosition {
    long line = 1;
    long column = 1;
};

// Where a token (or a grammar symbol) begins and the place just after it.
struct CRepLocation {
    CRepPosition begin;
    CRepPosition end;
};

class CRepScanner : public RepFlexLexer {
public:
    explicit CRepScanner(std::istream* input);
    ~CRepScanner() override;
    CRepScanner(const CRepScanner&) = delete;
    CRepScanner& operator=(const CRepScanner&) = delete;

    // The interface's own token function is not used; the parser calls Lex.
    using RepFlexLexer::yylex;
    // Sets *value (a zero-terminated text that stays valid until the scanner
    // is destroyed; null for tokens without one) and *location; returns a
    // RepToken code, 0 at the end of input.
    int Lex(const char** value, CRepLocation* location);

protected:
    // Fatal scanner conditions are thrown as their message text (const char*).
    void LexerError(const char* message) override;
    // Nothing a robots.txt holds is ever echoed anywhere.
    void LexerOutput(const char* buffer, int size) override;

private:
    const char* Keep(const char* bytes, std::size_t length);
    // Location bookkeeping for the text just matched.
    void Step(const char* bytes, std::size_t length, CRepLocation* location);

    long m_line = 1;
    long m_column = 1;
    std::deque<std::string> m_texts;
};

// The operations the grammar's actions call.
class CRepParserDriver {
public:
    virtual ~CRepParserDriver() = default;

    virtual int Lex(const char** value, CRepLocation* location) = 0;
    virtual void Parse() = 0;
    // A group ends: before a User-agent line that follows rules, and at the end.
    virtual void EndGroup() = 0;
    // Whether a User-agent value names this crawler (or is "*").
    virtual bool IsOwnAgent(const char* agent) const = 0;
    virtual void AddUserAgent(bool ours, const char* agent) = 0;
    virtual void AddAllow(const char* path) = 0;
    virtual void AddDisallow(const char* path) = 0;
    virtual void AddSitemap(const char* url) = 0;
    virtual void Error(const CRepLocation& location, const char* message) = 0;
};

class CRepCompiler : public CRepParserDriver {
public:
    // Verdicts of the path maps.
    enum : int { kVerdictAllow = 0, kVerdictDisallow = 1 };
    // Selected and current kinds.
    enum : int { kKindNone = 0, kKindStar = 1, kKindOwn = 2, kKindOther = 3 };

    // root: "scheme://host[:port]" the file belongs to (no trailing slash);
    // startUrl: named in error lines; agents: the product names that address
    // this crawler, compared in any case ("*" always does).
    CRepCompiler(const NarrowString& root, const NarrowString& startUrl, std::istream& input,
                 std::vector<NarrowString> agents = DefaultAgents());
    ~CRepCompiler() override;
    CRepCompiler(const CRepCompiler&) = delete;
    CRepCompiler& operator=(const CRepCompiler&) = delete;

    // "quorvane" and "zentrope".
    static std::vector<NarrowString> DefaultAgents();

    int Lex(const char** value, CRepLocation* location) override;
    // Reads the whole input, then turns the selected rules into pattern links.
    void Parse() override;
    void EndGroup() override;
    bool IsOwnAgent(const char* agent) const override;
    void AddUserAgent(bool ours, const char* agent) override;
    void AddAllow(const char* path) override;
    void AddDisallow(const char* path) override;
    // Only http and https URLs are taken; the last one counts.
    void AddSitemap(const char* url) override;
    void Error(const CRepLocation& location, const char* message) override;

    // Logs each selected rule and makes its pattern link (kind 7 disallow, 15
    // allow; alias the path as written; URL from MakePattern), in map order.
    void BlockLinks(const std::map<NarrowString, int>& paths);
    // Root + path as written; a final '$' is dropped, a path without '*' gets
    // one appended.
    NarrowString MakePattern(const char* path) const;

    int GetSelectedKind() const { return m_selectedKind; }
    const std::map<NarrowString, int>& GetSelectedPaths() const { return m_selectedPaths; }
    const NarrowString& GetSitemap() const { return m_sitemap; }
    // The links BlockLinks made; the caller takes them.
    std::vector<std::unique_ptr<CLink>> TakePatternLinks();

private:
    static void MergePaths(std::map<NarrowString, int>& into, const std::map<NarrowString, int>& from);

    CRepScanner m_scanner;
    NarrowString m_root;
    NarrowString m_startUrl;
    std::vector<NarrowString> m_agents;
    int m_selectedKind = kKindNone;
    std::map<NarrowString, int> m_selectedPaths;
    int m_currentKind = kKindNone;
    std::map<NarrowString, int> m_currentPaths;
    NarrowString m_sitemap;
    std::vector<std::unique_ptr<CLink>> m_patternLinks;
};

class CRobotsTxt {
public:
    // Only this much of a file is read (at least 500 KiB is owed).
    static constexpr std::size_t kParseLimit = 512 * 1024;

    // root: "scheme://host[:port]" of the origin; startUrl: named in error lines.
    CRobotsTxt(const NarrowString& root, const NarrowString& startUrl,
               std::vector<NarrowString> agents = CRepCompiler::DefaultAgents());
    virtual ~CRobotsTxt();
    CRobotsTxt(const CRobotsTxt&) = delete;
    CRobotsTxt& operator=(const CRobotsTxt&) = delete;

    // root + "/robots.txt".
    static NarrowString MakeRobotsUrl(const NarrowString& root);

    // The outcome of fetching the file: 2xx parses the downloaded copy; 500-599,
    // 900-904, 907 and 1000 (unreachable) block the whole origin; anything
    // else (4xx, redirects left over, 905) gives no rule, 401 and 403 with a
    // log line.
    void Process(int status, const WideString& localFile);
    // Reads the first kParseLimit bytes of the copy and compiles them.
    void Parse(const WideString& localFile);
    // Compiles file content; beyond kParseLimit only whole lines are read.
    void ParseBytes(std::string_view content);

    RobotsVerdict Match(const char* url, const RobotsRule** winner = nullptr) const;
    bool IsBlocked(const char* url) const { return m_matcher.IsBlocked(url); }
    const CRobotsMatcher& GetMatcher() const { return m_matcher; }
    const NarrowString& GetRoot() const { return m_root; }
    const NarrowString& GetSitemap() const { return m_sitemap; }

    // The rules in force as the pattern links a site stores; the matcher keeps
    // its rules when the caller takes the links.
    const std::vector<std::unique_ptr<CLink>>& GetPatternLinks() const { return m_patternLinks; }
    std::vector<std::unique_ptr<CLink>> TakePatternLinks();

private:
    void BlockEntireSite(int status);

    NarrowString m_root;
    NarrowString m_startUrl;
    std::vector<NarrowString> m_agents;
    NarrowString m_sitemap;
    CRobotsMatcher m_matcher;
    std::vector<std::unique_ptr<CLink>> m_patternLinks;
};
