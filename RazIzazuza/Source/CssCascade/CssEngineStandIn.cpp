// STAND-IN for the CSS engine's start-up, sheet stack, imports, cache and
// statistics until they arrive: each static call and each Clear goes to the
// stand-in journal, each parser callback too while the engine is enabled.
// The engine is enabled from the start, as the page check expects of it
// until the crawl enables it.
#include <cmath>
#include <string>

#include "CssCascade/CssEngine.h"
#include "Foundation/StandInJournal.h"

std::uint32_t CCssEngine::s_stylesShared = 0;
std::uint32_t CCssEngine::s_stylesComputed = 0;

CCssEngineTypes::CssStyleSheet::Contents::Contents() = default;
CCssEngineTypes::CssStyleSheet::CssStyleSheet() : m_contents(std::make_shared<Contents>()) {}

CCssEngineTypes::CssStyleSheet::Contents& CCssEngineTypes::CssStyleSheet::Write() {
    if (m_contents.use_count() > 1)
        m_contents = std::make_shared<Contents>(*m_contents);
    return *m_contents;
}

CCssEngine::CCssEngine() : m_enabled(true) {}
CCssEngine::~CCssEngine() = default;

void CCssEngine::SetOrigin(std::uint8_t origin) {
    m_state = (m_state & 0x00FFFFFFFFFFFFFFULL) | (static_cast<std::uint64_t>(origin) << 56);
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
    m_enabled = false;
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
    if (m_enabled)
        AppendStandInJournal("CCssEngine::BeginStyleSheet");
}

void CCssEngine::EndStyleSheet() {
    if (m_enabled)
        AppendStandInJournal("CCssEngine::EndStyleSheet");
}

void CCssEngine::BeginStyleRule(bool active) {
    if (m_enabled)
        AppendStandInJournal(("CCssEngine::BeginStyleRule " + std::to_string(active ? 1 : 0)).c_str());
}

void CCssEngine::AddSelector(const CssComplexSelector&, bool presentationalHint) {
    if (m_enabled)
        AppendStandInJournal(("CCssEngine::AddSelector " + std::to_string(presentationalHint ? 1 : 0)).c_str());
}

void CCssEngine::AddDeclaration(const std::string& property, const CssComponentList& value, bool presentationalHint) {
    if (m_enabled)
        AppendStandInJournal(("CCssEngine::AddDeclaration " + property + " " + std::to_string(value.size()) + " " +
                              std::to_string(presentationalHint ? 1 : 0))
                                 .c_str());
}

void CCssEngine::EndStyleRule() {
    if (m_enabled)
        AppendStandInJournal("CCssEngine::EndStyleRule");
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
