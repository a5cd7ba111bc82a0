// The actions of a style rule's prelude: simple selectors, pseudo arguments,
// nested selector lists and the name checks. Each one describes its construct
// on the innermost open `qvx-selector` element (with a validator) and builds
// the engine's selector objects (with an engine); a bad selector is kept but
// marked invalid, so the engine neither scores nor translates it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "CssParse/CssTables.h"
#include "Foundation/AsciiCase.h"

namespace {

using Types = CCssEngineTypes;
using Complex = Types::CssComplexSelector;
using Compound = Types::CssCompoundSelector;

// Pseudo ids of names that the table does not hold.
constexpr std::int8_t kVendorPseudoClass = 2;
constexpr std::int8_t kUnknownPseudoClass = 3;
constexpr std::int8_t kVendorPseudoElement = 71;
constexpr std::int8_t kUnknownPseudoElement = 72;
// The range takes in the vendor and unknown pseudo-element ids, 71 and 72, so the :not() check in
// ParsePseudoSelector covers them as well as the ids from the table.
constexpr int kFirstPseudoElement = 71;
constexpr int kLastPseudoElement = 87;
constexpr std::int8_t kPseudoNot = 5;
constexpr std::int8_t kPseudoLang = 9;
constexpr std::uint8_t kUnitN = 65;

std::string LowerAscii(std::string_view text) { return LowerAsciiCopy(std::string(text)); }

// An IDENT whose text (ASCII-lower-cased when `foldCase`) is `lower`.
bool IsIdentToken(const CssToken& token, std::string_view lower, bool foldCase) {
    if (token.id != CssTokenCode::IDENT)
        return false;
    return foldCase ? LowerAscii(token.GetTextRef()) == lower : token.GetTextRef() == lower;
}

// Out-of-range coefficients saturate instead of overflowing the conversion.
std::int32_t ToCoefficient(double value) {
    // NaN has to go first: clamp would hand it through, and converting it to an integer is
    // undefined. Other values are cut toward zero and then limited, so 3000000000 becomes
    // 2147483647.
    if (std::isnan(value))
        return 0;
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), kMin, kMax));
}

// The negated number of "<prefix><digits>" (the b of "n-1"); false when
// `text` is not of that shape.
bool ParseMinusDigits(std::string_view text, std::string_view prefix, std::int32_t& b) {
    // A bare prefix such as "n-" is refused because no digit follows. On failure b keeps its old
    // value.
    if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix)
        return false;
    std::int64_t value = 0;
    for (char c : text.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return false;
        // Capping after every digit keeps the next multiplication by ten within 64 bits. The cap,
        // 2147483648, negates to exactly the smallest 32-bit value.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 31);
    }
    b = static_cast<std::int32_t>(std::max<std::int64_t>(-value, std::numeric_limits<std::int32_t>::min()));
    return true;
}

// Looks at the token's text, since the number alone cannot tell "2.0" from "2", and the nth
// arguments take integers.
bool HasDot(const CssToken& token) { return token.text.find('.') != std::string::npos; }

// The compound that simple selectors join, or null when there is none.
Compound* CurrentCompound(Complex* complex) {
    if (!complex || complex->m_compounds.empty())
        return nullptr;
    return &complex->m_compounds.back();
}

// Accepts null, so the result of Building can be passed straight in. The pointer belongs to the
// compound and is not to be kept once that selector goes.
Types::CssPseudoSelector* LastPseudo(Complex* complex) {
    Compound* compound = CurrentCompound(complex);
    if (!compound || compound->m_selectors.empty())
        return nullptr;
    Types::CssSimpleSelector* last = compound->m_selectors.back().get();
    // The flags have to show a pseudo selector before the cast below, which checks nothing itself.
    if (!last || last->GetTypeFlags() != kCssSimplePseudo)
        return nullptr;
    return static_cast<Types::CssPseudoSelector*>(last);
}

// The current complex selector when the driver builds selector objects.
Complex* Building(CCssParserDriver& driver) {
    if (!driver.m_engine || driver.m_selectorStack.empty())
        return nullptr;
    return driver.m_selectorStack.back();
}

void MarkInvalid(Complex* complex) {
    if (complex)
        complex->m_specificity = kCssSpecificityInvalid;
}

