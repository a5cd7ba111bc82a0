// Engine start-up and shut-down: the browser style sheet that every cascade
// matches first, and the property tables.
#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"

CCssEngineTypes::CssStyleSheet g_cssBrowserStyleSheet;

void CCssEngine::Init() {
    CValidator validator;
    CCssEngine* engine = validator.GetCssEngine();
    engine->SetEnabled(true);
    engine->SetOrigin(1);

    const wchar_t* schemaDir = GetRuleGlobalPrefs().GetSchemaDir(0);
    const WideString path = WideString(schemaDir ? schemaDir : L"") + L"css/ua-html.css";
    const CLink link(nullptr, path.c_str(), kLinkLocalFile);
    CPage page(nullptr, link);
    if (page.GetEffectiveMimeType().IsEmpty())
        page.Headers().SetMimeType("text/css");
    if (link.TestFlags(kLinkFlagExists)) {
        // The validator parses only pages that answered well.
        page.SetLocalFileName(path);
        page.Headers().SetStatus(200, nullptr);
        validator.LoadDom(&page, kLoadDomSource);
    } else {
        g_theLog.Log(kLogError, "CCssEngine::Init no browser style sheet %hs\n", WideToUtf8(path).c_str());
    }

    if (!engine->GetStyleSheets().empty()) {
        g_cssBrowserStyleSheet = engine->GetStyleSheets().front();
        // The page and the node die with this function; the rules stay shared.
        g_cssBrowserStyleSheet.m_page = nullptr;
        g_cssBrowserStyleSheet.m_owner = CXmlNode();
    }
    BuildPropertyTables();
}

void CCssEngine::Term() {
    ClearStyleSheetCache();
    g_cssBrowserStyleSheet = CssStyleSheet();
}
