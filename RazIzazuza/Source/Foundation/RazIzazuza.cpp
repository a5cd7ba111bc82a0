/*
 * Brings the engine's process-wide parts up in one fixed sequence and takes them down in another,
 * telling the host how far start-up has come. The log is started before the other parts and ended
 * after them, because both sequences write to it on the way. The one piece of state kept here is a
 * flag that ties Term's decrement of the HTML5 library's instance count to the increment made by
 * Init.
 */
#include "Foundation/RazIzazuza.h"

#include <atomic>

#include "Analysis/TextAnalysis.h"
#include "Check/MediaValidator.h"
#include "Crawl/PageRes.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssTables.h"
#include "Fetch/Replayer.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StandInJournal.h"
#include "Html/Html5Parser.h"
#include "Html/Html5Validator.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "Reports/SiteMap.h"

namespace {

// Term gives back only the registration Init took, so a start-up that threw
// before it (or no start-up at all) leaves the library's count alone.
std::atomic<bool> g_html5Registered{false};

}  // namespace

void RegisterHtml5Instance() {
    InstanceTracker::IncrementInstanceCount();
}

void UnregisterHtml5Instance() {
    InstanceTracker::DecrementInstanceCount();
}

void CRazIzazuza::Init(int loadRules) {
    g_theLog.Init();
    HostSetSubProgress(0);
    RegisterHtml5Instance();
    g_html5Registered = true;
    GetRuleGlobalPrefs().LoadJunkWords();
    InitXmlLibrary();
    HostSetSubProgress(10);
    CPageRes::Init();

    // A loadRules of 0 leaves out both the rule set and the web's status icons. Term still calls
    // g_theRuleSet.Term() and g_theWeb.Clear() on either path.
    if (loadRules) {
        HostShowStatusText(L"Loading rules");
        g_theLog.Log(kLogStartup, "CRazIzazuza::Init: g_theRuleSet.Init()\n");
        g_theRuleSet.Init();
        g_theLog.Log(kLogStartup, "CRazIzazuza::Init: g_theWeb.Init()\n");
        g_theWeb.InitStatusIcons();
    } else {
        g_theLog.Log(kLogStartup, "CRazIzazuza::Init: not loading g_theRuleSet\n");
    }

    CssInitTables();
    CCssEngine::Init();
    HostSetSubProgress(50);

    g_theLog.Log(kLogStartup, "CRazIzazuza::Init: CTextAnalysis::Init()\n");
    HostShowStatusText(L"Loading dictionaries");
    CTextAnalysis::Init();
    HostSetSubProgress(60);

    HostShowStatusText(L"Loading parser");
    CHtml5Parser::Init();
    CHtml5Validator::Init();
    CMediaValidator::Init();
    HostSetSubProgress(70);

    g_theLog.Log(kLogStartup, "CRazIzazuza::Init: g_theReplayer.Init()\n");
    g_theReplayer.Init();
    g_theLog.Log(kLogStartup, "CRazIzazuza::Init: complete\n");
    HostSetSubProgress(100);
    HostShowStatusText(L"");
}

// Not a full mirror of Init: text analysis goes first and the rule set second. The tail does run
// backwards, though: page resources, XML library, preferences and log end in the reverse of their
// starting order.
void CRazIzazuza::Term() {
    g_theLog.Log(kLogStartup, "CRazIzazuza::Term: CTextAnalysis::Term()\n");
    CTextAnalysis::Term();
    g_theLog.Log(kLogStartup, "CRazIzazuza::Term: g_theRuleSet.Term()\n");
    g_theRuleSet.Term();
    CCssEngine::Term();
    CHtml5Parser::Term();
    CHtml5Validator::Term();
    CMediaValidator::Term();
    g_theLog.Log(kLogStartup, "CRazIzazuza::Term: g_theReplayer.Term()\n");
    g_theReplayer.Term();
    CMapIconList::CleanUp();
    g_theWeb.Clear();
    CPageRes::Term();
    TermXmlLibrary();
    GetRuleGlobalPrefs().Shutdown();
    // Nothing after this writes to the log.
    g_theLog.Term();
    // exchange reads and clears the flag in one atomic step, so a repeated Term finds false and
    // does not decrement a second time.
    if (g_html5Registered.exchange(false)) UnregisterHtml5Instance();
}
