// SEAMS for the page road pieces that arrive with the crawl loop and the page
// checker: admission of a link's target (CWeb::AddPage) and link issues
// (CValidator::AddLinkIssue). The outgoing-link, redirect and canonical code
// calls through these; the crawl loop and the page checker install the real
// calls, tests install fakes. An empty function restores the default.
#pragma once

#include <functional>

class CLink;
class CPage;

// Answers the page for the link's target (new, known, or null when refused).
using PageAdmitProc = std::function<CPage*(CLink* link)>;
// Raises the rule's issue for the link on the link's page.
using LinkIssueProc = std::function<void(const char* ruleId, CLink* link)>;

// Default: the page the web already knows for the link (no new pages).
void SetPageAdmitProc(PageAdmitProc proc);
CPage* AdmitLinkTarget(CLink* link);

// Default: a level-1 log line naming the rule and the link.
void SetLinkIssueProc(LinkIssueProc proc);
void RaiseLinkIssue(const char* ruleId, CLink* link);