// A new complex selector in the pseudo selector's nested list, on top of the
// stack and with its first compound.
void PushNestedSelector(CCssParserDriver& driver, Types::CssPseudoSelector& pseudo) {
    CssNestedSelectorList& list = pseudo.EnsureNestedList();
    // The list owns the selector and the stack borrows its address, which stays put when the list
    // grows because the object is on the heap.
    list.push_back(std::make_unique<Complex>());
    Complex* nested = list.back().get();
    driver.m_selectorStack.push_back(nested);
    // Without this first compound CurrentCompound would return null and the simple selectors that
    // follow would be dropped.
    Complex::AddCompound(*nested);
}

// An id or class selector; one whose name failed its check is left out and
// marks the selector invalid.
template <typename Selector>
void AddNamedSelector(CCssParserDriver& driver, bool valid, std::string_view name,
                      void (*add)(CssSimpleSelectorList&, const Selector&)) {
    Complex* complex = Building(driver);
    if (!complex)
        return;
    if (!valid) {
        MarkInvalid(complex);
        return;
    }
    Selector selector;
    selector.m_name = CssHashedName(name);
    if (Compound* compound = CurrentCompound(complex))
        add(compound->m_selectors, selector);
}

void SetXml(CCssParserDriver& driver, CssTreeName name, const std::string& value) {
    if (driver.m_validator)
        driver.m_validator->SetTreeAttribute(name, value);
}

}  // namespace

// ---- Name checks ---------------------------------------------------------------------------

bool CCssParserDriver::CheckIdSelectorName(const CssPosition& pos, const CssToken* token) {
    const std::string& raw = token->text;
    if (raw.size() < 2)
        return true;
    // Skips the leading "#" of the token text. "#nav" and "#-a" pass, while "#1a" is reported.
    const char* name = raw.data() + 1;
    const auto length = static_cast<std::int32_t>(raw.size() - 1);
    // A "--" start would pass as an identifier, so it is ruled out separately: "#--a" is reported.
    if (CssWouldStartIdentifier(name, length) && !(length >= 2 && name[0] == '-' && name[1] == '-'))
        return true;
    Report(pos, "W3cCssBadSelectorName", token);
    return false;
}

bool CCssParserDriver::CheckClassSelectorName(const CssPosition& pos, const CssToken* token, int kind) {
    // Kind 0 means the caller found no fault, which leaves the "--" start to test here. Such a
    // name is treated as kind 9.
    if (kind == 0) {
        const std::string& raw = token->text;
        if (raw.size() < 2 || raw.compare(0, 2, "--") != 0)
            return true;
        kind = 9;
    }
    // The report depends on a validator that knows the rule, but the name fails either way, so the
    // engine's selector is marked invalid even when nothing is reported.
    if (m_validator && m_validator->GetErrorRule(kind))
        Report(pos, CCssValidator::GetErrorRuleId(kind), token);
    return false;
}

// ---- Simple selectors ------------------------------------------------------------------------

void CCssParserDriver::ParseIdSelector(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    const bool valid = CheckIdSelectorName(pos, token);
    const std::string text = token->GetText();
    SetXml(*this, CssTreeName::kId, text);
    // The tree attribute keeps the "#" while the engine's name loses it: "#nav" is stored as
    // "nav". The test for empty text matters because substr(1) on an empty view throws.
    AddNamedSelector(*this, valid, std::string_view(text).substr(text.empty() ? 0 : 1), &Compound::AddIdSelector);
}

void CCssParserDriver::ParseClassSelector(const CssPosition& pos, const CssToken* token, int kind) {
    if (!token)
        return;
    const bool valid = CheckClassSelectorName(pos, token, kind);
    const std::string text = token->GetText();
    SetXml(*this, CssTreeName::kClass, text);
    AddNamedSelector(*this, valid, text, &Compound::AddClassSelector);
}

void CCssParserDriver::ParseTypeSelector(const CssPosition&, const CssToken* token) {
    if (!token)
        return;
    const std::string text = token->GetText();
    SetXml(*this, CssTreeName::kElement, text);
    Complex* complex = Building(*this);
    if (!complex)
        return;
    // The engine gets the name in lower case, while the tree attribute above keeps the token's own
    // spelling.
    const std::string name = LowerAscii(text);
    if (name.empty()) {
        MarkInvalid(complex);
        return;
    }
    Types::CssElementSelector selector(name);
    if (Compound* compound = CurrentCompound(complex))
        Compound::AddElementSelector(compound->m_selectors, selector);
}

