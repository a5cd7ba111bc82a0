/*
 * Prepares the input of an XSL report: the stylesheet is loaded, its options join the caller's
 * flags, and the data set is written beside the start page and, in the longer variant, loaded
 * back. Copying the graphics is independent of that chain.
 */
#include "Reports/ReportSave.h"

#include "Foundation/FileUtil.h"
#include "Foundation/HostInterface.h"
#include "Linux/XslDoc.h"
#include "Prefs/Prefs.h"
#include "Reports/SiteMap.h"
#include "Reports/XmlMap.h"

ReportSource WriteReportSource(CSiteMap& map, const WideString& xslPath, long flags, CXslDoc& xsl) {
    ReportSource source;
    source.m_dataPath = ReplacePathExtension(map.GetStartPagePath(), L".xml");
    xsl.LoadDoc(xslPath);
    // The stylesheet has to be loaded by now, since its options help decide what SaveXmlData
    // writes; the merged flags also go back to the caller.
    source.m_flags = flags | static_cast<long>(CXmlMap::GetXslOptions(xsl));
    if (source.m_flags & kMapSaveTemporary) {
        RegisterTempFile(map.GetStartPagePath());
        RegisterTempFile(source.m_dataPath);
    }
    HostSetProgressRange(50, 100);
    map.SaveXmlData(source.m_dataPath, source.m_flags);
    HostSetSubProgress(20);
    return source;
}

ReportSource PrepareReportSource(CSiteMap& map, const WideString& xslPath, long flags, CXslDoc& xsl, CXmlDoc& data) {
    const ReportSource source = WriteReportSource(map, xslPath, flags, xsl);
    data.LoadDoc(source.m_dataPath);
    HostSetSubProgress(60);
    xsl.RegisterNamespaces();
    return source;
}

void CopyReportGraphics(const WideString& startPagePath, bool alsoTemporary) {
    const CPrefs& prefs = CPrefs::Global();
    const WideString graphics = prefs.m_resDir + L"Report";
    CopyFiles(graphics.c_str(), (DirectoryOf(startPagePath) + L"Report").c_str());
    if (alsoTemporary) CopyFiles(graphics.c_str(), (prefs.m_tmpResourceDir + L"../Report").c_str());
}
