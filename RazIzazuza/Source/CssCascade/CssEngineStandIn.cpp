// STAND-IN for the CSS engine's start-up, sheet stack, imports, cache and
// statistics until they arrive: each static call and each Clear goes to the
// stand-in journal, each parser callback too while the engine is enabled.
// The engine is enabled from the start, as the page check expects of it
// until the crawl enables it.
#include <string>

#include "CssCascade/CssEngine.h"
#include "Foundation/StandInJournal.h"

std::uint32_t CCssEngine::s_stylesShared = 0;
std::uint32_t CCssEngine::s_stylesComputed = 0;

bool CCssEngine::FindCachedStyleSheet(CCssEngine*, const std::string& key, std::int32_t charset) {
    StandInCall(("CCssEngine::FindCachedStyleSheet " + key + " " + std::to_string(charset)).c_str());
    return false;
}

void CCssEngine::CacheStyleSheet(CCssEngine*, const std::string& key, std::int32_t charset) {
    StandInCall(("CCssEngine::CacheStyleSheet " + key + " " + std::to_string(charset)).c_str());
}

void CCssEngine::ClearStyleSheetCache() {
    StandInCall("CCssEngine::ClearStyleSheetCache");
}

void CCssEngine::LogSelectorStats() {
    StandInCall("CCssEngine::LogSelectorStats");
}

void CCssEngine::LogUnusedRules() {
    StandInCall("CCssEngine::LogUnusedRules");
}

void CCssEngine::ImportStyleSheetForMedia(CCssEngine*, CPage*, const char* url, const char* media, std::int32_t,
                                          std::uint64_t locationKey) {
    StandInCall(("CCssEngine::ImportStyleSheetForMedia " + std::string(url ? url : "") + " " +
                 std::string(media ? media : "") + " " + std::to_string(locationKey))
                    .c_str());
}

void CCssEngine::ImportStyleSheetForMediaList(CPage*, const char* url, const std::vector<CssMediaQuery>* media,
                                              std::int32_t charsetId, std::uint64_t locationWord) {
    if (!m_enabled)
        return;
    // The list's size, then each query's media-type bits.
    std::string list = std::to_string(media ? media->size() : 0);
    if (media)
        for (const CssMediaQuery& query : *media)
            list += ":" + std::to_string(query.m_mediaTypes);
    AppendStandInJournal(("CCssEngine::ImportStyleSheetForMediaList " + std::string(url ? url : "") + " " + list +
                          " " + std::to_string(charsetId) + " " + std::to_string(locationWord))
                             .c_str());
}
