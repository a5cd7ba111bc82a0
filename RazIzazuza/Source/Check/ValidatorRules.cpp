// Rules over the page DOM: one rule's evaluation with its gates and detail
// texts, the phase runs that turn hits into issues on the pages they concern,
// the issues element the derived rules read, and the statistics rules.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Escape.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Fetch/UrlParser.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "Reports/Benchmark.h"

namespace {

// XPath 1.0 compares strings by case and has no lower-case function, so translate folds the ASCII
// letters and the meta name matches in any case.
const char* const kSiteIgnoreXPath =
    "//meta[ translate( @name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
    "'abcdefghijklmnopqrstuvwxyz')='zentrope-ignorerule-site' ]/@content";
const char* const kPageIgnoreXPath =
    "//meta[ translate( @name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
    "'abcdefghijklmnopqrstuvwxyz')='zentrope-ignorerule-page' ]/@content | "
    "//qvx-rule[ qvx-selector/@class='zentrope-ignorerule-page' ]/qvx-content";

// The test for an empty id is needed because find returns 0 for an empty string, which would make
// such a rule match every ignore text.
bool Names(const NarrowString& ignoreText, const std::string& ruleId) {
    return !ignoreText.empty() && !ruleId.empty() && ignoreText.find(ruleId) != NarrowString::npos;
}

// The value is resolved against the page's own address, so a relative link counts as http or https
// when its page does. Without a page or own link there is no base.
bool IsHttpUrl(const UtfString& value, const CPage* page) {
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    const char* base = own ? own->GetUrlText() : nullptr;
    const CUrlParser parsed(reinterpret_cast<const char*>(value.c_str()), base, CUrlParser::UrlModePlain);
    if (!parsed.IsUsable() || parsed.m_href.empty()) return false;
    return parsed.m_scheme == MakeUtf("http") || parsed.m_scheme == MakeUtf("https");
}

}  // namespace

// ---- One rule -------------------------------------------------------------------------------

void CValidator::AddRuleResult(RuleResultMap& results, CPage* page, std::uint64_t location) {
    AddRuleResultText(results, page, location, UtfString());
}

void CValidator::AddRuleResultText(RuleResultMap& results, CPage* page, std::uint64_t location,
                                   const UtfString& text) {
    // Both lookups create what is missing, so a page enters the results with its first hit. A
    // second hit at the same location replaces the text of the first instead of adding an entry.
    CLocData& data = results[page][static_cast<LocationKey>(location)];
    data.SetText(text);
}

