// The page's view-source files: where they lie and how they are written and
// put in place.
#include <string>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/FileUtil.h"
#include "Foundation/HostInterface.h"
#include "Linux/BrowserControl.h"
#include "Linux/WinCompat.h"
#include "Linux/WinFiles.h"
#include "Prefs/Prefs.h"
#include "Reports/SiteMap.h"
#include "Reports/ViewSource.h"


WideString CPage::GetViewSourceFileNames(const CSiteMap* map, int view) const {
    WideString folder;
    if (map && !TestFlags(kFlagTempResources)) folder = CSiteMap::GetResourceDir(map);
    // A map that never had a resource folder would leave a bare name, written
    // wherever the process happens to run.
    if (folder.empty()) folder = CPrefs::Global().m_tmpResourceDir;
    return folder + std::to_wstring(m_pageId) + (view == 2 ? L".dom.htm" : L".view.htm");
}

bool CPage::HasLocalCopy() const {
    CBrowserControl* browser = HostGetBrowserControl();
    const WideString path = browser ? browser->GetLocalFile(const_cast<CPage*>(this), kLocalFileCopy) : GetLocalFileName();
    return !path.empty() && FileExists(path.c_str());
}

WideString CPage::SaveViewSource(CValidator* validator, int view, bool replace) {
    if (IsViewSourceForIssuesOnly()) {
        CThreadLock guard(g_theWeb.GetMutex());
        if (m_issues.empty()) return {};
    }
    const WideString path = GetViewSourceFileNames(CSiteMap::GetCurrentMap(), view);
    const bool stale = TestFlags(kFlagStaleViewSource);
    const bool busy = HostGetCrawlerState() == kCrawlerBusy;
    // Only a save that may be skipped, or the busy-time trace, asks the disk.
    const bool exists = ((!replace && !stale && TestFlags(kFlagViewSource)) || busy) && FileExists(path.c_str());
    if (!replace && !stale && TestFlags(kFlagViewSource) && exists) return path;

    NarrowString url;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        if (m_ownLink) url = m_ownLink->GetUrlText();
    }
    if (busy) {
        g_theLog.Log(kLogTrace,
                     "CPage::SaveViewSource re-saving %hs isReplaceExisting=%d GetFileExists=%d GetViewSourceDirty=%d\n",
                     url.c_str(), replace ? 1 : 0, exists ? 1 : 0, stale ? 1 : 0);
    }

    if (validator && !validator->GetDocument().IsLoaded()) {
        int locality = 0;
        bool linkExists = false;
        int status = 0;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            locality = m_ownLink ? m_ownLink->GetLocality() : 0;
            linkExists = m_ownLink && m_ownLink->TestFlags(kLinkFlagExists);
            status = GetStatus();
        }
        // No links are recorded while the DOM is only loaded for the view.
        const bool followed = TestFlags(kFlagFollowLinks) && linkExists;
        SetFlags(kFlagFollowLinks, false);
        NarrowString mimeType;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            mimeType = GetEffectiveMimeType().c_str();
        }
        // The DOM is only loaded for the view: the page keeps the title it has.
        CPooledString title;
        CPooledString shortTitle;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            title = m_title;
            shortTitle = m_shortTitle;
        }
        if (locality == kLocalityRobotsBlocked || locality == kLocalityPrefsBlocked || !IsGoodPageStatus(status)) {
            validator->LoadDom(this, kLoadDomFactsOnly);
        } else if (CValidator::IsKnownMimeType(mimeType.c_str()) && HasLocalCopy()) {
            // What the visit kept, never a second request: a page whose copy
            // is gone shows its facts only.
            validator->SetIssueMode(kIssueModeSuppressed);
            validator->LoadDom(this, kLoadDomSource);
        } else {
            validator->LoadDom(this, kLoadDomFactsOnly);
        }
        validator->AnnotateLinks();
        SetFlags(kFlagFollowLinks, followed);
        {
            CThreadLock guard(g_theWeb.GetMutex());
            if (!(m_title == title)) {
                if (m_site && !m_title.IsEmpty()) m_site->RemovePageTitle(this);
                m_title = title;
                if (m_site && !m_title.IsEmpty()) m_site->AddPageTitle(this);
            }
            m_shortTitle = shortTitle;
        }
    }

    CViewPage request(this, static_cast<std::uint8_t>(view), validator, L"../");
    WideString written = CViewPage::GetViewSourcePage(request);
    written = written.substr(0, written.find(L'?'));

    if (!MoveFileEx(written.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // The page keeps its flags, so the next save tries again.
        g_theLog.Log(kLogError, "CPage::SaveViewSource move %ls to %ls failed err=%ld\n", written.c_str(),
                     path.c_str(), static_cast<long>(GetLastError()));
        if (!written.empty()) DeleteFile(written.c_str());
        return {};
    }
    if (TestFlags(kFlagStaleViewSource)) {
        g_theLog.Log(kLogTrace, "CPage::SetViewSourceDirty set isValue=%d %hs\n", 0, url.c_str());
    }
    SetFlags(kFlagStaleViewSource, false);
    SetFlags(kFlagViewSource, true);
    return path;
}
