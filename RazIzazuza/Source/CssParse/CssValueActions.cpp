// The terms of a declaration or media-feature value: each becomes a component
// on the current list, is counted and is described in the validator's tree.
#include <cstring>
#include <string>
#include <string_view>

#include "Check/CssValidator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CssParse/CssComponentLists.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssTables.h"
#include "CssParse/CssValueChecks.h"
#include "Fetch/UrlParser.h"

namespace {

using Value = CCssEngineTypes::CssComponentValue;

// One type word of attr(). `type` becomes the component's type and `subCode` its m_unit, which is
// 0 for the rows without a unit.
struct AttrType {
    std::string_view word;
    std::uint8_t type;
    std::uint8_t subCode;
};

// Looked up as written: the type words are case-sensitive.
constexpr AttrType kAttrTypes[] = {
    {"px", 20, CCssEngineTypes::kCssUnitPx},
    {"url", 19, 0},
    {"-qvx-legacy-color", 21, 0},
    {"-qvx-legacy-font-size", 22, 0},
    {"-qvx-character-width-to-pixels", 23, 0},
};

// -1 for anything that is not a hexadecimal digit; ParseHexColorValue stops reading there.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each channel must be at most 255, or it spills into the next one. Opaque red is 0xFF0000FF.
std::uint32_t Word(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha) {
    return red | (green << 8) | (blue << 16) | (alpha << 24);
}

// The colour of `digits` hexadecimal digits whose value is `n`.
std::uint32_t HexColorWord(std::size_t digits, std::uint32_t n) {
    // Multiplying by 17 doubles a digit, 0xA to 0xAA. "#f80" has n = 0xF80 and gives red 0xFF,
    // green 0x88, blue 0 and, without an alpha digit, alpha 255: the word 0xFF0088FF. The default
    // case serves eight digits, the one other count that ParseHexColorValue lets through.
    switch (digits) {
    case 3:
        return Word(((n >> 8) & 0xF) * 17, ((n >> 4) & 0xF) * 17, (n & 0xF) * 17, 255);
    case 4:
        return Word(((n >> 12) & 0xF) * 17, ((n >> 8) & 0xF) * 17, ((n >> 4) & 0xF) * 17, (n & 0xF) * 17);
    case 6:
        return Word((n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF, 255);
    default:
        return Word((n >> 24) & 0xFF, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    }
}

// The casts keep the low 8 bits, so the shifted words need no mask.
Value ColorValue(std::uint32_t word) {
    return Value::Color(CCssEngineTypes::kCssColor, static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                        static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24));
}

std::string UrlText(const UtfString& text) {
    return std::string(text.begin(), text.end());
}

}  // namespace

// ---- Shared steps ------------------------------------------------------------------------------

void CCssParserDriver::CheckAndAppend(const CssPosition& pos, const CssToken* token, Value value) {
    // A failed check has reset the list and made it current; a hack passes
    // behind the invalid component it left.
    if (CheckPropertyValue(pos, token))
        m_currentList->m_values.push_back(std::move(value));
}

// Does nothing without a validator. The term methods call it ahead of their property check, so a
// term that is then rejected still appears in the tree.
void CCssParserDriver::WriteValueElement(const WideString& name, const CssPosition& pos, const std::string& text) {
    if (!m_validator)
        return;
    m_validator->NewElement(name, static_cast<std::int32_t>(pos.line), static_cast<std::int32_t>(pos.column), 0, 0);
    m_validator->AppendTextUtf8(text.c_str());
    m_validator->CloseElement(0);
}

// ---- Terms -------------------------------------------------------------------------------------

void CCssParserDriver::ParseStringValue(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    // Counted before the check, so a rejected term counts too; a null token does not.
    ++m_valueCount;
    const std::string& text = token->GetTextRef();
    static const WideString kElement(L"qvx-string");
    WriteValueElement(kElement, pos, text);
    CheckAndAppend(pos, token, Value(CCssEngineTypes::kCssString, text));
}

void CCssParserDriver::ParseIdentValue(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    ++m_valueCount;
    const std::string& written = token->GetTextRef();
    // The table lookups compare byte for byte, so they need the lower-cased name.
    const std::string lower = CssAsciiLower(written);
    Value value;
    std::uint32_t color = 0;
    // Colour names win over keywords. "Red" becomes a colour component with no keyword id.
    if (CssFindColorName(lower, color)) {
        // Under other properties the colour still becomes a component but is not recorded.
        if (IsCurrentProperty("color") || IsCurrentProperty("background-color") || IsCurrentProperty("background"))
            RecordValueColor(color);
        value = ColorValue(color);
    } else if (const CssKeywordId id = CssLookupKeyword(lower)) {
        value = Value::Keyword(id, lower);
    } else {
        // Keyword id 0 marks a name found in neither table. It keeps its written case, where a
        // known keyword is stored in lower case.
        value = Value::Keyword(0, written);
    }
    static const WideString kElement(L"qvx-ident");
    WriteValueElement(kElement, pos, written);
    CheckAndAppend(pos, token, std::move(value));
}

void CCssParserDriver::ParseUrlValue(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    ++m_valueCount;
    const std::string& text = token->GetTextRef();
    // Relative addresses resolve against the page's own link. The page, the link or its text may
    // each be absent, and `base` is then null.
    const CLink* own = m_page ? m_page->GetOwnLink() : nullptr;
    const char* base = own ? own->GetUrlText() : nullptr;
    std::string address;
    // Without a base, a text without a scheme cannot resolve: the parser's
    // failure (an exception inside it) is skipped.
    if (base || text.find(':') != std::string::npos) {
        const CUrlParser url(text.c_str(), base, CUrlParser::UrlModePlain);
        address = UrlText(url.m_href);
    }
    static const WideString kElement(L"qvx-url");
    WriteValueElement(kElement, pos, text);
    // An address the parser cannot resolve is kept as written rather than lost.
    CheckAndAppend(pos, token, Value(CCssEngineTypes::kCssUrl, address.empty() ? text : address));
}

void CCssParserDriver::ParseHexColorValue(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    ++m_valueCount;
    const std::string& text = token->GetTextRef();
    bool good = true;
    std::uint32_t color = 0;
    const std::size_t length = text.size();
    // The length includes the "#", so these stand for 3, 4, 6 and 8 digits. With any other length
    // the colour stays 0, and that 0 is what gets recorded below.
    if (length != 4 && length != 5 && length != 7 && length != 9) {
        Report(pos, "W3cCssBadColor", token);
        good = false;
    } else {
        // A bad digit ends the number; the colour of the digits before it is
        // still recorded.
        std::uint32_t n = 0;
        // Starts behind the "#". Eight digits at most fill the 32 bits of `n` exactly.
        std::size_t i = 1;
        for (; i < length; ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0)
                break;
            n = (n << 4) | static_cast<std::uint32_t>(digit);
        }
        if (i < length) {
            Report(pos, "W3cCssBadColor", token);
            good = false;
        }
        // The written length picks the layout, even after a bad digit: "#12g" stops with n = 0x12,
        // read as three digits, and gives red 0, green 0x11 and blue 0x22.
        color = HexColorWord(length - 1, n);
    }
    RecordValueColor(color);
    if (m_validator)
        m_validator->AppendTextUtf8(token->text.c_str());
    if (good)
        m_currentList->m_values.push_back(ColorValue(color));
    else
        ResetValue();
}