// Runs one range slot of one rule, with the cheap gates ahead of the XPath. Hits are added to
// `results`, which the caller keeps across slots, and the return value tells whether this call
// added one. An any-page rule returns false even on a match, since it only notes the page in its
// range slot.
bool CValidator::EvaluateRule(CRule* rule, RuleResultMap& results, int rangeIndex, int phase) {
    CPage* page = m_page;
    if (!page || !rule) return false;
    const int status = page->GetStatus();
    const bool failed = !IsGoodPageStatus(status);
    const CLink* own = page->GetOwnLink();
    // All-pages and any-page rules are left out on a failed page. An all-pages rule reports what
    // is absent, so an error body would set it off.
    if (failed && rule->m_want != kRuleWantPerPage && rule->m_want != kRuleWantTargetPage) return false;
    // A page reached through a kLinkRuleTarget link is judged by target-page rules alone, not by
    // the rules for ordinary pages.
    if (own && own->GetKind() == kLinkRuleTarget && rule->m_want != kRuleWantTargetPage) return false;
    if (rule->m_mimeMatch) {
        const char* expected = page->GetExpectedMimeType().c_str();
        // An empty expected type counts as a wildcard, which switches the comparison off.
        // Otherwise validator kinds are compared rather than MIME strings, so two types of the
        // same kind do not stop the rule.
        if (!*expected) expected = "*/*";
        if (std::strcmp(expected, "*/*") != 0) {
            const NarrowString expectedKind = GetValidatorKind(expected);
            const NarrowString actualKind = GetValidatorKind(page->Headers().GetMimeType().c_str());
            if (expectedKind != actualKind && expectedKind != "html" && !failed) return false;
        }
    }
    if (rule->GetState() != kRuleStateEnabled || rule->m_kind != phase) return false;

    const CPerfTimerScope timing(rule->m_timer);
    const WideString predicate = rule->FormatPredicate(rangeIndex);
    std::unique_ptr<CXmlNodeList> nodes;
    long count = 0;
    if (!predicate.empty()) {
        ++rule->m_evaluations;
        // A skipped query leaves count at 0, which the all-pages and target-page cases below read
        // as nothing found. The filter may therefore say no only when the predicate cannot match,
        // or those rules would report a false hit.
        if (MayMatchFilter(rule->m_filterCodes)) {
            nodes = std::make_unique<CXmlNodeList>(GetDocument(), predicate);
            count = nodes->GetCount();
        } else {
            ++rule->m_filterSkips;
        }
    }

    bool added = false;
    switch (rule->m_want) {
    case kRuleWantPerPage: {
        const bool referrerOwned = rule->m_owner == 1;
        // Owner 1 hits are filed on the referring page, whose list a recheck of this page does not
        // reset. Running them again would file the same hit twice.
        if (referrerOwned && IsRecheck()) break;
        for (long i = 0; i < count; ++i) {
            const CXmlElement element(nodes->GetItem(i));
            if (!element.IsElement()) continue;
            CPage* target = page;
            if (referrerOwned) {
                std::int64_t id = 0;
                // The owner of the hit is looked up in steps: the page named by the element's
                // referrer-pageid, then the page this one was reached from, then this page itself.
                CPage* byId = element.GetAttributeLong(L"referrer-pageid", id) ? g_theWeb.FindPageById(id) : nullptr;
                if (byId) {
                    target = byId;
                } else if (own && own->GetFromPage()) {
                    target = own->GetFromPage();
                }
            }
            if (!PassesPageGates(target)) continue;
            const std::uint64_t location = GetElementLocation(element, rule, false);
            // The rule's detail is expanded here against the matched element and stored with its
            // location. BuildIssueTexts works against the whole document instead.
            if (!rule->m_detail.empty()) {
                UtfString text = rule->m_detail;
                ExpandRuleDetail(rule, element, rangeIndex, text);
                AddRuleResultText(results, target, location, text);
            } else {
                AddRuleResult(results, target, location);
            }
            added = true;
        }
        break;
    }
    case kRuleWantAllPages:
        // The hit is that nothing matched, so there is no element to point at and the location is
        // the first line and column.
        if (count == 0 && PassesPageGates(page)) {
            AddRuleResult(results, page, MakeLocationKey(1, 1 | GetLocationFlags()));
            added = true;
        }
        break;
    case kRuleWantAnyPage:
        // The first page to match a slot fills it and later pages leave it alone. CheckGlobalRules
        // reports the slots still empty after the crawl. Slots count from 1.
        if (count > 0 && rangeIndex >= 1 && !rule->GetRangeItem(static_cast<std::size_t>(rangeIndex)))
            rule->SetRangeItem(static_cast<std::size_t>(rangeIndex), page);
        break;
    case kRuleWantTargetPage: {
        // A run target, when set, takes the place of the rule's own address. RunRulePhase and
        // CheckGlobalRules choose the same way, and all three must agree or the fetched page would
        // not be recognised here.
        const UtfString& target = rule->m_runTarget.empty() ? rule->m_targetUrl : rule->m_runTarget;
        const char* original = own ? own->GetText().c_str() : nullptr;
        if (original && reinterpret_cast<const char*>(target.c_str()) == NarrowString(original) && count == 0 &&
            PassesPageGates(page)) {
            AddRuleResult(results, page, MakeLocationKey(1, 1 | GetLocationFlags()));
            added = true;
        }
        break;
    }
    default:
        break;
    }
    return added;
}

