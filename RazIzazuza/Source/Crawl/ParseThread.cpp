/*
 * Finds a collected page's local file and parses it when it is markup, otherwise titles the page
 * from its own link, and runs the page check either way.
 */
#include "Crawl/ParseThread.h"

#include <cstring>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/HostInterface.h"
#include "Linux/BrowserControl.h"

bool CParseThread::IsMarkup(const CPage* page) {
    if (!page) return false;
    CThreadLock guard(g_theWeb.GetMutex());
    return std::strcmp(CValidator::GetValidatorKind(page->GetEffectiveMimeType().c_str()), "html") == 0;
}

void CParseThread::Run() {
    if (!m_page) return;
    if (IsMarkup(m_page)) {
        CBrowserControl* browser = HostGetBrowserControl();
        // Held in a local so that the pointer from c_str() stays valid throughout ParseFile.
        const WideString path = browser ? browser->GetLocalFile(m_page, kLocalFileCopy) : m_page->GetLocalFileName();
        m_page->ParseFile(path.c_str(), m_validator, 0);
    } else if (const CLink* own = m_page->GetOwnLink()) {
        m_page->SetTitle(own->GetUrlText());
    }
    m_page->Check(m_validator);
}
