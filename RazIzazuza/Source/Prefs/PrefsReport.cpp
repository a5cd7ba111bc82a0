// The plain-text report of a CPrefs: every member, or only those that differ
// from a freshly built default object. The log's closing dump and the support
// request read it; nothing parses it back.
#include <string>

#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"

namespace {

// Gathers the report in m_text, one call per preference. The methods that take a pointer to member
// apply it to m_prefs and, where they compare, to m_defaults, so a single method serves all
// preferences of one type. Lines are only ever appended, so the order of the calls is the order of
// the report.
class CChangeReport {
public:
    CChangeReport(const CPrefs& prefs, const CPrefs& defaults, bool full)
        : m_prefs(prefs), m_defaults(defaults), m_full(full) {}

    // The reference points into this object and dies with it; a caller that needs the text for
    // longer has to copy it.
    const std::string& Text() const { return m_text; }

    // With fullOnly set, a changed value is not enough to print the line. A counter at 12 against
    // a default of 0 gives Printed(true, true), which is false in the short report and true in the
    // full one.
    void Integer(const char* name, CPrefsLong CPrefs::*member, bool fullOnly = false) {
        const std::int64_t value = (m_prefs.*member).m_value;
        if (Printed(fullOnly, value != (m_defaults.*member).m_value)) Line(name, std::to_string(value));
    }

    // For wide texts wrapped in a preference object. The comparison is made on the wide text
    // itself, and the conversion to UTF-8 happens only once the line is known to be printed.
    void Wide(const char* name, CPrefsOsStr CPrefs::*member) {
        const WideString& value = (m_prefs.*member).m_value;
        if (Printed(false, value != (m_defaults.*member).m_value)) Line(name, WideToUtf8String(value));
    }

    // The same test as Wide, for members that are bare WideString fields with no preference
    // object, and so no store key, around them.
    void WideField(const char* name, WideString CPrefs::*member) {
        const WideString& value = m_prefs.*member;
        if (Printed(false, value != m_defaults.*member)) Line(name, WideToUtf8String(value));
    }

    // Takes no part in the comparison with the defaults: the words appear in the full report only,
    // however they were changed.
    void JunkWords() {
        if (m_full) Line("m_junkWords", UtfAsString(UtfString(m_prefs.m_junkWords.c_str())));
    }

    // The default object is not consulted here. Any stored scan is printed in both kinds of
    // report, and an empty list leaves no header even in the full one. An entry with scope 2
    // becomes an indented line holding the address followed by " (2)".
    void RecentScans() {
        const CPrefsVector& scans = m_prefs.m_recentScans;
        if (scans.GetCount() == 0) return;
        Header("m_recentScans");
        for (std::size_t i = 0; i < scans.GetCount(); ++i) {
            // The loop bound keeps i below the count, so GetAt cannot return null here and the
            // entry is used unchecked.
            const RecentScanEntry* entry = scans.GetAt(i);
            m_text += "  " + std::string(entry->m_url.c_str()) + " (" + std::to_string(entry->m_scope) + ")\n";
        }
    }

    // Lists passed here are left out of the short report altogether. In the full report the header
    // is written even when the list is empty, which shows that the list was looked at.
    void WideList(const char* name, CPrefsOsStrList CPrefs::*member) {
        if (!m_full) return;
        const CPrefsOsStrList& list = m_prefs.*member;
        Header(name);
        for (std::size_t i = 0; i < list.GetCount(); ++i) m_text += "  " + WCharsToUtf8String(list.GetAt(i)) + "\n";
    }

    // A list is printed whole or not at all, without marking which entries are new. One that has
    // been emptied while the default has entries still prints, as a header with nothing under it.
    void UtfList(const char* name, CPrefsUtfStrList CPrefs::*member) {
        const CPrefsUtfStrList& list = m_prefs.*member;
        if (!Printed(false, list.GetCount() != (m_defaults.*member).GetCount())) return;
        Header(name);
        for (std::size_t i = 0; i < list.GetCount(); ++i) {
            // The cast only changes the pointer's type: the bytes are UTF-8 already and go into
            // the report unconverted.
            m_text += "  " + std::string(reinterpret_cast<const char*>(list.GetAt(i))) + "\n";
        }
    }

