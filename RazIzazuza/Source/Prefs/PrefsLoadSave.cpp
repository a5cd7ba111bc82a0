// Loading and saving the preferences through the per-user store, the upgrade
// of old stores, the factory reset, and the entries kept beside the CPrefs
// members: per-class priorities and versions, preset choices, rule states and
// the crash-reporting setting.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/PrefsStore.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetHooks.h"
#include "Reports/SiteMap.h"

namespace {

// Builds before 1793 kept ignored classes and categories in "Ignored Rule
// List"; later ones keep a state per id in "Rule States".
constexpr std::int64_t kLastBuildWithoutRuleStates = 1792;
constexpr std::int16_t kDefaultClassPriority = 6;
// A category whose lower version bound is not below its upper one.
constexpr std::int64_t kNoVersionBound = 100000;
constexpr std::int64_t kRuleStateIgnored = 2;
// Valid states run from 0 to 5; GetRuleStateEntry treats anything else as absent.
constexpr std::int64_t kRuleStateCount = 6;

// UpgradeOldPrefs gives each of these ids a state. An ignored id that is not listed here stays in
// m_ignoredRules.
const char* const kMigratedRuleIds[] = {
    "ERR", "ACC", "BUG", "LEG", "SEO", "W3C", "USE",
    "AccWcag1", "AccWcag2", "AccSection508", "AccSection508-2017", "AccMatterhorn",
    "BugMicrosoft", "BugEdge", "BugChrome", "BugMozilla", "BugSafari", "BugOpera",
    "BugSafariMobile", "BugAndroidMobile", "BugBlackBerry",
    "SeoGoogle", "SeoYahoo", "SeoMsn", "SeoRobotsTxt", "SeoOther",
    "W3cHtml", "W3cHtml5", "W3cDepr",
};

// The browser categories whose version bounds a factory reset restores.
const char* const kBrowserCategoryIds[] = {
    "BugEdge", "BugMicrosoft", "BugMozilla", "BugSafari", "BugOpera",
    "BugChrome", "BugBlackBerry", "BugAndroidMobile", "BugSafariMobile",
};

// The success result is dropped: callers put the default into the value beforehand and use
// whatever it holds afterwards. Code that must know whether an entry exists calls PrefsStoreRead
// itself, as GetCrashReportingPref does.
void ReadLong(CPrefsLong& value) {
    PrefsStoreRead(value, &value.m_value, sizeof value.m_value, kPrefsTypeInteger);
}

void WriteLong(const CPrefsLong& value) {
    PrefsStoreWrite(value, &value.m_value, sizeof value.m_value, kPrefsTypeInteger);
}

// Toward zero, clamped to the 64-bit range; NaN counts as 0.
std::int64_t TruncateVersion(double version) {
    // Casting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
    // settled before the cast. In range, 11.7 becomes 11 and -2.5 becomes -2.
    if (std::isnan(version)) return 0;
    double truncated = std::trunc(version);
    // The largest 64-bit integer has no exact double; this literal rounds up to 2^63, the first
    // value that does not fit, hence >= and not >.
    if (truncated >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (truncated <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(truncated);
}

// The loaded category's lower bound when it is below the upper one, 100000
// when it is not, 0 when no category has the id.
double DefaultVersionFrom(const char* id) {
    std::optional<RuleCategoryBounds> bounds = FindRuleCategoryBounds(id);
    if (!bounds) return 0;
    // Bounds of 12 to 18 give 12, while 18 to 18 gives 100000.
    return bounds->m_versionFrom < bounds->m_versionTo ? bounds->m_versionFrom
                                                       : static_cast<double>(kNoVersionBound);
}

// Per-class keys: the id followed by a fixed suffix; the value objects only
// borrow the text.
WideString ClassKey(const char* id, const wchar_t* suffix) {
    // "BugEdge" with "-VersionFrom" makes the key "BugEdge-VersionFrom". A null id leaves the
    // suffix alone.
    return Utf8CharsToWide(id ? id : "") + suffix;
}

// Getter and setter share this one object, which is built on first use and lives until the program
// ends.
CPrefsLong& CrashReportingValue() {
    static CPrefsLong value(L"CrashReporting", 0);
    return value;
}

}  // namespace

// ---- Load and save ---------------------------------------------------------------------

void CPrefs::Load() {
    const bool opened = PrefsStoreOpen(m_siteStorePath.c_str()) == kPrefsStoreOpened;
    // Defaults go in even when the store did not open, and before the reads below, so that a
    // stored spelling language or accept list can take their place.
    SetDefaultAcceptTypes();
    if (!opened) return;

    PrefsStoreReadUtfStr(m_lastWrite);
    PrefsStoreReadUtfStr(m_prefsSiteUrl);
    // A setting that should survive a restart has to appear both in one of the lists here and in
    // one in Save.
    for (CPrefsLong* value : {&m_prefsBuild, &m_sitesMapped, &m_pagesMapped, &m_mappingTime, &m_pageTimeout,
                              &m_pageDelay, &m_domReadyDelay, &m_style, &m_usePaths, &m_useAreaTags,
                              &m_autoLogin, &m_useParamTags, &m_useJavaScript, &m_runJavaScript, &m_runActiveX,
                              &m_visitSubDomains, &m_useREP, &m_useCanonical, &m_useCache, &m_ignoreCGI,
                              &m_newPageDays, &m_asyncCalls, &m_offscreenThumbs, &m_showLegacyFeatures}) {
        ReadLong(*value);
    }

    PrefsStoreReadRecentScans(m_recentScans);
    PrefsStoreReadOsStrList(m_recentURLs);
    PrefsStoreReadOsStr(m_additionalURLs);
    for (CPrefsUtfStrList* list : {&m_blockedURLs, &m_ignoredParams, &m_seoKeywords, &m_errKeywords,
                                   &m_requiredKeywords, &m_ignoredRules}) {
        PrefsStoreReadUtfStrList(*list);
    }
    PrefsStoreReadLongMap(m_ruleStates);
    PrefsStoreReadOsStrList(m_toolPaths);
    PrefsStoreReadUtfStrList(m_additionalDomains);
    PrefsStoreReadOsStr(m_htmlExtension);
    PrefsStoreReadOsStr(m_mapFontName);

    for (CPrefsLong* value : {&m_mapFontSize, &m_mapTextColor, &m_mapBackColor, &m_mapFrameColor}) ReadLong(*value);
    PrefsStoreReadColors(m_customColors);
    for (CPrefsLong* value : {&m_timesRun, &m_crawlDepth, &m_tipFlags}) ReadLong(*value);
    PrefsStoreReadUtfStrList(m_acceptTypes);
    ReadLong(m_treeViewText);
    PrefsStoreReadOsStr(m_restartSiteFile);
    PrefsStoreReadOsStr(m_restartStateFile);
    PrefsStoreReadOsStr(m_restartUrl);
    // m_maxPageCount, m_maxLinkCount and m_limitLinksOut are read here but Save does not write
    // them, so changing them in memory does not change the store.
    for (CPrefsLong* value : {&m_maxPageCount, &m_maxPageWeight, &m_minReadingAge, &m_maxExternalPageCount,
                              &m_maxLinkCount, &m_maxIssueCount, &m_maxLocationCount, &m_limitLinksOut,
                              &m_allowIgnoreLimits, &m_userAgent}) {
        ReadLong(*value);
    }
    PrefsStoreReadOsStr(m_userAgentString);
    // Likewise Save leaves out m_parseHtml5, m_deleteMapXml and the two canvas sizes.
    for (CPrefsLong* value : {&m_webView, &m_saveViewSource, &m_freeUnusedLibs, &m_useContentSniffing,
                              &m_parseHtml5, &m_cancelPopups, &m_deleteMapXml, &m_noFollowMaps, &m_canvasWidth,
                              &m_canvasHeight, &m_thumbWidth, &m_thumbHeight, &m_autoUpdate}) {
        ReadLong(*value);
    }
    PrefsStoreReadOsStr(m_reportLanguage);
    PrefsStoreReadOsStr(m_spellingLanguage);
    ReadLong(m_spellingOptions);
    m_benchmarks.LoadFromPrefs();

    // This bit is on after every successful load, whatever was stored: 0x03 becomes 0x13.
    m_spellingOptions.m_value |= 0x10;
    // The style id must be settled before Create uses it below. An id that fails the check falls
    // back to style 2.
    if (m_style.m_value == -1 || !CMapStyle::IsValidStyleId(static_cast<std::uint64_t>(m_style.m_value))) {
        m_style.m_value = 2;
    }
    // Only the global preferences get a style object here; other instances keep the m_mapStyle
    // they had. LoadPrefs runs before the store is closed.
    if (IsGlobal()) {
        m_mapStyle.reset(CErrMapStyle::Create(static_cast<long>(m_style.m_value), nullptr));
        m_mapStyle->LoadPrefs();
    }
    PrefsStoreClose();

    // A build below 1 means that no usable build number was loaded, so there is nothing to
    // upgrade. The upgrade touches only members in memory and so can run after the close; its
    // result reaches the store with the next Save.
    if (m_prefsBuild.m_value >= 1 && m_prefsBuild.m_value < HostGetBuildNumber()) UpgradeOldPrefs();
}

void CPrefs::Save() {
    // Both early returns are silent, so a caller cannot tell that nothing was saved.
    if (!HostCanWritePrefsStore()) return;
    if (PrefsStoreOpen(m_siteStorePath.c_str()) != kPrefsStoreOpened) return;

    m_lastWrite.m_value = FormatHttpDateNow();
    // Stamping the running build makes the next Load by this build skip the upgrade. Both stamps
    // must be set before the writes below.
    m_prefsBuild.m_value = HostGetBuildNumber();

    m_lastWrite.Save();
    m_prefsSiteUrl.Save();
    for (const CPrefsLong* value :
         {&m_prefsBuild, &m_sitesMapped, &m_pagesMapped, &m_mappingTime, &m_timesRun, &m_pageTimeout, &m_pageDelay,
          &m_domReadyDelay, &m_style, &m_crawlDepth, &m_usePaths, &m_useAreaTags, &m_autoLogin, &m_useParamTags,
          &m_useJavaScript, &m_runJavaScript, &m_runActiveX, &m_visitSubDomains, &m_useREP, &m_useCanonical,
          &m_useCache, &m_ignoreCGI, &m_newPageDays, &m_tipFlags, &m_asyncCalls, &m_offscreenThumbs,
          &m_showLegacyFeatures}) {
        WriteLong(*value);
    }

    PrefsStoreWriteRecentScans(m_recentScans);
    PrefsStoreWriteOsStrList(m_recentURLs);
    m_additionalURLs.Save();
    for (const CPrefsUtfStrList* list : {&m_blockedURLs, &m_ignoredParams, &m_seoKeywords, &m_errKeywords,
                                         &m_requiredKeywords, &m_ignoredRules}) {
        PrefsStoreWriteUtfStrList(*list);
    }
    PrefsStoreWriteLongMap(m_ruleStates);
    PrefsStoreWriteOsStrList(m_toolPaths);
    PrefsStoreWriteUtfStrList(m_additionalDomains);
    PrefsStoreWriteUtfStrList(m_acceptTypes);
    m_defaultDir.Save();
    m_htmlExtension.Save();
    m_mapFontName.Save();

    for (const CPrefsLong* value : {&m_mapFontSize, &m_mapTextColor, &m_mapBackColor, &m_mapFrameColor}) {
        WriteLong(*value);
    }
    PrefsStoreWriteColors(m_customColors);
    WriteLong(m_treeViewText);
    m_restartSiteFile.Save();
    m_restartStateFile.Save();
    m_restartUrl.Save();
    for (const CPrefsLong* value : {&m_maxPageWeight, &m_minReadingAge, &m_maxExternalPageCount, &m_maxIssueCount,
                                    &m_maxLocationCount, &m_allowIgnoreLimits, &m_userAgent}) {
        WriteLong(*value);
    }
    m_userAgentString.Save();
    for (const CPrefsLong* value : {&m_webView, &m_saveViewSource, &m_freeUnusedLibs, &m_useContentSniffing,
                                    &m_cancelPopups, &m_noFollowMaps, &m_thumbWidth, &m_thumbHeight,
                                    &m_autoUpdate}) {
        WriteLong(*value);
    }
    m_reportLanguage.Save();
    m_spellingLanguage.Save();
    WriteLong(m_spellingOptions);
    // The benchmarks write their own entries and need the store still open, as in Load.
    m_benchmarks.SaveToPrefs();

    PrefsStoreClose();
}

void CPrefs::UpgradeOldPrefs() {
    // Load only checks that the store is older than the running build; this narrows it to builds 1
    // to 1792, the ones without rule states.
    if (m_prefsBuild.m_value < 1 || m_prefsBuild.m_value > kLastBuildWithoutRuleStates) return;
    for (const char* id : kMigratedRuleIds) {
        const UtfString key = MakeUtf(id);
        // With "SEO" and "BugOpera" ignored, both get state 2 and leave the old list, and the
        // remaining ids get 0. Each id thus ends up in the state map and no longer depends on the
        // list.
        if (m_ignoredRules.IndexOf(key) != -1) {
            m_ruleStates.Set(key, kRuleStateIgnored);
            m_ignoredRules.Remove(key);
        } else {
            m_ruleStates.Set(key, 0);
        }
    }
}

// ---- Factory reset ---------------------------------------------------------------------

void CPrefs::FactoryReset() {
    // A second object for the same site supplies the default values. They are copied member by
    // member, so whatever is not copied, such as the run counters, recent scans and restart files,
    // keeps its value.
    CPrefs fresh(m_prefsSiteUrl.m_value.c_str(), false);
    // Callers lose the current map and the contents of the web as well as their settings.
    CSiteMap::SetCurrentMap(nullptr);
    g_theWeb.Reset();
    // The accept types, tool paths and spelling language copied further down come from this call,
    // so it must precede the copying.
    fresh.SetDefaultAcceptTypes();

    // Pointers to members let one loop copy the same field from one object to the other. A new
    // setting is reset only if it is added to one of these lists or copied on its own.
    for (auto member : {&CPrefs::m_pageTimeout, &CPrefs::m_pageDelay, &CPrefs::m_domReadyDelay, &CPrefs::m_style,
                        &CPrefs::m_crawlDepth, &CPrefs::m_usePaths, &CPrefs::m_useAreaTags, &CPrefs::m_autoLogin,
                        &CPrefs::m_useParamTags, &CPrefs::m_useJavaScript, &CPrefs::m_runJavaScript,
                        &CPrefs::m_runActiveX, &CPrefs::m_visitSubDomains, &CPrefs::m_useREP,
                        &CPrefs::m_useCanonical, &CPrefs::m_useCache, &CPrefs::m_newPageDays, &CPrefs::m_ignoreCGI,
                        &CPrefs::m_tipFlags, &CPrefs::m_asyncCalls, &CPrefs::m_offscreenThumbs,
                        &CPrefs::m_showLegacyFeatures}) {
        (this->*member).m_value = (fresh.*member).m_value;
    }
    // The style object must be rebuilt to match the m_style just copied. LoadPrefs is not called,
    // so style settings from the store are not read back in.
    m_mapStyle.reset(CErrMapStyle::Create(static_cast<long>(fresh.m_style.m_value), nullptr));
    m_mapFontName.m_value = fresh.m_mapFontName.m_value;
    for (auto member : {&CPrefs::m_mapFontSize, &CPrefs::m_mapTextColor, &CPrefs::m_mapBackColor,
                        &CPrefs::m_mapFrameColor, &CPrefs::m_maxPageWeight, &CPrefs::m_maxExternalPageCount,
                        &CPrefs::m_minReadingAge, &CPrefs::m_maxIssueCount, &CPrefs::m_maxLocationCount,
                        &CPrefs::m_limitLinksOut, &CPrefs::m_allowIgnoreLimits, &CPrefs::m_userAgent}) {
        (this->*member).m_value = (fresh.*member).m_value;
    }
    m_userAgentString.m_value = fresh.m_userAgentString.m_value;
    for (auto member : {&CPrefs::m_webView, &CPrefs::m_saveViewSource, &CPrefs::m_freeUnusedLibs,
                        &CPrefs::m_useContentSniffing, &CPrefs::m_parseHtml5, &CPrefs::m_cancelPopups,
                        &CPrefs::m_canvasWidth, &CPrefs::m_canvasHeight, &CPrefs::m_thumbWidth,
                        &CPrefs::m_thumbHeight}) {
        (this->*member).m_value = (fresh.*member).m_value;
    }
    m_reportLanguage.m_value = fresh.m_reportLanguage.m_value;
    m_spellingLanguage.m_value = fresh.m_spellingLanguage.m_value;
    m_spellingOptions.m_value = fresh.m_spellingOptions.m_value;
    m_autoUpdate.m_value = fresh.m_autoUpdate.m_value;
    m_schemaLocation = fresh.m_schemaLocation;
    m_rulesLocation = fresh.m_rulesLocation;
    m_htmlExtension.m_value = fresh.m_htmlExtension.m_value;
    m_customColors.m_value = fresh.m_customColors.m_value;
    m_treeViewText.m_value = fresh.m_treeViewText.m_value;
    m_additionalURLs.m_value = fresh.m_additionalURLs.m_value;
    for (auto member : {&CPrefs::m_blockedURLs, &CPrefs::m_ignoredParams, &CPrefs::m_seoKeywords,
                        &CPrefs::m_errKeywords, &CPrefs::m_requiredKeywords, &CPrefs::m_ignoredRules}) {
        (this->*member).m_value = (fresh.*member).m_value;
    }
    m_ruleStates.m_value = fresh.m_ruleStates.m_value;
    m_toolPaths.m_value = fresh.m_toolPaths.m_value;
    m_additionalDomains.m_value = fresh.m_additionalDomains.m_value;
    m_acceptTypes.m_value = fresh.m_acceptTypes.m_value;

    // The per-class entries and the preset choice live in the store and not in members, so copying
    // cannot reset them. The setters below do not open the store themselves, hence the open and
    // close around them.
    PrefsStoreOpen(m_siteStorePath.c_str());
    // The bounds come from the rule categories loaded at this moment, so this has to run before
    // the rule set is reloaded.
    for (const char* id : kBrowserCategoryIds) SetClassVersionFrom(id, DefaultVersionFrom(id));
    SetClassPriority("AccWcag2", kDefaultClassPriority);
    SetClassPriority("AccWcag2.1", kDefaultClassPriority);
    SetPresetChoice("PresetsAccCompat", "");
    PrefsStoreClose();

    // Save opens and closes the store itself, which is why it follows the close above. The rule
    // set is reloaded last, once the reset entries and members are written.
    Save();
    ReloadRuleSet();
}

// ---- The store around the rule set's own entries ----------------------------------------

bool CPrefs::OpenStore() {
    // A host that may not read the store still gets true, so its caller carries on; the priority
    // and version getters then return defaults without touching the store.
    if (!HostCanReadPrefsStore()) return true;
    return PrefsStoreOpen(nullptr) == kPrefsStoreOpened;
}

void CPrefs::CloseStore() {
    PrefsStoreClose();
}

// The store must already be open, through OpenStore or otherwise; the same holds for the other
// per-class and preset accessors below.
std::int16_t CPrefs::GetClassPriority(const char* id) {
    if (!HostCanReadPrefsStore()) return kDefaultClassPriority;
    // The key needs a named variable that outlives the entry, because the entry keeps only a
    // pointer to its text.
    const WideString key = ClassKey(id, L"-Priority");
    CPrefsLong entry(key.c_str(), kDefaultClassPriority);
    ReadLong(entry);
    // Only the low 16 bits are kept and read as signed: 65542 gives 6 and 65535 gives -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(entry.m_value & 0xFFFF));
}

void CPrefs::SetClassPriority(const char* id, std::int16_t priority) {
    if (!HostCanWritePrefsStore()) return;
    const WideString key = ClassKey(id, L"-Priority");
    CPrefsLong entry(key.c_str(), kDefaultClassPriority);
    ReadLong(entry);
    // The entry starts at the default of 6 before the read, so an unchanged priority costs no
    // write.
    if (entry.m_value == priority) return;
    entry.m_value = priority;
    WriteLong(entry);
}

double CPrefs::GetClassVersionFrom(const char* id) {
    // The category's own bound is only the starting value; a stored entry replaces it. Versions
    // are stored as whole numbers, so the double returned has no fraction.
    std::int64_t version = TruncateVersion(DefaultVersionFrom(id));
    if (HostCanReadPrefsStore()) {
        const WideString key = ClassKey(id, L"-VersionFrom");
        CPrefsLong entry(key.c_str(), version);
        ReadLong(entry);
        version = entry.m_value;
    }
    return static_cast<double>(version);
}

void CPrefs::SetClassVersionFrom(const char* id, double version) {
    if (!HostCanWritePrefsStore()) return;
    const std::int64_t truncated = TruncateVersion(version);
    // Both sides are compared as whole numbers, so 11.9 over a stored 11 writes nothing. The
    // getter falls back to the category's bound, so setting that bound when no entry exists leaves
    // the store untouched as well.
    if (truncated == TruncateVersion(GetClassVersionFrom(id))) return;
    const WideString key = ClassKey(id, L"-VersionFrom");
    CPrefsLong entry(key.c_str(), truncated);
    WriteLong(entry);
}

UtfString CPrefs::GetPresetChoice(const char* groupId) {
    // The group id is used as the key without a suffix, so it must not clash with the name of
    // another stored preference.
    const WideString key = ClassKey(groupId, L"");
    CPrefsUtfStr entry(key.c_str());
    PrefsStoreReadUtfStr(entry);
    return entry.m_value;
}

void CPrefs::SetPresetChoice(const char* groupId, const char* presetId) {
    const WideString key = ClassKey(groupId, L"");
    CPrefsUtfStr entry(key.c_str());
    // A null preset id is stored as empty text; the entry is overwritten, not deleted.
    entry.m_value = MakeUtf(presetId ? presetId : "");
    entry.Save();
}

std::int64_t CPrefs::GetRuleStateEntry(const char* id, std::int64_t defaultState) const {
    const std::int64_t* state = m_ruleStates.Find(MakeUtf(id ? id : ""));
    // As unsigned numbers, negative states become huge, so one comparison rejects both ends: 5 is
    // returned, while 6 and -1 give the default.
    if (state && static_cast<std::uint64_t>(*state) < static_cast<std::uint64_t>(kRuleStateCount)) return *state;
    return defaultState;
}

void CPrefs::SetRuleStateEntry(const char* id, std::int64_t state) {
    // The state is not range-checked here but when it is read, and it stays in memory until Save
    // writes the map.
    m_ruleStates.Set(MakeUtf(id ? id : ""), state);
}

// ---- Crash reporting -------------------------------------------------------------------

int GetCrashReportingPref() {
    CPrefsLong& value = CrashReportingValue();
    bool found = false;
    if (PrefsStoreOpen(nullptr) == kPrefsStoreOpened) {
        // The result is needed here to tell a stored 0 from a missing entry, which ReadLong would
        // hide.
        found = PrefsStoreRead(value, &value.m_value, sizeof value.m_value, kPrefsTypeInteger);
        PrefsStoreClose();
    }
    // Without a store or an entry the answer is 1, not the 0 the shared object was built with.
    return found ? static_cast<int>(value.m_value) : 1;
}

void SetCrashReportingPref(int setting) {
    CPrefsLong& value = CrashReportingValue();
    value.m_value = setting;
    // If the store does not open, the setting stays only in the shared object. The getter does not
    // fall back on it: while the store stays closed to it, it returns 1.
    if (PrefsStoreOpen(nullptr) != kPrefsStoreOpened) return;
    WriteLong(value);
    PrefsStoreClose();
}