// Unlike WriteValueElement this opens no element of its own. `units` is null for a plain number,
// which leaves out both the units and the point size.
void CCssParserDriver::DescribeNumber(const CssToken* token, const char* units) {
    if (!m_validator)
        return;
    m_validator->SetTreeDouble(CssTreeName::kValue, token->number);
    if (units)
        m_validator->SetTreeAttribute(CssTreeName::kUnits, units, std::strlen(units));
    m_validator->AppendTextUtf8(token->text.c_str());
    if (units && (IsCurrentProperty("font-size") || IsCurrentProperty("font")))
        m_validator->SetTreeDouble(CssTreeName::kPointSize, CssFontSizeInPoints(*token));
}

void CCssParserDriver::ParseNumberValue(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    ++m_valueCount;
    DescribeNumber(token, nullptr);
    CheckAndAppend(pos, token, Value::Number(token->number));
}

void CCssParserDriver::ParsePercentageValue(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    ++m_valueCount;
    DescribeNumber(token, "%");
    CheckAndAppend(pos, token, Value::Percentage(token->number));
}

void CCssParserDriver::ParseDimensionValue(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    ++m_valueCount;
    DescribeNumber(token, token->unit.c_str());
    // CssAppendDimension adds to the list by itself, so the check is called directly instead of
    // through CheckAndAppend. The current list must be read after the check, since a failed check
    // may have switched it.
    if (CheckPropertyValue(pos, token))
        CssAppendDimension(*m_currentList, token->unitId, token->number);
}

void CCssParserDriver::ParseRatioValue(const CssToken* first, const CssToken* second) {
    // Tests the text, not the number, so "16.0/9" is refused as well. "16/9" becomes one number
    // component of about 1.78.
    if (!first || !second || first->text.find('.') != std::string::npos ||
        second->text.find('.') != std::string::npos) {
        ResetValue();
        return;
    }
    // IEEE division: "16/0" is +infinity, "0/0" not a number.
    m_currentList->m_values.push_back(Value::Number(first->number / second->number));
}

// ---- var() and attr() -------------------------------------------------------------------------

void CCssParserDriver::ParseVarReference(const CssToken* name, bool hasFallback) {
    // Both counters move before the early return, so a reference counts even when no component is
    // added for it.
    ++m_valueCount;
    ++m_uncheckedValueCount;
    // A list that starts with an invalid component has been reset already; nothing is added behind
    // it here.
    if (!name || (!m_currentList->empty() && (*m_currentList)[0].m_type == CCssEngineTypes::kCssInvalid))
        return;
    Value reference(CCssEngineTypes::kCssFunctionText, name->GetTextRef());
    // An empty child list only marks that a fallback was written; its content is not stored by
    // this method.
    if (hasFallback) {
        const ComponentList empty;
        reference.SetChildren(&empty);
    }
    m_currentList->m_values.push_back(std::move(reference));
}

