// Start-up of the text analyser: the stop list, the built-in word kinds, the
// spelling languages and the user's custom words.
#include <cstdio>
#include <memory>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"

void CTextAnalysis::Init() {
    const wchar_t* rulesDir = GetRuleGlobalPrefs().GetRulesDir(0);
    LoadStopList(WideToUtf8(rulesDir ? rulesDir : L"") + "stoplist.txt");
    FillWordKinds();
    LoadLanguages();
    if (HostCanReadPrefsStore()) LoadCustomDictionary();
}

void CTextAnalysis::LoadStopList(const NarrowString& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        g_theLog.Log(kLogStartup, "CTextAnalysis::LoadStopList: no stop list %s\n", path.c_str());
        return;
    }
    NarrowString line;
    const auto take = [&] {
        // Lines stand as they are: a CR before the LF stays part of the word.
        if (!line.empty()) g_stopWords.insert(Utf8ToWide(line));
        line.clear();
    };
    for (int c; (c = std::fgetc(file.get())) != EOF;) {
        if (c == '\n')
            take();
        else
            line.push_back(static_cast<char>(c));
    }
    take();
}