void CCssParserDriver::ParseAttributeSelector(const CssPosition&, const CssToken* name, int op,
                                              const CssToken* value) {
    // Indexed by the operator code. The two kCount entries fill places 0 and 1, which the range
    // test at the end of the method keeps from being used, so 2 is the first real entry.
    static const CssTreeName kValueAttributes[] = {
        CssTreeName::kCount,
        CssTreeName::kCount,
        CssTreeName::kAttributeValueEquals,
        CssTreeName::kAttributeValueIncludes,
        CssTreeName::kAttributeValueDashmatch,
        CssTreeName::kAttributeValuePrefix,
        CssTreeName::kAttributeValueSuffix,
        CssTreeName::kAttributeValueContains,
    };
    if (!name)
        return;
    const std::string localName = name->GetText();
    if (Complex* complex = Building(*this)) {
        Types::CssAttrSelector selector;
        // The name is folded to lower case but the value is not, so values keep their letter case
        // for matching.
        selector.m_name = CssHashedName(LowerAscii(localName));
        if (value)
            selector.m_value = CssHashedName(value->GetTextRef());
        selector.m_flags = static_cast<std::uint32_t>(op) & kCssAttrOperatorMask;
        if (Compound* compound = CurrentCompound(complex))
            Compound::AddAttrSelector(compound->m_selectors, selector);
    }
    SetXml(*this, CssTreeName::kAttribute, localName);
    // The upper bound is the last index of the table above, so a new operator needs an entry there
    // and a wider range here.
    if (value && op >= 2 && op <= 7)
        SetXml(*this, kValueAttributes[op], value->GetTextRef());
}

void CCssParserDriver::ParsePseudoSelector(const CssPosition& pos, const CssToken* token, int colons) {
    if (!token)
        return;
    SetXml(*this, CssTreeName::kPseudo, token->GetTextRef());
    Complex* complex = Building(*this);
    if (!complex)
        return;
    // The colons are part of the lookup key, so ":" and "::" forms are separate entries. A
    // single-colon "HOVER" is looked up as ":hover".
    const std::string key = std::string(static_cast<std::size_t>(colons == 2 ? 2 : 1), ':') +
                            LowerAscii(token->GetTextRef());
    Types::CssPseudoSelector selector;
    bool valid = true;
    // The table is asked before the vendor test, so a prefixed name that has a row gets its own id
    // rather than the general vendor one.
    if (const CssPseudoRow* row = CssLookupPseudo(key)) {
        selector.m_id = static_cast<std::int8_t>(row->id);
    } else if (CssIsVendorExtension(*token)) {
        selector.m_id = colons == 2 ? kVendorPseudoElement : kVendorPseudoClass;
    } else {
        // The unknown name is still appended below under its placeholder id, and valid carries the
        // verdict to the end.
        Report(pos, "W3cCssUnknownPseudoClass", token);
        selector.m_id = colons == 2 ? kUnknownPseudoElement : kUnknownPseudoClass;
        valid = false;
    }
    if (selector.m_id >= kFirstPseudoElement && selector.m_id <= kLastPseudoElement) {
        // Inside ":not(...)", or right after one in the same compound.
        for (Complex* entry : m_selectorStack) {
            const Types::CssPseudoSelector* last = LastPseudo(entry);
            if (last && last->m_id == kPseudoNot)
                valid = false;
        }
    }
    // Has to follow the loop: once appended, this selector would be what LastPseudo finds on the
    // top entry, hiding a :not before it.
    if (Compound* compound = CurrentCompound(complex))
        Compound::AddPseudoSelector(compound->m_selectors, selector);
    if (!valid)
        InvalidateSelectors();
}

// ---- Nested selector lists -------------------------------------------------------------------

void CCssParserDriver::BeginNestedSelector() {
    if (m_selectorStack.empty())
        return;
    if (Types::CssPseudoSelector* pseudo = LastPseudo(m_selectorStack.back()))
        PushNestedSelector(*this, *pseudo);
}

void CCssParserDriver::NextNestedSelector() {
    if (m_selectorStack.size() < 2)
        return;
    // The entry below the top holds the pseudo whose list is being filled, and the top is the
    // selector now ending.
    Types::CssPseudoSelector* pseudo = LastPseudo(m_selectorStack[m_selectorStack.size() - 2]);
    Compound* current = CurrentCompound(m_selectorStack.back());
    // An empty current selector is kept in place rather than finished, so the next simple selector
    // simply joins it.
    if (!pseudo || !current || current->m_selectors.empty())
        return;
    // In ":not(.a, .b)" the selector for .a is finished and popped, then one for .b joins the same
    // list. The stack is as deep afterwards as before. Finishing comes first because the pointer
    // is taken from the stack.
    Complex::Finish(*m_selectorStack.back());
    m_selectorStack.pop_back();
    PushNestedSelector(*this, *pseudo);
}

