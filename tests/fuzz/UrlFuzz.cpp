// The URL parser on an input and a base, split at the first NUL. A usable
// result must read back as a usable URL that then reads back as itself (one
// step is allowed to settle: an empty fragment or query is dropped, and then
// the spaces it kept at the end of an opaque path go too).
#include <cstdlib>
#include <string>

#include "Fetch/UrlParser.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-url");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    const std::string input = bytes.substr(0, nul);
    const bool hasBase = nul != std::string::npos;
    const std::string base = hasBase ? std::string(bytes.c_str() + nul + 1) : std::string();

    CUrlParser url(input.c_str(), hasBase ? base.c_str() : nullptr);
    if (!url.IsUsable()) return 0;
    url.GetHost();
    url.GetOrigin();
    url.IsPotentiallyTrustworthy();
    CUrlParser::GetPath(url);
    CUrlParser::Serialize(url, CUrlParser::UrlSerializeHref | CUrlParser::UrlSerializeDecoded);

    const std::string href(url.m_href.begin(), url.m_href.end());
    const CUrlParser again(href.c_str());
    if (!again.IsUsable()) std::abort();
    const std::string settled(again.m_href.begin(), again.m_href.end());
    const CUrlParser third(settled.c_str());
    if (!third.IsUsable() || third.m_href != again.m_href) std::abort();
    return 0;
}
