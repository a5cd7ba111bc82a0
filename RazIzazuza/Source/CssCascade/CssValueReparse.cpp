// The tokens that var() substitution gives, parsed again as the value of
// the property in a one-declaration rule "* { name: tokens; }" replayed by
// the rescanner. Pages repeat the same substituted values on every element,
// so each thread keeps the results it made.
#include <string>
#include <unordered_map>
#include <utility>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssToken.h"

namespace {

using Types = CCssEngineTypes;
using List = Types::CssComponentList;

// Past this many entries the memo starts again rather than grow with a crawl.
constexpr std::size_t kMostMemoEntries = 4096;

Types::CssComponentValue MakeToken(int code, const std::string& text) {
    CssToken token;
    token.Set(code, text);
    return Types::CssComponentValue(token);
}

// The shortest of the property's names: the plain one, not a prefixed alias.
const std::string& PropertyName(std::int32_t id) {
    static const std::unordered_map<std::int32_t, std::string> names = [] {
        std::unordered_map<std::int32_t, std::string> out;
        for (const auto& [name, property] : CCssEngine::LookupPropertyId()) {
            std::string& kept = out[property];
            if (kept.empty() || name.size() < kept.size() || (name.size() == kept.size() && name < kept))
                kept = name;
        }
        return out;
    }();
    static const std::string none;
    const auto found = names.find(id);
    return found == names.end() ? none : found->second;
}

// "* {" before the name, ":" after it, ";}" after the value.
struct WrapperTokens {
    Types::CssComponentValue star = MakeToken('*', "*");
    Types::CssComponentValue open = MakeToken('{', "{");
    Types::CssComponentValue colon = MakeToken(':', ":");
    Types::CssComponentValue semicolon = MakeToken(';', ";");
    Types::CssComponentValue close = MakeToken('}', "}");
};

const WrapperTokens& Wrapper() {
    static const WrapperTokens tokens;
    return tokens;
}

// Only a balanced run of tokens can be one declaration's value: a ";" or a
// brace would end it, and what followed would be read as more declarations.
bool IsOneValue(const List& list) {
    for (const Types::CssComponentValue& component : list.m_values) {
        if (component.m_type != Types::kCssToken)
            return false;
        const double code = component.GetNumber();
        if (code == ';' || code == '{' || code == '}' || !(code >= 0 && code < 65536))
            return false;
    }
    return true;
}

std::string MemoKey(const List& list, std::int32_t property, CPage* source) {
    const CLink* own = source ? source->GetOwnLink() : nullptr;
    std::string key = std::to_string(property);
    key += '\n';
    if (own)
        key += own->GetUrlText();
    for (const Types::CssComponentValue& component : list.m_values) {
        key += '\n';
        key += std::to_string(static_cast<int>(component.GetNumber()));
        key += ' ';
        key += component.m_text.View();
    }
    return key;
}

List ParseValue(const List& list, const Types::CssInitialValue& descriptor, CPage* source) {
    const WrapperTokens& wrapper = Wrapper();
    List tokens;
    tokens.m_values.reserve(list.size() + 6);
    tokens.m_values.push_back(wrapper.star);
    tokens.m_values.push_back(wrapper.open);
    tokens.m_values.push_back(MakeToken(CssTokenCode::IDENT, PropertyName(descriptor.m_id)));
    tokens.m_values.push_back(wrapper.colon);
    tokens.m_values.insert(tokens.m_values.end(), list.m_values.begin(), list.m_values.end());
    tokens.m_values.push_back(wrapper.semicolon);
    tokens.m_values.push_back(wrapper.close);

    CCssRescanner rescanner(&tokens);
    CCssParserDriver driver(rescanner, source);
    driver.m_skipFlag = 0;
    ParseCssStyleSheet(driver);
    // Without an engine the declaration's value stays in the driver's list;
    // a syntax error empties it, a rejected value leaves it invalid.
    List value;
    value.m_values = std::move(driver.m_componentList.m_values);
    return value;
}

}  // namespace

void CCssEngine::ReparseValue(CssComponentList& out, const CssComponentList& list, const CssInitialValue& descriptor,
                              CPage* source) {
    out = CssComponentList();
    if (IsOneValue(list) && !list.empty()) {
        thread_local std::unordered_map<std::string, List> memo;
        std::string key = MemoKey(list, descriptor.m_id, source);
        auto found = memo.find(key);
        if (found == memo.end()) {
            if (memo.size() >= kMostMemoEntries)
                memo.clear();
            found = memo.emplace(std::move(key), ParseValue(list, descriptor, source)).first;
        }
        out.m_values = found->second.m_values;
    }
    if (out.empty()) {
        out.m_values.emplace_back();
        out.m_values[0].m_type = kCssInvalid;
    }
    out.CopyWords(list);
}
