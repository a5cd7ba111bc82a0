// The steps the report maps share: the stylesheet with its options, the data
// set written beside the start page and loaded back, and the report graphics.
#pragma once

#include "Foundation/EngineTypes.h"

class CSiteMap;
class CXmlDoc;
class CXslDoc;

struct ReportSource {
    WideString m_dataPath;
    long m_flags = 0;
};

// The first half of PrepareReportSource: the stylesheet and the data set
// written, nothing loaded, progress at 20.
ReportSource WriteReportSource(CSiteMap& map, const WideString& xslPath, long flags, CXslDoc& xsl);

// Loads the stylesheet, adds its options to the flags, registers temporary
// outputs (0x100), writes and loads the data set and registers the
// stylesheet's namespaces, with the progress marks of a report save.
ReportSource PrepareReportSource(CSiteMap& map, const WideString& xslPath, long flags, CXslDoc& xsl, CXmlDoc& data);

// Copies the "Report" graphics folder beside the start page (and, for a
// temporary save, beside the temporary thumbnails). Copy errors are ignored.
void CopyReportGraphics(const WideString& startPagePath, bool alsoTemporary);
