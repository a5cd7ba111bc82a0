#include "Prefs/ExternalHosts.h"

#include <atomic>

namespace {

std::vector<UtfString> Texts(std::initializer_list<const char*> texts) {
    std::vector<UtfString> result;
    for (const char* text : texts) result.push_back(MakeUtf(text));
    return result;
}

// Social networks, bookmarking and link-sharing services, an advertising
// network and a payment service: their pages say nothing about the site that
// links to them, and fetching many of them only gets a crawler blocked.
const CExternalHostTable& BuiltInTable() {
    static const CExternalHostTable table{
        Texts({"instagram.com"}),
        Texts({"facebook.com", "twitter.com", "linkedin.com", "pinterest.com", "reddit.com",
               "tumblr.com", "digg.com", "delicious.com", "stumbleupon.com",
               "doubleclick.net", "paypal.com"}),
        Texts({"x.com"}),
        Texts({"google.com/maps", "google.com/sorry"}),
    };
    return table;
}

std::atomic<const CExternalHostTable*> g_injected{nullptr};

}  // namespace

const CExternalHostTable& GetExternalHostTable() {
    const CExternalHostTable* injected = g_injected.load();
    return injected ? *injected : BuiltInTable();
}

void SetExternalHostTable(const CExternalHostTable* table) {
    g_injected.store(table);
}