    // Reports only the absence of a map style, in both kinds of report; a style that is present
    // adds no line.
    void MapStyle() {
        if (!m_prefs.m_mapStyle) m_text += "m_mapStyle nullptr\n";
    }

private:
    // The one place that decides between the two kinds of report. The full report overrides
    // everything; otherwise a member needs a changed value and must not be marked fullOnly.
    bool Printed(bool fullOnly, bool changed) const { return m_full || (!fullOnly && changed); }

    // Texts stop at their first zero character.
    void Line(const char* name, const std::string& value) {
        // A value of 5 for m_pageDelay comes out as the name, a tab, a space, then 5 and a line
        // end.
        m_text += name;
        m_text += "\t ";
        m_text += value.c_str();
        m_text += '\n';
    }

    void Header(const char* name) {
        m_text += name;
        m_text += "...\n";
    }

    // Both objects are referred to, not copied, so they must outlive the report.
    const CPrefs& m_prefs;
    const CPrefs& m_defaults;
    const bool m_full;
    std::string m_text;
};

}  // namespace

// Compares against a second CPrefs built on the spot for the same site address, so the address
// itself is not a source of differences. A detail level of exactly -1 asks for the full report;
// any other level gives the short one.
UtfString CPrefs::DescribeChanges(const CPrefs& prefs, const CDebugContext& context) {
    CPrefs defaults(prefs.m_prefsSiteUrl.m_value.c_str(), false);
    // This has to run before the first comparison, because the report reads the default object at
    // the moment each line is decided.
    defaults.SetDefaultAcceptTypes();
    CChangeReport report(prefs, defaults, context.m_detail == -1);

    // Only the first entry spells out std::pair; the type deduced from it serves the braced
    // entries after it. Members of another type therefore need a loop of their own, or a single
    // call.
    for (auto [name, member] : {std::pair{"m_sitesMapped", &CPrefs::m_sitesMapped},
                                {"m_pagesMapped", &CPrefs::m_pagesMapped},
                                {"m_mappingTime", &CPrefs::m_mappingTime},
                                {"m_timesRun", &CPrefs::m_timesRun}}) {
        // The final true keeps these running totals out of the short report.
        report.Integer(name, member, true);
    }
    for (auto [name, member] : {std::pair{"m_pageTimeout", &CPrefs::m_pageTimeout},
                                {"m_pageDelay", &CPrefs::m_pageDelay},
                                {"m_domReadyDelay", &CPrefs::m_domReadyDelay},
                                {"m_style", &CPrefs::m_style},
                                {"m_crawlDepth", &CPrefs::m_crawlDepth},
                                {"m_usePaths", &CPrefs::m_usePaths},
                                {"m_useAreaTags", &CPrefs::m_useAreaTags},
                                {"m_autoLogin", &CPrefs::m_autoLogin},
                                {"m_useParamTags", &CPrefs::m_useParamTags},
                                {"m_useJavaScript", &CPrefs::m_useJavaScript},
                                {"m_runJavaScript", &CPrefs::m_runJavaScript},
                                {"m_runActiveX", &CPrefs::m_runActiveX},
                                {"m_visitSubDomains", &CPrefs::m_visitSubDomains},
                                {"m_useREP", &CPrefs::m_useREP},
                                {"m_useCanonical", &CPrefs::m_useCanonical},
                                {"m_useCache", &CPrefs::m_useCache},
                                {"m_ignoreCGI", &CPrefs::m_ignoreCGI},
                                {"m_newPageDays", &CPrefs::m_newPageDays},
                                {"m_tipFlags", &CPrefs::m_tipFlags},
                                {"m_offscreenThumbs", &CPrefs::m_offscreenThumbs},
                                {"m_showLegacyFeatures", &CPrefs::m_showLegacyFeatures}}) {
        report.Integer(name, member);
    }
    for (auto [name, member] : {std::pair{"m_homePage", &CPrefs::m_homePage},
                                {"m_defaultDir", &CPrefs::m_defaultDir},
                                {"m_htmlExtension", &CPrefs::m_htmlExtension},
                                {"m_reportLanguage", &CPrefs::m_reportLanguage},
                                {"m_spellingLanguage", &CPrefs::m_spellingLanguage}}) {
        report.Wide(name, member);
    }
    // Called between the loops to keep its place in the report, since the neighbouring members are
    // wide texts.
    report.Integer("m_spellingOptions", &CPrefs::m_spellingOptions);
    report.Wide("m_mapFontName", &CPrefs::m_mapFontName);
    for (auto [name, member] : {std::pair{"m_mapFontSize", &CPrefs::m_mapFontSize},
                                {"m_mapTextColor", &CPrefs::m_mapTextColor},
                                {"m_mapBackColor", &CPrefs::m_mapBackColor},
                                {"m_mapFrameColor", &CPrefs::m_mapFrameColor},
                                {"m_treeViewText", &CPrefs::m_treeViewText}}) {
        report.Integer(name, member);
    }
    for (auto [name, member] : {std::pair{"m_restartSiteFile", &CPrefs::m_restartSiteFile},
                                {"m_restartStateFile", &CPrefs::m_restartStateFile},
                                {"m_restartUrl", &CPrefs::m_restartUrl}}) {
        report.Wide(name, member);
    }
    for (auto [name, member] : {std::pair{"m_rootDir", &CPrefs::m_rootDir},
                                {"m_resDir", &CPrefs::m_resDir},
                                {"m_templateDir", &CPrefs::m_templateDir},
                                {"m_exportTemplateDir", &CPrefs::m_exportTemplateDir},
                                {"m_tmpResourceDir", &CPrefs::m_tmpResourceDir},
                                {"m_tmpDir", &CPrefs::m_tmpDir},
                                {"m_helpDir", &CPrefs::m_helpDir},
                                {"m_welcomePage", &CPrefs::m_welcomePage}}) {
        // These are plain fields of CPrefs, hence WideField and not Wide.
        report.WideField(name, member);
    }
    report.JunkWords();
    report.WideField("m_imageMap", &CPrefs::m_imageMap);
    for (auto [name, member] : {std::pair{"m_maxPageWeight", &CPrefs::m_maxPageWeight},
                                {"m_minReadingAge", &CPrefs::m_minReadingAge},
                                {"m_maxExternalPageCount", &CPrefs::m_maxExternalPageCount},
                                {"m_maxIssueCount", &CPrefs::m_maxIssueCount},
                                {"m_maxLocationCount", &CPrefs::m_maxLocationCount},
                                {"m_limitLinksOut", &CPrefs::m_limitLinksOut},
                                {"m_allowIgnoreLimits", &CPrefs::m_allowIgnoreLimits},
                                {"m_userAgent", &CPrefs::m_userAgent}}) {
        report.Integer(name, member);
    }
    report.Wide("m_userAgentString.m_value", &CPrefs::m_userAgentString);
    report.Integer("m_noFollowMaps", &CPrefs::m_noFollowMaps);
    report.RecentScans();
    report.WideList("m_recentURLs", &CPrefs::m_recentURLs);
    report.Wide("m_additionalURLs.m_value", &CPrefs::m_additionalURLs);
    for (auto [name, member] : {std::pair{"m_blockedURLs", &CPrefs::m_blockedURLs},
                                {"m_ignoredParams", &CPrefs::m_ignoredParams},
                                {"m_seoKeywords", &CPrefs::m_seoKeywords},
                                {"m_errKeywords", &CPrefs::m_errKeywords},
                                {"m_requiredKeywords", &CPrefs::m_requiredKeywords},
                                {"m_ignoredRules", &CPrefs::m_ignoredRules}}) {
        report.UtfList(name, member);
    }
    report.WideList("m_toolPaths", &CPrefs::m_toolPaths);
    report.UtfList("m_additionalDomains", &CPrefs::m_additionalDomains);
    report.MapStyle();

    // The text is handed over while the report object still exists, because Text returns a
    // reference into it.
    return MakeUtf(report.Text());
}

void CPrefs::Dump(const CPrefs& prefs, CDebugContext& context) {
    // The default object the report builds is not free; skip it when the
    // lines would not be written anyway.
    if ((g_theLog.GetLevelMask() & kLogDetail) == 0) return;
    const UtfString report = DescribeChanges(prefs, context);
    g_theLog.Log(kLogDetail, "#########Dumping CPrefs##########\n");
    // The report is passed as an argument and not as the format, so percent signs in addresses or
    // keywords are not read as conversions.
    g_theLog.Log(kLogDetail, "%hs\n", UtfAsString(report).c_str());
}

// Dumps the global preferences, and does nothing while GetGlobal returns null.
void CPrefs::Dump(CDebugContext& context) {
    if (const CPrefs* global = GetGlobal()) Dump(*global, context);
}
