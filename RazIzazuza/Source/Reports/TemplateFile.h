// Map templates: an HTML file split by a marker comment into a header and a
// footer, written out with the other marker comments replaced.
#pragma once

#include <fstream>
#include <ostream>

#include "Foundation/EngineTypes.h"

class CTemplateFile {
public:
    CTemplateFile() = default;
    virtual ~CTemplateFile();
    CTemplateFile(const CTemplateFile&) = delete;
    CTemplateFile& operator=(const CTemplateFile&) = delete;

    // Opens the file as bytes; a file that cannot be opened throws
    // CTemplateError 0xE0018 naming it.
    void Open(const WideString& path);
    // Whether a split marker comes before the end. Each call (and each
    // writer) rescans the template from its start.
    bool CheckValid();
    // Everything before the first split marker; siteMapPage adds the extras
    // of a stand-alone site-map page.
    void OutputHeader(std::ostream& out, bool siteMapPage);
    // Everything after the first split marker.
    void OutputFooter(std::ostream& out);

    // Written in place of the CSS marker.
    NarrowString m_styleText;

private:
    bool Rewind();

    std::ifstream m_file;
};
