// STAND-IN for the CSS engine's start-up (the browser style sheet and the
// property tables) and for the per-page engine a page check owns, until the
// cascade arrives. Each static call and each Clear goes to the stand-in
// journal. The real class replaces this file (and its .cpp) whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CssSelect/CssTypes.h"
#include "Linux/XmlDoc.h"

class CPage;
class CValidator;

class CCssEngine : public CCssEngineTypes {
public:
    static void Init();
    // round(255 × x) of x clamped to [0, 1], half away from zero; NaN gives 0.
    static std::uint8_t FractionToByte(double x);
    // The process-wide cache of parsed style sheets by key and character set
    // (journalled; always a miss).
    static bool FindCachedStyleSheet(CCssEngine* engine, const std::string& key, std::int32_t charset);
    static void CacheStyleSheet(CCssEngine* engine, const std::string& key, std::int32_t charset);
    static void Term();
    // The process-wide cache of parsed style sheets and the end-of-crawl
    // statistics (recorded only).
    static void ClearStyleSheetCache();
    static void LogSelectorStats();
    static void LogUnusedRules();

    // Applies the page's style sheets to the validator's DOM (journalled with
    // the mode).
    void ApplyStyleSheets(int mode, CValidator* validator);
    // Imports a linked style sheet for a media list (journalled with the
    // address, media and location key).
    static void ImportStyleSheetForMedia(CCssEngine* engine, CPage* page, const char* url, const char* media,
                                         std::int32_t charsetId, std::uint64_t locationKey);

    // The page's cascade: forgets its style sheets and rules.
    void Clear();
    void SetCollectRules(bool collect) { m_collectRules = collect; }
    bool GetCollectRules() const { return m_collectRules; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    int GetClearCount() const { return m_clearCount; }

    // ---- The parser's callbacks (journalled with their arguments while rules
    // are collected) --------------------------------------------------------------------
    void BeginStyleSheet(CPage* page, const CXmlNode& node);
    void EndStyleSheet();
    void BeginStyleRule(bool active);
    void AddSelector(const CssComplexSelector& selector, bool presentationalHint);
    void AddDeclaration(const std::string& property, const CssComponentList& value, bool presentationalHint);
    void EndStyleRule();
    void ImportStyleSheetForMediaList(CPage* page, const char* url, const std::vector<CssMediaQuery>* media,
                                      std::int32_t charsetId, std::uint64_t locationWord);
    // The top byte of the state word: 1 while the browser's own sheet is parsed.
    std::uint8_t GetOrigin() const { return m_origin; }
    void SetOrigin(std::uint8_t origin) { m_origin = origin; }

private:
    std::uint8_t m_origin = 0;
    bool m_collectRules = true;
    bool m_enabled = true;
    int m_clearCount = 0;
};
