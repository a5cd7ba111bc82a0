// Component values, the lists that own them and references to lists: every
// CSS value the engine keeps, from the parser's output to the computed style.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CssSelect/CssTypes.h"
#include "Foundation/SmallVector.h"
#include "Foundation/StringPool.h"

struct CssToken;

// One item of a value. The payload is a double for dimensions, percentages,
// numbers and tokens, four colour bytes (red lowest) for colours, or a 16-bit
// identifier for keywords, operators and functions.
struct CCssEngineTypes::CssComponentValue {
    std::uint8_t m_type = kCssInvalid;
    std::uint8_t m_unit = 0;  // sub-code: the unit of a dimension, percentage or number
    CCssPooledString m_text;
    std::unique_ptr<CssComponentList> m_children;
    std::uint64_t m_payload = 0;

    CssComponentValue() noexcept = default;
    // Keywords, strings, URLs and functions kept as written.
    CssComponentValue(int type, const std::string& text);
    // A raw token (kind 12): the code as the number, the text as written.
    explicit CssComponentValue(const CssToken& token);
    // Deep: children copied, one more reference on the text.
    CssComponentValue(const CssComponentValue& other);
    CssComponentValue(CssComponentValue&& other) noexcept;
    CssComponentValue& operator=(const CssComponentValue& other);
    CssComponentValue& operator=(CssComponentValue&& other) noexcept;
    ~CssComponentValue();

    static CssComponentValue Number(double number);
    static CssComponentValue Dimension(double number, int unit);
    static CssComponentValue Percentage(double number);
    // A keyword carrying its name as text (id 0 for words outside the table);
    // a table keyword written as the table writes it carries none.
    static CssComponentValue Keyword(int id, const std::string& text);
    static CssComponentValue Color(int type, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                   std::uint8_t alpha);
    static CssComponentValue Operator(int code);
    // A function of the function table; arguments go to m_children.
    static CssComponentValue Function(int id);

    double GetNumber() const {
        double number;
        std::memcpy(&number, &m_payload, sizeof number);
        return number;
    }
    void SetNumber(double number) { std::memcpy(&m_payload, &number, sizeof number); }
    std::uint32_t GetColor() const { return static_cast<std::uint32_t>(m_payload); }
    std::uint16_t GetId() const { return static_cast<std::uint16_t>(m_payload); }
    std::uint8_t GetAlpha() const { return static_cast<std::uint8_t>(m_payload >> 24); }
    bool IsNumeric() const { return m_type == kCssDimension || m_type == kCssPercentage || m_type == kCssNumber; }
    bool IsColor() const { return m_type == kCssColor || m_type == kCssComputedColor; }
    // The unit of a dimension, percentage or number; 0 for other kinds.
    int GetUnit() const { return IsNumeric() ? m_unit : 0; }

    // A new child list of copies of `list`'s components; none: no child list.
    void SetChildren(const CssComponentList* list);

    // The text that lands in DOM attributes.
    std::string ToText() const;
    // A keyword's text (its table name when empty) or a function's text as
    // written; empty for other kinds.
    std::string GetText() const;
};

// Owned values with the cascade position, the parser's word and the style
// sheet's page of the declaration that supplied them.
struct CCssEngineTypes::CssComponentList {
    // Most lists hold one value, and styles copy lists per property.
    CSmallVector<CssComponentValue, 1> m_values;
    std::uint64_t m_cascade = kCssNewCascadeWord;
    std::uint64_t m_parser = 0;
    CPage* m_source = nullptr;

    std::size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    const CssComponentValue& operator[](std::size_t index) const { return m_values[index]; }
    CssComponentValue& operator[](std::size_t index) { return m_values[index]; }
    // True when the list holds exactly one value of that kind.
    bool IsSingle(int type) const { return m_values.size() == 1 && m_values[0].m_type == type; }
    bool IsSingleColor() const { return m_values.size() == 1 && m_values[0].IsColor(); }
    // The three trailing words of another list.
    void CopyWords(const CssComponentList& other) {
        m_cascade = other.m_cascade;
        m_parser = other.m_parser;
        m_source = other.m_source;
    }
    // Another list's values, without its words. Nearly every specified and
    // computed value is one component without text or children: over nothing
    // or over another such component its kind, unit and payload are written
    // in place, with no pool reference, destructor or copy call.
    void CopyValues(const CssComponentList& other) {
        if (TakesInPlace(other))
            return SetInPlace(other.m_values[0]);
        CopyAllValues(other);
    }
    // As CopyValues, leaving `other` empty.
    void TakeValues(CssComponentList& other) {
        // The in-place way would drop the value it just wrote.
        if (&other == this)
            return;
        if (!TakesInPlace(other))
            return TakeAllValues(other);
        SetInPlace(other.m_values[0]);
        other.m_values.pop_back();
    }

private:
    static bool IsPlain(const CssComponentValue& value) { return value.m_text.IsEmptyHandle() && !value.m_children; }
    bool TakesInPlace(const CssComponentList& other) const {
        return other.m_values.size() == 1 && IsPlain(other.m_values[0]) &&
               (m_values.empty() || (m_values.size() == 1 && IsPlain(m_values[0])));
    }
    void SetInPlace(const CssComponentValue& value) {
        CssComponentValue& target = m_values.empty() ? m_values.emplace_back() : m_values[0];
        target.m_type = value.m_type;
        target.m_unit = value.m_unit;
        target.m_payload = value.m_payload;
    }
    void CopyAllValues(const CssComponentList& other);
    void TakeAllValues(CssComponentList& other);
};

// Inline, after the list it may destroy: taking a list's one value in place
// and dropping a value without text or children then call nothing.
inline CCssEngineTypes::CssComponentValue::~CssComponentValue() = default;

// A non-owning reference to the winning declaration's list.
struct CCssEngineTypes::CssValueRef {
    const CssComponentList* m_value = nullptr;
    std::uint64_t m_cascade = kCssNewCascadeWord;
    std::uint64_t m_parser = 0;
    CPage* m_source = nullptr;
};