void CCssParserDriver::ParseAttrFunction(const CssPosition& pos, const CssToken* name, const CssToken* type) {
    // A missing name becomes an empty string, which AddAttrValue answers with a reset.
    AddAttrValue(pos, name ? CssAsciiLower(name->GetTextRef()) : std::string(), type);
}

void CCssParserDriver::ParseInternalAttrFunction(const CssPosition& pos, const CssToken* text, const CssToken* name) {
    // Only the browser's own sheet may read the internal attribute types.
    if (m_engine && m_engine->GetOrigin() == 1 && text)
        AddAttrValue(pos, text->GetTextRef(), name);
    else
        ResetValue();
}

void CCssParserDriver::AddAttrValue(const CssPosition& pos, const std::string& name, const CssToken* type) {
    ++m_valueCount;
    // 18 is the type of an attr() without a type word. With one, the kind starts at 0 and stays
    // there if no row matches, which leads to the reset below. So "px" gives 20 with the pixel
    // unit, while "PX" is refused.
    int kind = 18;
    std::uint8_t subCode = 0;
    if (type) {
        kind = 0;
        const std::string& word = type->GetTextRef();
        for (const AttrType& row : kAttrTypes) {
            if (row.word == word) {
                kind = row.type;
                subCode = row.subCode;
                break;
            }
        }
    }
    static const WideString kElement(L"qvx-attr");
    WriteValueElement(kElement, pos, name);
    if (name.empty() || kind == 0) {
        ResetValue();
        return;
    }
    Value value(kind, name);
    value.m_unit = subCode;
    m_currentList->m_values.push_back(std::move(value));
}

// ---- Functions ---------------------------------------------------------------------------------

void CCssParserDriver::BeginFunctionValue(const CssPosition& pos, const CssToken* function) {
    // Runs before EnterFunctionArguments, which looks for the component pushed here at the end of
    // the current list. When the check fails there is no such component.
    if (!function)
        return;
    ++m_valueCount;
    ++m_uncheckedValueCount;
    static const WideString kElement(L"qvx-function");
    WriteValueElement(kElement, pos, function->GetTextRef());
    if (!CheckPropertyValue(pos, function))
        return;
    int kind = 0;
    switch (function->id) {
    case CssTokenCode::FUNCTION:
    case CssTokenCode::IE_FILTER:
        // A name that is not in the table gives kind 0, and the component is still pushed, so its
        // arguments have a place to go.
        kind = CssLookupFunction(CssNormalizedName(*function));
        break;
    // The math functions have token codes of their own, so their kinds are fixed here without a
    // table lookup.
    case CssTokenCode::CALC_FUNC:
        kind = 1;
        break;
    case CssTokenCode::MIN_FUNC:
        kind = 2;
        break;
    case CssTokenCode::MAX_FUNC:
        kind = 3;
        break;
    case CssTokenCode::CLAMP_FUNC:
        kind = 4;
        break;
    default:
        break;
    }
    m_currentList->m_values.push_back(Value::Function(kind));
}

void CCssParserDriver::EnterFunctionArguments() {
    // A frame below a reset points into destroyed lists; the top-level list
    // being current again means every frame left is such a one.
    if (m_currentList == &m_componentList)
        m_functionFrames.clear();
    CssFunctionFrame frame;
    // Both start as the current list. They stay equal when the last component is not a function,
    // and the arguments then join the enclosing list.
    frame.enclosing = m_currentList;
    frame.arguments = m_currentList;
    // back() needs an element, so an empty list first gets a default component.
    if (m_currentList->empty())
        m_currentList->m_values.emplace_back();
    Value& last = m_currentList->m_values.back();
    if (last.m_type == CCssEngineTypes::kCssFunction) {
        const ComponentList none;
        // The child list has to exist before its address is taken for the frame. In max(calc(1px))
        // the first frame leads to the children of max, the second to those of calc, and the 1px
        // lands in the latter.
        last.SetChildren(&none);
        frame.arguments = last.m_children.get();
    }
    m_functionFrames.push_back(frame);
    m_currentList = frame.arguments;
}

void CCssParserDriver::EndFunctionValue(const CssPosition&, const CssToken*) {
    // Back to the enclosing list, and nothing else: the arguments have been
    // counted, checked and described already.
    if (m_functionFrames.empty()) {
        m_currentList = &m_componentList;
        return;
    }
    // Copied, because pop_back destroys the element.
    const CssFunctionFrame frame = m_functionFrames.back();
    m_functionFrames.pop_back();
    // A reset inside the arguments destroyed them and made the top-level list
    // current; the rest of the value goes there, behind the invalid component.
    m_currentList = frame.arguments == m_currentList ? frame.enclosing : &m_componentList;
}
