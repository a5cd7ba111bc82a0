// STAND-IN page checker until page checking arrives: the CValidator members
// the crawl calls. Check reads an "html" page's local copy and records its
// a/area links and anchors; issues are filed by rule id; the other calls are
// recorded in the stand-in journal. The real class replaces this file (and
// its .cpp) whole.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/EngineTypes.h"

class CLink;
class CPage;

class CValidator {
public:
    CValidator();
    // recheck: the page was checked before and is checked again.
    explicit CValidator(bool recheck);
    virtual ~CValidator();
    CValidator(const CValidator&) = delete;
    CValidator& operator=(const CValidator&) = delete;

    // The kind name of this validator ("html" for the stand-in).
    virtual const char* GetKindName() const;

    // Reads the local copy of an "html" page: each a/area href becomes a
    // kind-1 link out with its line and column; name and id values go into
    // the anchor table.
    void Check(CPage* page);
    // Site-wide rules after the traverse (recorded only).
    void CheckGlobalRules(CPage* startPage, int scope);
    // The visit marks the validator as used by the current thread before a
    // form replay.
    void SetUsingThread() { m_thread = std::this_thread::get_id(); }
    std::thread::id GetUsingThread() const { return m_thread; }
    bool IsRecheck() const { return m_recheck; }

    // Space-normalised anchor name → the name as first written.
    void AddAnchor(const WideString& name);
    const std::map<WideString, WideString>& GetAnchors() const { return m_anchors; }

    // Files the issue of the rule on the page (location key line | column
    // << 32); a rule already on the page gains the location.
    static void AddPageIssue(const char* ruleId, CPage* page, std::uint64_t location, const char* extra, long value);
    // The rule's issue on the page the link belongs to, at the link's place.
    static void AddLinkIssue(const char* ruleId, CLink* link);
    // Merges a second visit's issues with the stored ones (recorded only).
    static void MergeIssues(CPage* page);
    // Rule state for a new crawl (recorded only).
    static void ResetRuleState(bool keep);
    // The rule ids filed on the page, in filing order (one entry per rule).
    static std::vector<std::string> GetIssueRuleIds(const CPage* page);

    // text/html, application/xhtml+xml → "html"; text/css → "css"; image/* →
    // "img"; anything else "unknown". Parameters after ';' are ignored.
    static const char* GetValidatorKind(const char* mimeType);
    static bool IsKnownMimeType(const char* mimeType);
    static std::string GetFileClass(const CPage* page);

    // Whether the page counts for statistics. Asks the predicate set below;
    // without one every page counts.
    static bool IsStatsPage(const CPage* page);
    // An empty function restores the default.
    static void SetStatsPagePredicate(std::function<bool(const CPage*)> predicate);

private:
    std::map<WideString, WideString> m_anchors;
    std::thread::id m_thread;
    bool m_recheck = false;
};
