// Seams between the link code and admission or the page checker: the
// outgoing-link, redirect and canonical code admits a link's target and
// raises link issues through these, so tests can put fakes in their place.
// An empty function restores the default.
#pragma once

#include <functional>

class CLink;
class CPage;

// Answers the page for the link's target (new, known, or null when refused).
using PageAdmitProc = std::function<CPage*(CLink* link)>;
// Raises the rule's issue for the link on the link's page.
using LinkIssueProc = std::function<void(const char* ruleId, CLink* link)>;

// Default: CWeb::AddPage.
void SetPageAdmitProc(PageAdmitProc proc);
CPage* AdmitLinkTarget(CLink* link);

// Default: CValidator::AddLinkIssue.
void SetLinkIssueProc(LinkIssueProc proc);
void RaiseLinkIssue(const char* ruleId, CLink* link);