// ---- Pseudo arguments ------------------------------------------------------------------------

void CCssParserDriver::ParsePseudoIdentArgument(const CssToken* token) {
    Types::CssPseudoSelector* pseudo = LastPseudo(Building(*this));
    if (!token || !pseudo)
        return;
    if (pseudo->m_id == kPseudoLang) {
        pseudo->m_arguments.emplace_back(LowerAscii(token->GetTextRef()));
        return;
    }
    // The keywords stand for an+b: odd is 2n+1, even is 2n+0, and a bare n is 1n+0.
    if (IsIdentToken(*token, "odd", true)) {
        pseudo->m_a = 2;
        pseudo->m_b = 1;
    } else if (IsIdentToken(*token, "even", true)) {
        pseudo->m_a = 2;
        pseudo->m_b = 0;
    } else if (IsIdentToken(*token, "n", true)) {
        pseudo->m_a = 1;
        pseudo->m_b = 0;
    } else if (IsIdentToken(*token, "-n", true)) {
        pseudo->m_a = -1;
        pseudo->m_b = 0;
    } else if (token->id == CssTokenCode::IDENT) {
        // "n-1" and "-n-1" are single identifiers; read them as an+b.
        const std::string lower = LowerAscii(token->GetTextRef());
        std::int32_t b = 0;
        // "n-1" gives a = 1 and b = -1, "-n-3" gives a = -1 and b = -3. The leading hyphen keeps
        // the second from matching the first prefix. Other identifiers leave both numbers
        // unchanged.
        if (ParseMinusDigits(lower, "n-", b)) {
            pseudo->m_a = 1;
            pseudo->m_b = b;
        } else if (ParseMinusDigits(lower, "-n-", b)) {
            pseudo->m_a = -1;
            pseudo->m_b = b;
        }
    }
}

void CCssParserDriver::ParsePseudoStringArgument(const CssToken* token) {
    Types::CssPseudoSelector* pseudo = LastPseudo(Building(*this));
    // A string is stored for the language pseudo alone and has no effect on other ones.
    if (token && pseudo && pseudo->m_id == kPseudoLang)
        pseudo->m_arguments.emplace_back(LowerAscii(token->GetTextRef()));
}

// Either token may be null, and the part it stands for is then left as it was. For "2n + 1" a is
// the dimension 2n, b the number 1 and sign the "+" between them.
void CCssParserDriver::ParseNthArgument(const CssToken* a, const CssToken* b, int sign) {
    Complex* complex = Building(*this);
    if (!complex)
        return;
    Types::CssPseudoSelector* pseudo = LastPseudo(complex);
    if (!pseudo) {
        MarkInvalid(complex);
        return;
    }
    if (a) {
        std::int32_t unitB = 0;
        if (a->id == CssTokenCode::DIMENSION && !HasDot(*a) && a->unitId == kUnitN) {
            // The second part comes inside the unit here, so this form is accepted without a b
            // token alone. "2n-1 + 3" would have two second parts and ends up marked invalid.
            pseudo->m_a = ToCoefficient(a->number);
        } else if (a->id == CssTokenCode::DIMENSION && !HasDot(*a) && !b && ParseMinusDigits(a->unit, "n-", unitB)) {
            // "2n-1" is one dimension whose unit is "n-1".
            pseudo->m_a = ToCoefficient(a->number);
            pseudo->m_b = unitB;
        } else if (IsIdentToken(*a, "n", true)) {
            pseudo->m_a = 1;
        } else if (IsIdentToken(*a, "-n", true)) {
            pseudo->m_a = -1;
        } else {
            MarkInvalid(complex);
        }
    }
    if (!b)
        return;
    if (b->id == CssTokenCode::NUMBER && !HasDot(*b)) {
        const std::int32_t value = ToCoefficient(b->number);
        // The sign is a separate argument: "2n - 3" brings the number 3 and "-", giving -3. The
        // smallest 32-bit value has no positive counterpart, so its negation becomes 2147483647
        // instead of overflowing.
        pseudo->m_b = sign == '-' ? (value == std::numeric_limits<std::int32_t>::min()
                                         ? std::numeric_limits<std::int32_t>::max()
                                         : -value)
                                  : value;
    } else {
        MarkInvalid(complex);
    }
}
