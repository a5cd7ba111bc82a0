/*
 * Decides which robots rule, if any, governs a URL. AddRule and AddPatternLink store rules with
 * their origin and a normalized text; Match splits a URL into origin and path, normalizes the path
 * in the same way and picks the longest matching rule of that origin. Normalizing both sides lets
 * RobotsRuleMatches compare plain bytes, with '*' and a final '$' as the only special characters
 * left in a rule.
 */
#include "Fetch/RobotsMatcher.h"

#include <cstring>

#include "Crawl/Link.h"
#include "Fetch/UrlParser.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsReserved(unsigned char c) {
    // strchr also finds the terminating zero of its list, so a zero byte must be ruled out first.
    return c != 0 && std::strchr(":/?#[]@!$&'()*+,;=", c) != nullptr;
}

void AppendEscape(NarrowString& out, unsigned char c) {
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
}

// Shared by both sides; urlSide decides what '*' and '$' are.
NarrowString Normalize(std::string_view text, bool urlSide) {
    NarrowString out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // "%7E" is 7 * 16 + 14 = 126, the unreserved '~', and is written plainly. "%2f"
            // becomes "%2F" and stays escaped, so it does not match a real '/'.
            const unsigned char decoded =
                static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            if (IsUnreserved(decoded))
                out += static_cast<char>(decoded);
            else
                AppendEscape(out, decoded);
            i += 2;
        } else if (c == '*') {
            // A '*' in a URL becomes "%2A", leaving the bare star as a wildcard in rules only. A
            // rule can still ask for a literal star by writing "%2A".
            if (urlSide)
                AppendEscape(out, c);
            else
                out += '*';
        } else if (c == '$') {
            // In a rule only the last character anchors.
            if (urlSide || i + 1 != text.size())
                AppendEscape(out, c);
            else
                out += '$';
        } else if (IsUnreserved(c) || IsReserved(c) || c == '%') {
            // A '%' that gets here does not start a valid escape and is kept as it is.
            out += static_cast<char>(c);
        } else {
            AppendEscape(out, c);
        }
    }
    return out;
}

