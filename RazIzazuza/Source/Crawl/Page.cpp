#include "Crawl/Page.h"

#include "Crawl/Link.h"
#include "Foundation/ObjStream.h"

namespace {

int OwnLinkKind(int kind) {
    switch (kind) {
    case kLinkFrame:
    case kLinkImage:
    case kLinkElement:
    case kLinkRuleTarget:
    case kLinkRobotsTxt:
    case kLinkReplayedForm:
    case kLinkStyleSheet:
    case kLinkKind17:
        return kind;
    default:
        return kLinkPage;
    }
}

}  // namespace

CPage::CPage(CSite* site, const CLink& link)
    : m_site(site),
      m_ownLink(std::make_unique<CLink>(link, OwnLinkKind(link.m_kind))),
      m_baseLink(std::make_unique<CLink>(link, kLinkBase)),
      m_depth(link.m_depth + (link.m_kind != kLinkFrame ? 1 : 0)) {
    m_ownLink->m_targetPage = this;
}

CPage::~CPage() = default;

void CPage::SetBaseLink(CLink* link) {
    m_baseLink.reset(link);
}

void CPage::AddLinkIn(CLink* link) {
    if (link) m_linksIn.push_back(link);
}

void CPage::Read(CObjIStream& stream) {
    ThrowArchiveError(stream, "CPage::Read: page records cannot be read yet\n");
}

void CPage::Write(CObjOStream& stream) {
    throw kArchiveInternalError;
}
