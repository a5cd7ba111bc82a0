// Reading the view-source pages a check wrote. With the echo templates
// (fixtures/reports/viewsource/echo) in force, a page's frame carries a copy
// of the DOM the check had built when the page was written, and each issue
// shows as "[rule line:col index]".
#pragma once

#include <string>

#include "Foundation/EngineTypes.h"

class CPage;
class CXmlDoc;

namespace viewsource {

// Points the report templates at the echo templates while it lives; the
// process's temporary resource folder is emptied first, so no page of an
// earlier test is read.
class CEchoTemplates {
public:
    CEchoTemplates();
    ~CEchoTemplates();
    CEchoTemplates(const CEchoTemplates&) = delete;
    CEchoTemplates& operator=(const CEchoTemplates&) = delete;

private:
    WideString m_saved;
};

// The page's view-source file of the view (1 source, 2 DOM) where the
// current map puts it; empty when there is none.
std::string ReadPage(CPage* page, int view = 1);
// The DOM an echo frame carries, loaded into `dom` (root "doc"); false when
// the page has no such file.
bool LoadEchoedDom(CPage* page, CXmlDoc& dom, int view = 1);

}  // namespace viewsource
