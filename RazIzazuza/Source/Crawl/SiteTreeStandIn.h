// STAND-IN until the page, site and web records carry their own members: the
// fields the site tree reads and writes on CPage, CSite and CWeb (tree nodes,
// page flags, ids, links out, issues, the site's pages and start page, the
// web's sites and tree), kept beside those objects. Each function names the
// member it stands for; when the records have them, each body becomes that
// member call and the storage goes away.
//
// The storage owns what the records will own: the web's tree, the sites, their
// pages and tree nodes, each page's links out, tree node and issues. Objects
// must be added through the Add... functions and leave through
// StandInClearWeb, which deletes them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Crawl/SiteTree.h"

class CIssue;
class CLink;
class CPage;
class CSite;
class CWeb;

// Page flags the tree reads and writes.
enum : std::uint16_t {
    kPageFlagTaken = 0x0001,
    kPageFlagFollowLinks = 0x0002,
    kPageFlagVisible = 0x0004,
    kPageFlagTreeParent = 0x0010,
    kPageFlagRecollect = 0x0040,
    kPageFlagHidden = 0x0200,
    kPageFlagExpanded = 0x0400,
    kPageFlagTempResources = 0x1000,
    kPageFlagsNew = 0x1416,
};

// ---- CPage ---------------------------------------------------------------------

// CPage::GetTreeNode.
CTreePageStruct* PageGetTreeNode(const CPage* page);
// CPage::SetTreeNode: a null node changes nothing; otherwise the current node
// is deleted and the page takes the given one.
void PageSetTreeNode(CPage* page, CTreePageStruct* node);
// CPage::TestFlags: any of the bits set (a new page has 0x1416).
bool PageTestFlags(const CPage* page, std::uint16_t bits);
// CPage::SetFlags.
void PageSetFlags(CPage* page, std::uint16_t bits, bool on);
std::uint16_t PageGetFlags(const CPage* page);
// CPage::GetPageId.
long PageGetId(const CPage* page);
// CPage::GetIssues().size().
std::size_t PageCountIssues(const CPage* page);
// CPage::GetLinksOut.
const std::vector<CLink*>& PageGetLinksOut(const CPage* page);

// ---- CSite ---------------------------------------------------------------------

// CSite::GetPages, in admission order.
const std::vector<CPage*>& SiteGetPages(const CSite* site);
// CSite::GetStartPage.
CPage* SiteGetStartPage(const CSite* site);
// CSite::GetTreeNode.
CTreeSiteStruct* SiteGetTreeNode(const CSite* site);
// The site's node field: deletes the previous node, takes the new one.
void SiteReplaceTreeNode(CSite* site, CTreeSiteStruct* node);
// CSite::ResetVisitState: clears 0x0001 (and, with the records, the download
// state) on every page.
void SiteResetVisitState(CSite* site);
// CSite's last page id counter.
long SiteGetLastPageId(const CSite* site);

// ---- CWeb ----------------------------------------------------------------------

// CWeb's sites, in order.
const std::vector<CSite*>& WebGetSites(const CWeb& web);
// CWeb::GetSiteTree.
CTreeWebStruct* WebGetSiteTree(const CWeb& web);
// The web's tree field: deletes the previous tree, takes the new one.
void WebReplaceSiteTree(CWeb& web, CTreeWebStruct* tree);
// CWeb::ForEachPage: every page of every site in order. Takes no lock.
void WebForEachPage(CWeb& web, const PageVisitor& visitor);

// ---- Admission's bookkeeping ------------------------------------------------------

// Appends a site; the first one becomes the web's start site.
CSite* StandInAddSite(CWeb& web, std::unique_ptr<CSite> site);
// Appends a page to its site with the next id of the web's start site's
// counter; the site's first page becomes its start page.
CPage* StandInAddPage(CWeb& web, std::unique_ptr<CPage> page);
// Appends a link to the page's links out (owned by the page).
CLink* StandInAddLinkOut(CPage* page, std::unique_ptr<CLink> link);
void StandInAddIssue(CPage* page, const CIssue& issue);
// Sets a page's id as a read record does.
void StandInSetPageId(CPage* page, long id);
// Deletes the tree, the sites with their pages, nodes, links out and issues,
// forgets the start site and empties the link hash.
void StandInClearWeb(CWeb& web);
