// STAND-IN for the CSS engine's hooks; see the header.
#include "CssCascade/CssEngineStandIn.h"

#include <cmath>
#include <string>

#include "CssCascade/CssMediaQueryStandIn.h"
#include "Foundation/StandInJournal.h"

void CCssEngine::Init() {
    StandInCall("CCssEngine::Init");
}

std::uint8_t CCssEngine::FractionToByte(double x) {
    // Clamped in double: a NaN or infinite fraction never reaches the
    // integer conversion.
    if (!(x > 0))
        return 0;
    if (x >= 1)
        return 255;
    return static_cast<std::uint8_t>(std::lround(255 * x));
}

bool CCssEngine::FindCachedStyleSheet(CCssEngine*, const std::string& key, std::int32_t charset) {
    StandInCall(("CCssEngine::FindCachedStyleSheet " + key + " " + std::to_string(charset)).c_str());
    return false;
}

void CCssEngine::CacheStyleSheet(CCssEngine*, const std::string& key, std::int32_t charset) {
    StandInCall(("CCssEngine::CacheStyleSheet " + key + " " + std::to_string(charset)).c_str());
}

void CCssEngine::Term() {
    StandInCall("CCssEngine::Term");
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

void CCssEngine::Clear() {
    StandInCall("CCssEngine::Clear");
    ++m_clearCount;
    m_collectRules = false;
}

void CCssEngine::ApplyStyleSheets(int mode, CValidator*) {
    StandInCall(("CCssEngine::ApplyStyleSheets " + std::to_string(mode)).c_str());
}

void CCssEngine::ImportStyleSheetForMedia(CCssEngine*, CPage*, const char* url, const char* media, std::int32_t,
                                          std::uint64_t locationKey) {
    StandInCall(("CCssEngine::ImportStyleSheetForMedia " + std::string(url ? url : "") + " " +
                 std::string(media ? media : "") + " " + std::to_string(locationKey))
                    .c_str());
}

void CCssEngine::BeginStyleSheet(CPage*, const CXmlNode&) {
    if (m_collectRules)
        AppendStandInJournal("CCssEngine::BeginStyleSheet");
}

void CCssEngine::EndStyleSheet() {
    if (m_collectRules)
        AppendStandInJournal("CCssEngine::EndStyleSheet");
}

void CCssEngine::BeginStyleRule(bool active) {
    if (m_collectRules)
        AppendStandInJournal(("CCssEngine::BeginStyleRule " + std::to_string(active ? 1 : 0)).c_str());
}

void CCssEngine::AddSelector(const CssComplexSelector&, bool presentationalHint) {
    if (m_collectRules)
        AppendStandInJournal(("CCssEngine::AddSelector " + std::to_string(presentationalHint ? 1 : 0)).c_str());
}

void CCssEngine::AddDeclaration(const std::string& property, const CssComponentList& value, bool presentationalHint) {
    if (m_collectRules)
        AppendStandInJournal(("CCssEngine::AddDeclaration " + property + " " + std::to_string(value.size()) + " " +
                              std::to_string(presentationalHint ? 1 : 0))
                                 .c_str());
}

void CCssEngine::EndStyleRule() {
    if (m_collectRules)
        AppendStandInJournal("CCssEngine::EndStyleRule");
}

void CCssEngine::ImportStyleSheetForMediaList(CPage*, const char* url, const std::vector<CssMediaQuery>* media,
                                              std::int32_t charsetId, std::uint64_t locationWord) {
    if (!m_collectRules)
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
