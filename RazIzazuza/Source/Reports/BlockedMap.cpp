/*
 * Loads, stores and saves through the CSiteMap base, then turns the report data into a page with a
 * single stylesheet transform written to the start page's path.
 */
#include "Reports/BlockedMap.h"

#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Linux/XslDoc.h"
#include "Prefs/Prefs.h"
#include "Reports/ReportData.h"
#include "Reports/ReportSave.h"

namespace {
CPersistentClassRegistration<CBlockedMap> s_blockedMapClass;
}  // namespace

void CBlockedMap::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CBlockedMap::Read\n");
    CSiteMap::Read(stream);
}

void CBlockedMap::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CBlockedMap::Write\n");
    CSiteMap::Write(stream);
}

void CBlockedMap::Save(const WideString& target, long flags, long depth) {
    const WideString xslPath = CPrefs::Global().m_templateDir + L"_BlockedSite.htm.xsl";
    HostSetProgressRange(0, 50);
    // The base save runs first, within progress 0 to 50; an empty target means the document's own
    // path.
    CSiteMap::Save(target.empty() ? GetDocumentPath() : target, flags, depth);
    if (flags & kMapSaveReport) {
        CXslDoc xsl;
        CXmlDoc data;
        PrepareReportSource(*this, xslPath, flags, xsl, data);
        ReportCategoryMap categories;
        SetReportXslParams(categories, xsl);
        HostSetSubProgress(70);
        data.Transform(xsl, GetStartPagePath());
        HostSetSubProgress(100);
    }
    // Tested apart from kMapSaveReport, so the graphics can be copied without a new report.
    if (flags & kMapSaveReportGraphics) CopyReportGraphics(GetStartPagePath(), false);
}