NarrowString AsNarrow(const UtfString& text) {
    return NarrowString(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

NarrowString NormalizeRobotsRule(std::string_view rule) {
    return Normalize(rule, false);
}

NarrowString NormalizeRobotsPath(std::string_view pathAndQuery) {
    return Normalize(pathAndQuery, true);
}

// Expects both arguments normalized, since the comparison is byte by byte. Without '$' a rule
// matches as a prefix; with it, the match must reach the end of the path.
bool RobotsRuleMatches(std::string_view rule, std::string_view path) {
    const bool anchored = !rule.empty() && rule.back() == '$';
    if (anchored) rule.remove_suffix(1);

    if (rule.find('*') == std::string_view::npos) {
        if (anchored) return rule == path;
        return path.size() >= rule.size() && path.compare(0, rule.size(), rule) == 0;
    }

    // Greedy scan that, on a mismatch, lets the latest '*' swallow one more
    // byte and retries from there. Each retry advances that star's start, so
    // the work is bounded by rule length times path length.
    const std::size_t ruleLength = rule.size();
    const std::size_t pathLength = path.size();
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t star = std::string_view::npos;
    std::size_t mark = 0;
    for (;;) {
        if (j == ruleLength) {
            // Without '$' the rest of the path is free.
            if (!anchored || i == pathLength) return true;
        } else if (rule[j] == '*') {
            star = j++;
            mark = i;
            continue;
        } else if (i < pathLength && rule[j] == path[i]) {
            ++i;
            ++j;
            continue;
        }
        // Reached on a mismatch, or when an anchored rule is used up before the path. For "/a*c$"
        // and "/abcc" the star first takes nothing, then "b", which leaves the last "c" over, then
        // "bc", and the rule ends with the path. Without a star to extend, or once it has
        // swallowed the whole path, there is no match.
        if (star == std::string_view::npos || mark >= pathLength) return false;
        j = star + 1;
        i = ++mark;
    }
}

// Both outputs are cleared first, so they are empty whenever the answer is false. A fragment is
// not part of either output.
bool SplitRobotsUrl(const char* url, NarrowString& root, NarrowString& pathAndQuery) {
    root.clear();
    pathAndQuery.clear();
    if (!url || !*url) return false;
    CUrlParser parsed(url);
    if (!parsed.IsUsable() || !parsed.m_host || parsed.m_host->empty() || parsed.m_opaquePath) return false;
    root = AsNarrow(parsed.m_scheme);
    root += "://";
    root += AsNarrow(parsed.GetHost());
    pathAndQuery = AsNarrow(CUrlParser::GetPath(parsed));
    // A URL that is only an origin is matched as "/", so a rule for "/" covers it.
    if (pathAndQuery.empty()) pathAndQuery.push_back('/');
    pathAndQuery += AsNarrow(parsed.m_query);
    return true;
}

NarrowString RobotsRootOf(const char* text) {
    if (!text) return {};
    const char* separator = std::strstr(text, "://");
    if (!separator) return {};
    // A host never holds these, while a rule written straight after the root
    // may begin with any of them.
    const std::size_t end = (separator - text) + 3 + std::strcspn(separator + 3, "/?#*$@\\");
    // For "host*.gif" after the separator the cut leaves "host". The added '/' makes it a full URL
    // for SplitRobotsUrl, which spells the root just as Match will see it; the roots are compared
    // as plain strings.
    NarrowString candidate(text, end);
    candidate += '/';
    NarrowString root;
    NarrowString path;
    if (!SplitRobotsUrl(candidate.c_str(), root, path)) return {};
    return root;
}

void CRobotsMatcher::AddRule(const NarrowString& root, const NarrowString& written, bool allow) {
    // An empty rule would match every path as a prefix.
    if (written.empty()) return;
    RobotsRule rule;
    rule.m_root = RobotsRootOf(root.c_str());
    if (rule.m_root.empty()) return;
    rule.m_written = written;
    rule.m_normalized = NormalizeRobotsRule(written);
    rule.m_allow = allow;
    m_rules.push_back(std::move(rule));
}

bool CRobotsMatcher::AddPatternLink(const CLink& link) {
    const int kind = link.GetKind();
    if (kind != kLinkPattern && kind != kLinkAllowPattern) return false;
    const std::size_t before = m_rules.size();
    const char* url = link.GetUrlText();
    NarrowString written(link.GetAlias().c_str());
    if (written.empty() && url) {
        // A pattern made without its rule text: the rule is what follows the
        // origin in its URL.
        if (const char* separator = std::strstr(url, "://"))
            written = separator + 3 + std::strcspn(separator + 3, "/?#*$@\\");
    }
    AddRule(NarrowString(url ? url : ""), written, kind == kLinkAllowPattern);
    // AddRule may drop the rule without an answer, so growth of the list is what shows success.
    return m_rules.size() != before;
}

RobotsVerdict CRobotsMatcher::Match(const char* url, const RobotsRule** winner) const {
    // Cleared first so that every return without a match leaves null. A winner points into m_rules
    // and is valid only while the matcher lives and its rules are unchanged.
    if (winner) *winner = nullptr;
    if (m_rules.empty()) return RobotsVerdict::kNoRule;
    NarrowString root;
    NarrowString path;
    if (!SplitRobotsUrl(url, root, path)) return RobotsVerdict::kNoRule;
    // The rules file itself is exempt, so even a rule for "/" cannot forbid fetching it.
    if (path == "/robots.txt") return RobotsVerdict::kNoRule;
    const NarrowString normalized = NormalizeRobotsPath(path);

    const RobotsRule* best = nullptr;
    for (const RobotsRule& rule : m_rules) {
        if (rule.m_root != root) continue;
        // Lengths are those of the normalized rules. For "/a/b/c" an allow "/a/b" (4) beats a
        // disallow "/a" (2), whatever their order; between equals of the same kind the earlier one
        // stays.
        if (best) {
            // Only a longer rule, or an allow of the same length, can win.
            if (rule.m_normalized.size() < best->m_normalized.size()) continue;
            if (rule.m_normalized.size() == best->m_normalized.size() && (best->m_allow || !rule.m_allow))
                continue;
        }
        if (RobotsRuleMatches(rule.m_normalized, normalized)) best = &rule;
    }
    if (!best) return RobotsVerdict::kNoRule;
    if (winner) *winner = best;
    return best->m_allow ? RobotsVerdict::kAllowed : RobotsVerdict::kDisallowed;
}

// Builds a matcher for this one call. Its rules end with it, so only the verdict is returned and
// not the winning rule.
RobotsVerdict CRobotsMatcher::MatchPatternLinks(const std::vector<CLink*>& links, const char* url) {
    CRobotsMatcher matcher;
    for (const CLink* link : links)
        if (link) matcher.AddPatternLink(*link);
    return matcher.Match(url);
}
