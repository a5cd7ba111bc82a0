// Stand-in until the XML map brings its own reading of a style sheet's
// "qvxml-option" instructions; the export of the command-line program needs
// the flags now.
#pragma once

class CXslDoc;

// The report-data flags the style sheet's options ask for.
long ExportXslOptionsStandIn(const CXslDoc& stylesheet);
