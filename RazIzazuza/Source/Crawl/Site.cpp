#include "Crawl/Site.h"

#include "Crawl/Link.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/ObjStream.h"

namespace {

bool EqualNoCaseAscii(const UtfString& a, const UtfString& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

CSite::CSite(const CLink& start) : m_startLink(std::make_unique<CLink>(start, start.m_kind)) {}

CSite::~CSite() = default;

bool CSite::IsLinkOnSite(const CLink* link) const {
    // STAND-IN: domains, additional domains and folder scope come with sites.
    if (!link || !m_startLink) return false;
    if (link->m_kind == kLinkUserPage) return g_theWeb.GetStartSite() == this;
    if (link->m_scheme != m_startLink->m_scheme) return false;
    CUrlParser linkUrl(link->m_url.Get());
    CUrlParser startUrl(m_startLink->m_url.Get());
    if (!linkUrl.IsUsable() || !startUrl.IsUsable()) return false;
    return EqualNoCaseAscii(linkUrl.GetHostText(), startUrl.GetHostText());
}

bool CSite::IsBlockedByRobots(const CLink* link) const {
    // STAND-IN: robots.txt rules come with sites.
    return false;
}

void CSite::Read(CObjIStream& stream) {
    ThrowArchiveError(stream, "CSite::Read: site records cannot be read yet\n");
}

void CSite::Write(CObjOStream& stream) {
    throw kArchiveInternalError;
}