// Replaces each {expression} in `text`, in place, with the escaped string value of that XPath on
// `node`. A leading # asks for a link, and !predicate stands for the rule's own predicate in this
// slot. In a{b}c the open brace is at 1 and the close at 3, so three characters go; if the value
// is xy, the search goes on at position 3, the c.
void CValidator::ExpandRuleDetail(const CRule* rule, const CXmlNode& node, int rangeIndex, UtfString& text) {
    static const UtfString kPredicateMark = MakeUtf("!predicate");
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = text.find('{', position);
        if (open == UtfString::npos) return;
        const std::size_t close = text.find('}', open + 1);
        // A brace without a partner ends the expansion and the rest stays as written. The first
        // closing brace ends a placeholder, so an expression cannot contain one.
        if (close == UtfString::npos) return;
        UtfString placeholder = text.substr(open + 1, close - open - 1);
        bool linkMode = false;
        if (!placeholder.empty() && placeholder[0] == '#') {
            linkMode = true;
            placeholder.erase(0, 1);
        }
        UtfString value;
        // The mark is 10 characters long, so a shorter placeholder cannot hold it.
        if (placeholder.size() >= 10 && placeholder.find(kPredicateMark) != UtfString::npos) {
            for (std::size_t at; (at = placeholder.find(kPredicateMark)) != UtfString::npos;)
                placeholder.erase(at, kPredicateMark.size());
            const WideString expression = rule ? rule->FormatPredicate(rangeIndex) : WideString();
            if (!placeholder.empty()) {
                // What is left after removing the mark is a path from the node: /head!predicate
                // selects ./head and evaluates the predicate there. If the path selects nothing,
                // the value stays empty.
                const CXmlNode context = node.SelectSingleNode(L"." + UtfToWide(placeholder));
                if (!context.IsNull()) value = context.EvalString(expression);
            } else {
                value = node.EvalString(expression);
            }
        } else {
            value = node.EvalString(UtfToWide(placeholder));
        }

        // The value comes from page content and goes into markup below, both as text and inside
        // quoted attributes, so it is escaped first. The link probe and the scheme test use the
        // raw value, because escaping would change the address.
        const UtfString escaped = XmlEscape(value.c_str(), kXmlEscapeUtf8);
        const char* shown = reinterpret_cast<const char*>(escaped.c_str());
        UtfString replacement;
        if (linkMode) {
            CLink probe(m_page, reinterpret_cast<const char*>(value.c_str()), kLinkHyperlink);
            CPage* known = g_theWeb.FindPageByLink(&probe);
            // A known page links to its saved source view if those are being saved, otherwise to
            // its address with the page id attached. An unknown address becomes a link only for
            // http and https.
            if (known && GetRuleSetWeb().GetPrefs().m_saveViewSource.m_value != 0) {
                replacement = FormatUtfString("<a class='viewsource' href='res/%d.view.htm'>%s</a>",
                                              static_cast<int>(known->GetPageId()), shown);
            } else if (known) {
                replacement = FormatUtfString(
                    "<a class='viewsource' rel='nofollow' target='_top' href='%s' data-pageid='%d' "
                    "data-line='0' data-col='0'>%s</a>",
                    shown, static_cast<int>(known->GetPageId()), shown);
            } else if (IsHttpUrl(value, m_page)) {
                replacement =
                    FormatUtfString("<a class='viewsource' rel='nofollow' target='_top' href='%s'>%s</a>", shown, shown);
            } else {
                // Other schemes would run in the report's web view.
                replacement = escaped;
            }
        } else {
            replacement = escaped;
        }
        text.replace(open, close - open + 1, replacement);
        // The search resumes behind the inserted value. Starting again at the brace would treat
        // braces in page content as placeholders and evaluate them as XPath.
        position = open + replacement.size();
    }
}

