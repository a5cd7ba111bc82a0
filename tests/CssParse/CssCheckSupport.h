// Shared by the tests of the CSS checks: the W3cCss rules enabled, a
// validator with an open document, scanned tokens and the issues it holds.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Check/CssValidator.h"
#include "Crawl/Issue.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "IssueTestSupport.h"
#include "Linux/XmlDoc.h"

namespace csstest {

inline void EnableCssRules() {
    for (const char* id : kCssIssueRuleIds)
        testsupport::RegisterTestRule(id);
}

inline void OpenDoc(CValidator& validator) {
    validator.GetDocument().Create();
    validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
    validator.NewElement(L"doc", 1, 1, 3585, 0);
}

// A validator that owns its document, with the root element open.
struct CValidatorWithDoc {
    CCssValidator validator;
    CValidatorWithDoc() { OpenDoc(validator); }
};

// The tokens of a text, white space left out.
inline std::vector<CssToken> Scan(const std::string& text) {
    CCssScanner scanner(text, nullptr);
    std::vector<CssToken> tokens;
    for (;;) {
        CssLocation location;
        CssToken token = scanner.NextToken(location);
        if (token.IsEof())
            break;
        if (token.id != CssTokenCode::S)
            tokens.push_back(token);
    }
    return tokens;
}

inline CssToken First(const std::string& text) {
    std::vector<CssToken> tokens = Scan(text);
    return tokens.empty() ? CssToken() : tokens.front();
}

struct CIssueView {
    std::vector<LocationKey> keys;
    std::vector<std::string> texts;     // the location text of each key ("" without)
    std::vector<std::string> details;   // the issue's own texts
};

inline std::string Narrow(const UtfString& text) {
    return std::string(text.begin(), text.end());
}

inline std::map<std::string, CIssueView> Issues(const CValidator& validator) {
    std::map<std::string, CIssueView> out;
    for (const auto& [id, issue] : validator.GetIssueMap()) {
        CIssueView& view = out[id];
        for (LocationKey key : issue.GetLocations()) {
            view.keys.push_back(key);
            CLocData datum;
            issue.GetLocation(key, datum);
            view.texts.push_back(Narrow(datum.GetText()));
        }
        for (const UtfString& text : issue.GetTexts())
            view.details.push_back(Narrow(text));
    }
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline LocationKey Key(std::uint32_t line, std::uint32_t column) {
    return static_cast<LocationKey>(line | (static_cast<std::uint64_t>(column) << 32));
}

}  // namespace csstest
