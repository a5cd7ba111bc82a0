// robots.txt rule matching: a rule matches a URL's path and query from its
// first byte, '*' matches any run of bytes, '$' as the rule's last character
// ties the match to the end. Rule and URL are normalised the same way first,
// so "/ツ", "/%e3%83%84" and "/%E3%83%84" are one rule, and "%2A"/"%24" in a
// rule stand for a literal '*'/'$' in the URL.
//
// Only rules of the URL's own scheme, host and port apply; the longest
// normalised rule that matches decides, and allow wins a tie.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "Foundation/EngineTypes.h"

class CLink;

// The rule side: '*' stays a wildcard and a final '$' the end anchor; any other
// '$' becomes "%24". Bytes outside printable ASCII (and the few ASCII bytes a
// URL never carries raw) are percent-encoded, escapes get upper-case hex, and
// escapes of unreserved characters are decoded.
NarrowString NormalizeRobotsRule(std::string_view rule);

// The URL side (path and query, no fragment): as for a rule, and a literal
// '*' or '$' becomes "%2A" or "%24".
NarrowString NormalizeRobotsPath(std::string_view pathAndQuery);

// Whether a normalised rule matches a normalised path from the path's first
// byte. Time is bounded by rule length times path length; no recursion.
bool RobotsRuleMatches(std::string_view rule, std::string_view path);

// The origin ("scheme://host", plus ":port" when it is not the scheme's
// default) and the path and query of a URL. False when the URL does not parse
// or has no host.
bool SplitRobotsUrl(const char* url, NarrowString& root, NarrowString& pathAndQuery);

// The origin a root text or a pattern URL begins with, in the form
// SplitRobotsUrl gives; empty when none can be read.
NarrowString RobotsRootOf(const char* text);

enum class RobotsVerdict {
    kNoRule = 0,      // no rule of the URL's origin matches
    kAllowed = 1,     // the deciding rule is an allow rule
    kDisallowed = 2,  // the deciding rule is a disallow rule
};

struct RobotsRule {
    NarrowString m_root;        // origin the rule belongs to
    NarrowString m_written;     // the path as written in robots.txt
    NarrowString m_normalized;  // NormalizeRobotsRule of m_written
    bool m_allow = false;
};

class CRobotsMatcher {
public:
    // Empty rules never match and are not kept.
    void AddRule(const NarrowString& root, const NarrowString& written, bool allow);
    // A pattern link as a site stores it: kind 7 disallows, kind 15 allows,
    // the alias is the rule as written and the URL begins with its origin.
    // Without an alias, the rest of the URL after the origin is the rule.
    // Other kinds are not rules and are skipped; answers whether it was kept.
    bool AddPatternLink(const CLink& link);
    void Clear() { m_rules.clear(); }
    bool IsEmpty() const { return m_rules.empty(); }
    const std::vector<RobotsRule>& GetRules() const { return m_rules; }

    // winner, when not null, receives the deciding rule (null for kNoRule).
    // "/robots.txt" itself is always allowed.
    RobotsVerdict Match(const char* url, const RobotsRule** winner = nullptr) const;
    bool IsBlocked(const char* url) const { return Match(url) == RobotsVerdict::kDisallowed; }

    // One-off verdict over a site's pattern-link list (see AddPatternLink).
    static RobotsVerdict MatchPatternLinks(const std::vector<CLink*>& links, const char* url);

private:
    std::vector<RobotsRule> m_rules;
};