void CValidator::EvaluateStatsRule(StatsRule* rule) {
    if (!rule) return;
    const CXmlNodeList nodes(GetDocument(), rule->m_nodePath);
    const long count = nodes.GetCount();
    for (long i = 0; i < count; ++i) {
        const UtfString value = nodes.GetItem(i).EvalString(rule->m_valueExpr);
        // strtoll reads leading digits only, so 12.7 adds 12 and a text without a number adds 0.
        // The total is not reset here and so grows from page to page.
        rule->m_total += std::strtoll(reinterpret_cast<const char*>(value.c_str()), nullptr, 10);
    }
}

bool CValidator::RulesReadPageFacts() {
    // With no rules loaded the answer is yes, unlike a set in which every rule is off.
    if (g_theRuleSet.m_rules.empty()) return true;
    // A rule the last page's meta ignored is on again for the next page.
    for (const auto& [ruleId, rule] : g_theRuleSet.m_rules) {
        if (!rule) continue;
        const int state = rule->GetUserState();
        // The rule and its category must both be on. A rule set to page-ignored counts as on
        // because RunRulePhase enables it again for a page that does not name it.
        if ((state == kRuleStateEnabled || state == kRuleStatePageIgnored) &&
            rule->GetCategoryState() == kRuleStateEnabled)
            return true;
    }
    return false;
}

// ---- Phase runs ------------------------------------------------------------------------------

void CValidator::RunRulePhase(int phase, int mode, int stage) {
    CPage* page = m_page;
    if (m_issueMode == kIssueModeSuppressed || !page || !ReadsPageFacts()) return;
    {
        // The lock covers only these tests and is released before any rule runs. The same flags
        // and site tree test decide in IsStatsPage.
        CThreadLock guard(g_theWeb.GetMutex());
        const CLink* own = page->GetOwnLink();
        if (!page->TestFlags(4) || page->TestFlags(512) || !own || !own->IsInSiteTree()) return;
    }
    std::optional<std::pair<NarrowString, NarrowString>>& ignoreLists = m_owner->m_ignoreLists;
    // The ignore texts are read by the first phase that gets here and kept on m_owner, so later
    // phases reuse them without another query.
    if (!ignoreLists) {
        const CXmlNode documentNode(reinterpret_cast<xmlNodePtr>(GetDocument().GetDoc()));
        ignoreLists.emplace(documentNode.GetUtf8Text(kSiteIgnoreXPath, ""),
                            documentNode.GetUtf8Text(kPageIgnoreXPath, ""));
    }
    const auto& [siteIgnore, pageIgnore] = *ignoreLists;

    for (const auto& [ruleId, rule] : g_theRuleSet.m_rules) {
        // The host is asked before each rule, so a stop takes effect between rules. Issues already
        // filed stay on the page.
        const int hostState = HostGetCrawlerState();
        if (hostState == 3 || hostState == 4) return;
        if (!rule) continue;
        // Mode 0 runs every rule and mode 1 only those that ignore the limits; with another value
        // no rule runs.
        if (mode == 1 && !rule->IgnoresLimits()) continue;
        if (mode != 0 && mode != 1) continue;
        // The states are set before the stage test and before EvaluateRule reads them, so even a
        // rule that does not run in this phase follows this page's meta. Page-ignored is lifted on
        // the next page that does not name the rule, while nothing here lifts the site-wide state.
        if (Names(siteIgnore, rule->m_ruleId)) rule->SetState(kRuleStateSiteMetaIgnored);
        if (Names(pageIgnore, rule->m_ruleId))
            rule->SetState(kRuleStatePageIgnored);
        else if (rule->GetUserState() == kRuleStatePageIgnored)
            rule->SetState(kRuleStateEnabled);
        // Every bit of `stage` must be present in the rule's states. With states 3, stage 1 leaves
        // 0 and the rule runs; stage 4 leaves 4 and it is skipped.
        if ((static_cast<std::uint32_t>(stage) & ~static_cast<std::uint32_t>(rule->m_states)) != 0) continue;

        if (rule->m_want == kRuleWantTargetPage) {
            CLink* own = page->GetOwnLink();
            CSite* site = page->GetSite();
            const UtfString& target = rule->m_runTarget.empty() ? rule->m_targetUrl : rule->m_runTarget;
            // A rule that is off asks nothing of the server.
            if (rule->GetState() == kRuleStateEnabled && own && own->GetScheme() != kSchemeFile && site &&
                site->GetStartPage() == page &&
                site == g_theWeb.GetStartSite() && g_theWeb.GetTraverseMode() == kTraverseFresh && !target.empty())
                AddLink(reinterpret_cast<const char*>(target.c_str()), kLinkRuleTarget, kLocationLine1Column1, false,
                        12, nullptr);
        }

        RuleResultMap results;
        bool counted = false;
        const int rangeSize = rule->GetRangeSize() & 0xFFFF;
        for (int slot = 1; slot <= rangeSize; ++slot) {
            if (!EvaluateRule(rule, results, slot, phase)) continue;
            // The rule is counted at its first slot with a hit, so a rule with several matching
            // slots moves the counts once per phase run.
            if (!counted) {
                CountRuleHit(rule, results, 1);
                counted = true;
            }
            // By now the hit is counted; the keep limit stops only the storing. A recheck stores
            // regardless of the limit.
            if (!IsRecheck() && !rule->CanKeepIssue()) continue;
            CIssue issue;
            issue.SetRule(rule);
            BuildIssueTexts(issue, slot);
            rule->AddKeptCount(1);
            for (const auto& [resultPage, locations] : results) {
                if (!PassesPageGates(resultPage)) continue;
                CIssue copy(issue);
                // The referrer is set only when the issue lands on another page, where it records
                // which page's check produced it.
                copy.SetReferrer(resultPage != page ? page->GetOwnLink() : nullptr);
                copy.AddLocations(locations);
                // The mutex is taken per filed issue and not around the loop, so the XPath work in
                // EvaluateRule and BuildIssueTexts runs without it.
                CThreadLock guard(g_theWeb.GetMutex());
                resultPage->SetStatus(kPageStatusHtmlError);
                resultPage->GetIssues().push_back(copy);
                resultPage->SetViewSourceDirty(true);
            }
        }
    }
}

// Gives the issue its main text for this slot, then one more for each conditional whose predicate
// matches the document and that has a detail. An issue without a rule is left without texts.
void CValidator::BuildIssueTexts(CIssue& issue, int rangeSlot) {
    CRule* rule = issue.GetRule();
    if (!rule) return;
    const CXmlNode documentNode(reinterpret_cast<xmlNodePtr>(GetDocument().GetDoc()));
    UtfString text = rule->FormatDetail(rangeSlot);
    ExpandRuleDetail(rule, documentNode, rangeSlot, text);
    issue.AddText(text);
    for (const RuleConditional& conditional : rule->m_conditionals) {
        if (documentNode.IsNull()) break;
        const CXmlNodeList hits(documentNode, conditional.m_predicate);
        if (hits.GetCount() == 0) continue;
        // These texts belong to the rule and outlive the page. Without the containment test, each
        // page that meets the same conditional would append the same sentence again.
        const auto grow = [](UtfString& whole, const UtfString& addition) {
            if (addition.empty() || whole.find(addition) != UtfString::npos) return;
            whole.push_back(' ');
            whole += addition;
        };
        grow(rule->m_siteWideTexts[0], conditional.m_description);
        grow(rule->m_siteWideTexts[1], conditional.m_help);
        if (!conditional.m_detail.empty()) {
            UtfString detail = conditional.m_detail;
            ExpandRuleDetail(rule, documentNode, rangeSlot, detail);
            issue.AddText(detail);
        }
    }
}

// Each page in the results gets `n` in its tally, but the rule gets it once: a hit on two pages
// adds 1 to both tallies and 1 to the rule. Only the page keys matter, not the locations.
void CValidator::CountRuleHit(CRule* rule, const RuleResultMap& results, std::int64_t n) {
    if (!rule) return;
    for (const auto& entry : results) {
        CBenchmark* tally = entry.first ? entry.first->GetBenchmark(true) : nullptr;
        if (tally) tally->AddRuleCount(*rule, static_cast<std::int32_t>(n));
    }
    rule->AddCount(n);
}

// ---- Issue elements --------------------------------------------------------------------------

void CValidator::WriteIssuesXml() {
    CXmlDoc& document = GetDocument();
    const CXmlElement root(document);
    if (!root.IsElement() || !m_page) return;
    // NewElement builds below the current node, so the root is set first and cleared at the end.
    // Each NewElement needs its EndElement, or the next issue would nest inside the previous one.
    SetCurrentNode(root);
    NewElement(L"issues", 0, 0, 0, 0);
    std::vector<CIssue> issues;
    {
        // The list is copied so that the mutex is not held while elements are built.
        CThreadLock guard(g_theWeb.GetMutex());
        issues = m_page->GetIssues();
    }
    for (const CIssue& issue : issues) {
        std::int32_t line = 0;
        std::int32_t column = 0;
        if (!issue.GetLocations().empty()) {
            const auto key = static_cast<std::uint64_t>(issue.GetLocations().front());
            line = static_cast<std::int32_t>(key & 0xFFFFFFFF);
            column = static_cast<std::int32_t>(key >> 32);
        }
        NewElement(L"issue", line, column, 0, 0);
        if (const CRule* rule = issue.GetRule()) {
            NewElement(L"rule", 0, 0, 0, 0);
            SetAttributeLong(L"priority", static_cast<std::int16_t>(rule->GetPriority()));
            SetAttributeLong(L"certainty", rule->m_certainty);
            SetAttributeUtf8(L"ruleid", rule->m_ruleId.c_str());
            SetAttributeLong(L"state", rule->GetUserState());
            for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) {
                NewElement(L"categoryref", 0, 0, 0, 0);
                SetAttributeUtf8(L"classid", reference->m_classId.c_str());
                SetAttributeUtf8(L"refurl", reference->m_referenceUrl.c_str());
                SetAttributeUtf8(L"refname", reference->m_referenceName.c_str());
                SetAttributeUtf8(L"refsect", reference->m_referenceSection.c_str());
                AppendTextChars(reference->m_categoryId);
                EndElement(0, 0, 0);
            }
            EndElement(0, 0, 0);
        }
        EndElement(0, 0, 0);
    }
    EndElement(0, 0, 0);
    SetCurrentNode(CXmlNode());
}

void CValidator::RunStatsRules() {
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerStats));
    // If the host does not want issues annotated, the statistics rules do not run either.
    if (!HostAnnotateIssues() || !m_page) return;
    const CXmlElement root(GetDocument());
    if (root.IsElement()) {
        SetCurrentNode(root);
        std::vector<CIssue> issues;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            issues = m_page->GetIssues();
        }
        for (const CIssue& issue : issues) {
            const CRule* rule = issue.GetRule();
            NewElement(L"qvx-issue", 0, 0, 0, 0);
            // An issue without a rule is still written, with an empty id and priority 0, so that a
            // count of the elements includes it.
            SetAttributeUtf8(L"ruleid", rule ? rule->m_ruleId.c_str() : "");
            SetAttributeLong(L"priority", rule ? static_cast<std::int16_t>(rule->GetPriority()) : 0);
            SetAttributeLong(L"count", static_cast<std::int64_t>(issue.GetLocationCount()));
            if (rule) {
                for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) {
                    NewElement(L"category", 0, 0, 0, 0);
                    AppendTextChars(reference->m_categoryId);
                    EndElement(0, 0, 0);
                }
            }
            EndElement(0, 0, 0);
        }
        // This has to follow the loop above, since the statistics paths can select the qvx-issue
        // elements just written.
        for (const auto& statsRule : g_theRuleSet.m_statsRules) EvaluateStatsRule(statsRule.get());
    }
    SetCurrentNode(CXmlNode());
}
