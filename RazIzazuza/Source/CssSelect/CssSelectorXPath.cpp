// Selectors as XPath 1.0 location paths relative to the candidate element.
#include <cstdio>

#include "Analysis/TextAnalysis.h"
#include "CssSelect/CssSelector.h"

using Types = CCssEngineTypes;
using Complex = Types::CssComplexSelector;

namespace {

// Appended as a predicate wherever a selector can match nothing. The step before it selects no
// node, yet the text stays well formed, so later predicates and steps can still follow.
const char* const kFalse = "[ false() ]";

void Append(UtfString& out, std::string_view text) { out.append(text.begin(), text.end()); }

// The format must take exactly two ints. Output past 159 characters is cut without notice, so a
// longer template needs a larger buffer.
std::string Format(const char* format, int first, int second) {
    char text[160];
    std::snprintf(text, sizeof text, format, first, second);
    return text;
}

// Bytes from 0x80 up count as letters so that UTF-8 names pass byte by byte. The parameter is
// unsigned because a signed char would make those bytes negative and fail the test.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Whether the text can stand as a name in an XPath step: escapes in CSS can
// put any byte into a selector name. Bytes above 0x7F pass; libxml2 checks
// them when it compiles.
bool IsNcName(std::string_view name) {
    // An empty name, or one that opens with a digit, "-" or ".", is refused. A colon is in neither
    // character set, so "data-x" passes while "1a" and "svg:a" fail.
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0])))
        return false;
    for (const char c : name)
        if (!IsNameChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool IsTypeNameUsable(std::string_view name) { return name == "*" || IsNcName(name); }

// Folds A to Z only, the same 26 letters that the translate() call in AttrSelectorToXPath folds,
// so both sides of a comparison agree. Bytes of multi-byte characters pass unchanged.
void AppendLowered(UtfString& out, const UtfString& literal) {
    for (unsigned char c : literal)
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c);
}

// The fragments shared by the form-control predicates.
const char* const kFieldsetOff = "ancestor::fieldset/@disabled and not(ancestor::legend)";

// Joins one test per name, as in "self::button[ C ] or self::input[ C ] ". The blank at the end
// lets the caller go on with "or ...".
std::string ControlList(const char* const* names, std::size_t count, const std::string& condition) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += std::string(i == 0 ? "" : "or ") + "self::" + names[i] + "[ " + condition + " ] ";
    return text;
}

// The first predicate lists what can take focus and the second then removes tabindex -1 from all
// of it. Without a tabindex the comparison is false, so not() keeps the element.
std::string FocusableForm() {
    return "[ self::a[@href] or self::area[@href] or self::audio[@controls] or self::video[@controls]"
           " or self::input[not(@disabled) and not(@type='hidden')] or self::select[not(@disabled)]"
           " or self::textarea[not(@disabled)] or self::button[not(@disabled)] or self::details or self::iframe"
           " or @tabindex or @contenteditable][ not(@tabindex=-1) ]";
}

std::string EnabledForm(bool enabled) {
    static const char* const kWithFieldset[] = {"button", "input", "select", "textarea"};
    // The two conditions are exact negations of each other, so a listed control satisfies one form
    // or the other, never both. A disabled fieldset above counts against a control unless the
    // control also has a legend ancestor.
    const std::string fieldsetCondition =
        enabled ? std::string("not(@disabled or (") + kFieldsetOff + "))" : std::string("@disabled or (") + kFieldsetOff + ")";
    // The 4 must equal the length of kWithFieldset, since ControlList cannot check it.
    std::string text = "[ " + ControlList(kWithFieldset, 4, fieldsetCondition);
    text += enabled ? "or self::optgroup[ not(@disabled) ] " : "or self::optgroup[ @disabled ] ";
    text += enabled ? "or self::option[ not(@disabled or parent::optgroup/@disabled) ] "
                    : "or self::option[ @disabled or parent::optgroup/@disabled ] ";
    text += "or self::fieldset[ " + fieldsetCondition + " ] ]";
    return text;
}

// Returns a bare "or" expression without brackets, because one caller wraps it in not() and the
// other uses it directly.
std::string ReadWriteControls() {
    const std::string condition = std::string("not(@readonly) and not(@disabled) and not(") + kFieldsetOff + ")";
    return "self::input[ " + condition + " ] or self::textarea[ " + condition + " ] ";
}

// Both forms open with the same two predicates, so a disabled control or a hidden input matches
// neither. Only the last predicate, the list of broken constraints, is negated for the valid form.
// A limit attribute that is absent makes its comparison false and so breaks nothing.
std::string ValidityForm(bool valid) {
    std::string text =
        "[ self::textarea or self::input[ @type!='hidden' and @type!='image' and @type!='submit' and @type!='reset'"
        " and @type!='button' ] ][ not(@disabled) ]";
    text += valid ? "[ not(" : "[";
    text += "   ( @required and string-length(@value)=0 ) or ( @maxlength and string-length(@value)>@maxlength ) "
            "or ( @minlength and string-length(@value)<@minlength ) ";
    text += valid ? ") ]" : "]";
    return text;
}

// p = 1 + count over `axis` of `test`; holds when p = a*n + b for some whole n.
std::string PositionForm(const char* axis, const std::string& test, int a, int b) {
    // Siblings on the axis plus one give the 1-based position: with preceding-sibling it counts
    // from the start, with following-sibling from the end.
    const std::string count = std::string("count(") + axis + "::" + test + ")+1";
    // Handled first because "mod 0" yields NaN in XPath, which equals nothing. Here the position
    // must simply be b, so a b of zero or less never matches.
    if (a == 0)
        return "[ " + count + " = " + std::to_string(b) + " ]";
    // With 0 <= b < a, a matching remainder alone proves that n is not negative, because p is at
    // least 1. 2n+1 becomes "(count(...)+1) mod 2 = 1". For 2n+5 the remainder would also admit
    // positions 1 and 3, so it takes the longer form below.
    if (a > 0 && b >= 0 && b < a)
        return "[ (" + count + ") mod " + std::to_string(a) + " = " + std::to_string(b) + " ]";
    // p - b must be a whole multiple of a with the same sign as a (or zero).
    const long long la = a, lb = b;
    // A negative b gives "- -2"; the blank before the number keeps this a subtraction of a negated
    // number.
    const std::string diff = "(" + count + " - " + std::to_string(lb) + ")";
    // Negated as long long, because the negation of the smallest int does not fit in an int.
    const long long modulus = la < 0 ? -la : la;
    // The sign test keeps n from going below zero. For -n+3 the difference p-3 must be <= 0,
    // leaving positions 1, 2 and 3. For 2n+5, position 3 gives -2, a multiple of 2, and only the
    // sign rejects it.
    const std::string sign = la > 0 ? diff + " >= 0" : diff + " <= 0";
    return "[ " + sign + " and " + diff + " mod " + std::to_string(modulus) + " = 0 ]";
}

}  // namespace

// ---- Quoting -----------------------------------------------------------------------------------

UtfString Types::QuoteXPathString(const CssHashedName& name, char prefix, char suffix) {
    const std::string_view text = name.View();
    // Double quotes are used only when the text holds a single quote. If it holds both kinds, its
    // double quotes become "?": a'b"c is written as "a'b?c".
    const char delimiter = text.find('\'') == std::string_view::npos ? '\'' : '"';
    UtfString out;
    // Four extra bytes cover the two delimiters, the prefix and the suffix.
    out.reserve(text.size() + 4);
    out.push_back(static_cast<unsigned char>(delimiter));
    if (prefix)
        out.push_back(static_cast<unsigned char>(prefix));
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Only bytes of the text are replaced. The prefix and suffix are written as given, so
        // callers must not pass a delimiter or control byte there.
        out.push_back(byte < 0x20 || c == delimiter ? static_cast<unsigned char>('?') : byte);
    }
    if (suffix)
        out.push_back(static_cast<unsigned char>(suffix));
    out.push_back(static_cast<unsigned char>(delimiter));
    return out;
}

// ---- The walk ----------------------------------------------------------------------------------

const Types::CssElementSelector& Types::ElementSelectorToXPath(const CssCompoundSelector& compound) {
    // Static because the function returns a reference, which has to outlive the call.
    static const CssElementSelector kAny("*");
    // A type selector is recognised only as the first entry of its compound; anywhere else it is
    // ignored and the step becomes "*". The flag test is what makes the cast valid.
    if (!compound.m_selectors.empty() && compound.m_selectors[0]->GetTypeFlags() == kCssSimpleType)
        return static_cast<const CssElementSelector&>(*compound.m_selectors[0]);
    return kAny;
}

// Matches a class attribute that is exactly the name, or one that begins with a blank and holds
// the name between blanks. " red big " matches "red", but "red big" without the outer blanks
// satisfies neither branch, so lists of several classes must be stored padded.
UtfString Types::ClassSelectorToXPath(const CssComplexSelector&, const CssClassSelector& selector) {
    UtfString out;
    Append(out, "[@class=");
    out += QuoteXPathString(selector.m_name, 0, 0);
    Append(out, " or (starts-with(@class, ' ' ) and contains( @class, ");
    out += QuoteXPathString(selector.m_name, ' ', ' ');
    Append(out, "))]");
    return out;
}

UtfString Types::IdSelectorToXPath(const CssComplexSelector&, const CssIdSelector& selector) {
    UtfString out;
    Append(out, "[@id=");
    out += QuoteXPathString(selector.m_name, 0, 0);
    Append(out, "]");
    return out;
}

// Walks the compounds from last to first, since the path starts at the candidate and leads to its
// context. A compound's m_combinator selects the step leading to it from the compound on its
// right: with code 0 on p and code 2 on div the result is "self::p/parent::div". requiredMask is
// only ever cleared here, so the caller must set it beforehand.
UtfString Complex::ToXPath(const CssComplexSelector& complex, std::int32_t& requiredMask) {
    // Indexed by m_combinator, so the order is fixed. The adjacent step takes the nearest sibling
    // with "*[1]" before testing its name; "preceding-sibling::p[1]" would instead skip over other
    // elements to the nearest p. The last entry selects nothing but still ends ready for a name.
    static const char* const kSteps[] = {"self::", "/ancestor::", "/parent::", "/preceding-sibling::*[1]/self::",
                                         "/preceding-sibling::", "/self::*[false()]/self::"};
    UtfString out;
    for (auto compound = complex.m_compounds.rbegin(); compound != complex.m_compounds.rend(); ++compound) {
        const int code = compound->m_combinator;
        Append(out, kSteps[code >= 0 && code <= kCssCombinatorColumn ? code : kCssCombinatorColumn]);
        std::string typeName(ElementSelectorToXPath(*compound).m_name.View());
        // A name that cannot stand in a step would make the whole text
        // malformed; it can never match an element of the DOM either.
        const bool usable = IsTypeNameUsable(typeName);
        if (!usable) {
            typeName = "*";
            Append(out, "*");
            Append(out, kFalse);
            requiredMask = 0;
        } else {
            Append(out, typeName);
        }
        // The of-type forms count siblings by name, and XPath 1.0 cannot refer back to the outer
        // element's name from inside a nested step. Where the compound names no type, the marker
        // is written instead; it is not XPath, so a name must replace it before the text can
        // compile.
        const std::string pseudoType = typeName == "*" ? "{{type}}" : typeName;
        for (const auto& simple : compound->m_selectors) {
            switch (simple->GetTypeFlags()) {
            case kCssSimpleAttr:
                out += AttrSelectorToXPath(complex, static_cast<const CssAttrSelector&>(*simple), requiredMask);
                break;
            case kCssSimpleClass:
                out += ClassSelectorToXPath(complex, static_cast<const CssClassSelector&>(*simple));
                break;
            case kCssSimpleId: out += IdSelectorToXPath(complex, static_cast<const CssIdSelector&>(*simple)); break;
            case kCssSimplePseudo:
                out += PseudoSelectorToXPath(complex, static_cast<const CssPseudoSelector&>(*simple), pseudoType,
                                             requiredMask);
                break;
            // The type selector lands here; its name is already part of the step.
            default: break;
            }
        }
    }
    return out;
}

// ---- Attribute selectors -----------------------------------------------------------------------

UtfString Types::AttrSelectorToXPath(const CssComplexSelector&, const CssAttrSelector& selector,
                                     std::int32_t& requiredMask) {
    const std::string name(selector.m_name.View());
    const std::string_view value = selector.m_value.View();
    const std::uint32_t op = selector.GetOperator();
    UtfString out;
    // Clears the caller's mask along with writing the false predicate, so an impossible selector
    // leaves no required facts behind.
    const auto fail = [&] {
        requiredMask = 0;
        Append(out, kFalse);
        return out;
    };
    if (!IsNcName(name))
        return fail();
    if (op == 0 || op > kCssAttrSubstring)
        return out;
    if (op == kCssAttrPresent) {
        Append(out, "[@" + name + "]");
        return out;
    }
    // In XPath every string starts with and contains the empty string, so an empty value would
    // match all elements, whereas CSS has it match none.
    if ((op == kCssAttrPrefix || op == kCssAttrSuffix || op == kCssAttrSubstring || op == kCssAttrIncludes) &&
        value.empty())
        return fail();
    // A value with a blank is never a single word, yet "a b" would be found inside the normalised
    // " a b ".
    if (op == kCssAttrIncludes && value.find_first_of("\t\n\r ") != std::string_view::npos)
        return fail();

    const bool insensitive = selector.IsCaseInsensitive();
    UtfString literal, dashLiteral;
    if (insensitive) {
        // Lowered after quoting, which is harmless because the delimiters are not letters.
        AppendLowered(literal, QuoteXPathString(selector.m_value, 0, 0));
        AppendLowered(dashLiteral, QuoteXPathString(selector.m_value, 0, '-'));
    } else {
        literal = QuoteXPathString(selector.m_value, 0, 0);
        dashLiteral = QuoteXPathString(selector.m_value, 0, '-');
    }
    // The DOM keeps the values of the HTML attributes that compare without
    // case in lower case; any other attribute made insensitive by the flag
    // is lowered here.
    const std::string attr = (selector.m_flags & kCssAttrCaseInsensitive)
                                 ? "translate(@" + name +
                                       ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')"
                                 : "@" + name;
    const auto lit = [&](UtfString& target, const UtfString& text) { target += text; };
    switch (op) {
    case kCssAttrEquals:
        Append(out, "[" + attr + "=");
        lit(out, literal);
        Append(out, "]");
        break;
    case kCssAttrIncludes:
        // Padding both sides with blanks makes contains() match whole words: "a  b" becomes " a b
        // ", which holds " b " but would not hold " ab ".
        Append(out, "[ contains(concat(' ', normalize-space(" + attr + "), ' '), concat(' ', ");
        lit(out, literal);
        Append(out, ", ' ')) ]");
        break;
    case kCssAttrDash:
        // "en" matches "en" itself or anything that begins "en-", such as "en-GB", but not
        // "english".
        Append(out, "[" + attr + "=");
        lit(out, literal);
        Append(out, " or starts-with(" + attr + ",");
        lit(out, dashLiteral);
        Append(out, ") ]");
        break;
    case kCssAttrPrefix:
        Append(out, "[ starts-with(" + attr + ",");
        lit(out, literal);
        Append(out, ") ]");
        break;
    case kCssAttrSuffix:
        // XPath 1.0 has no ends-with(). For "a.png" and "png" the start is 5 - 3 + 1 = 3, which
        // yields "png". An attribute shorter than the value gives a start below 1, so the whole
        // attribute is compared and differs.
        Append(out, "[ substring(" + attr + ", string-length(" + attr + ") - string-length(");
        lit(out, literal);
        Append(out, ") + 1) = ");
        lit(out, literal);
        Append(out, " ]");
        break;
    case kCssAttrSubstring:
        Append(out, "[ contains(" + attr + ",");
        lit(out, literal);
        Append(out, ") ]");
        break;
    default: break;
    }
    return out;
}

// ---- Pseudo-classes ----------------------------------------------------------------------------

UtfString Types::PseudoSelectorToXPath(const CssComplexSelector&, const CssPseudoSelector& selector,
                                       const std::string& typeName, std::int32_t& requiredMask) {
    UtfString out;
    const auto fail = [&] {
        requiredMask = 0;
        Append(out, kFalse);
        return out;
    };
    // Each nested selector gets a mask of its own that is then dropped, so an alternative that
    // cannot match does not clear the caller's mask.
    const auto nestedPath = [](const CssComplexSelector& nested) {
        std::int32_t ownMask = -1;
        return CssComplexSelector::ToXPath(nested, ownMask);
    };
    switch (selector.m_id) {
    case 4:
    case 6:
        if (!selector.m_nested)
            return out;
        if (selector.m_nested->empty()) {
            // Matches nothing, as the direct test says.
            Append(out, kFalse);
            return out;
        }
        Append(out, "[ ");
        // Each nested path starts at the candidate itself; as a predicate it holds when it selects
        // at least one node, so one matching alternative is enough.
        for (std::size_t i = 0; i < selector.m_nested->size(); ++i) {
            if (i > 0)
                Append(out, " or ");
            out += nestedPath(*(*selector.m_nested)[i]);
        }
        Append(out, " ]");
        return out;
    case 5:
        if (!selector.m_nested)
            return out;
        for (const auto& nested : *selector.m_nested) {
            const auto& compounds = nested->m_compounds;
            // Case 20 writes a test for what can take focus, not for what has it. Negating that
            // would drop every focusable element, so a nested selector ending in it excludes
            // nothing.
            const bool focus = !compounds.empty() && !compounds.back().m_selectors.empty() &&
                               compounds.back().m_selectors.back()->GetTypeFlags() == kCssSimplePseudo &&
                               static_cast<const CssPseudoSelector&>(*compounds.back().m_selectors.back()).m_id == 20;
            if (focus) {
                Append(out, "[ true() ] ");
            } else {
                // One predicate per nested selector, so the element must fail all of them.
                Append(out, "[ not( ");
                out += nestedPath(*nested);
                Append(out, ") ]");
            }
        }
        return out;
    case 9: {
        if (selector.m_arguments.empty())
            return out;
        // The axis runs outwards from the element, so [1] is the nearest element with a lang
        // attribute and a language set further out is not consulted.
        Append(out, "[ancestor-or-self::*[@lang][1][ ");
        for (std::size_t i = 0; i < selector.m_arguments.size(); ++i) {
            if (i > 0)
                Append(out, " or ");
            Append(out, "@lang=");
            out += QuoteXPathString(selector.m_arguments[i], 0, 0);
            Append(out, " or starts-with(@lang,");
            out += QuoteXPathString(selector.m_arguments[i], 0, '-');
            Append(out, ")");
        }
        Append(out, " ]]");
        return out;
    }
    case 10: Append(out, "[ self::a/@href or self::area/@href ]"); return out;
    case 11:
        // The state is read by an absolute path from the doc root, so it applies to all links of
        // the document at once. This case and the next divide the links between them.
        Append(out, "[ self::a/@href or self::area/@href ][ not(/doc/@qvx-css-state=':visited') ]");
        return out;
    case 12: Append(out, "[ self::a/@href or self::area/@href ][ /doc/@qvx-css-state=':visited' ]"); return out;
    // These add no predicate and, unlike fail(), leave requiredMask alone, so the path does not
    // narrow on them.
    case 18:
    case 21:
    case 79:
    case 80: return out;
    case 20:
    case 22: Append(out, FocusableForm()); return out;
    case 29: Append(out, EnabledForm(true)); return out;
    case 30: Append(out, EnabledForm(false)); return out;
    case 31:
        Append(out, "[ not(   " + ReadWriteControls() + "or self::*[ @contenteditable and @contenteditable!='false' ]) ]");
        return out;
    case 32:
        Append(out, "[    " + ReadWriteControls() + "or self::*[ @contenteditable and  @contenteditable!='false' ]]");
        return out;
    case 34:
        Append(out, "[ self::button[ @type='submit' and not(preceding-sibling::*[@type='submit']) ] "
                    "or self::input[ @type='submit' and not(preceding-sibling::*[@type='submit']) ] "
                    "or self::input[ @type='checkbox' and @checked ] or self::option[ @selected ] ]");
        return out;
    case 35:
        Append(out, "[ self::input[ @type='radio' or @type='checkbox' ]/@checked or self::option/@selected ]");
        return out;
    case 36:
        // "=" against a node set holds if any node in it equals, so a radio stays only while no
        // checked radio in an enclosing form shares its name.
        Append(out, "[self::input[ @type='radio' ][ not(@name=ancestor::form//input[@type='radio' and "
                    "@checked]/@name) ] or self::progress[ not(@value) ] ]");
        return out;
    case 38: Append(out, ValidityForm(true)); return out;
    case 39: Append(out, ValidityForm(false)); return out;
    case 42:
        Append(out, "[ self::input/@required or self::select/@required or self::textarea/@required ]");
        return out;
    case 43:
        Append(out, "[ self::input[not(@required)] or self::select[not(@required)] or "
                    "self::textarea[not(@required)] ]");
        return out;
    case 46: Append(out, "[ self::html ]"); return out;
    // Child elements whose names start with "qvx-" do not count as content, but a text node does,
    // even one of blanks only.
    case 47: Append(out, "[ not(*[ not(starts-with(local-name(),'qvx-')) ]) and not(text()) ]"); return out;
    case 48: Append(out, PositionForm("preceding-sibling", "*", selector.m_a, selector.m_b)); return out;
    case 49: Append(out, PositionForm("following-sibling", "*", selector.m_a, selector.m_b)); return out;
    case 50: Append(out, "[ not(preceding-sibling::*) ]"); return out;
    case 51: Append(out, "[ not(following-sibling::*) ]"); return out;
    case 52: Append(out, "[ not(preceding-sibling::*) and not(following-sibling::*) ]"); return out;
    // The type name takes the place of "*", so for p and 2n+1 only p siblings are counted: "[
    // (count(preceding-sibling::p)+1) mod 2 = 1 ]".
    case 53: Append(out, PositionForm("preceding-sibling", typeName, selector.m_a, selector.m_b)); return out;
    case 54: Append(out, PositionForm("following-sibling", typeName, selector.m_a, selector.m_b)); return out;
    case 55: Append(out, "[ not(preceding-sibling::" + typeName + ") ]"); return out;
    case 56: Append(out, "[ not(following-sibling::" + typeName + ") ]"); return out;
    case 57:
        Append(out, "[ not(preceding-sibling::" + typeName + ") and not(following-sibling::" + typeName + ") ]");
        return out;
    case 63:
        // Each nested selector becomes a predicate of its own, so all must hold, unlike the "or"
        // list of cases 4 and 6. Without a nested list any host matches.
        Append(out, "[@qvx-shadow-host]");
        if (selector.m_nested)
            for (const auto& nested : *selector.m_nested) {
                Append(out, "[ ");
                out += nestedPath(*nested);
                Append(out, " ] ");
            }
        return out;
    case 64:
        if (!selector.m_nested) {
            Append(out, kFalse);
            return out;
        }
        Append(out, "[@qvx-shadow-host]");
        for (const auto& nested : *selector.m_nested) {
            // The nested path is evaluated from each ancestor in turn. Different nested selectors
            // may be satisfied by different ancestors.
            Append(out, "[ ancestor::*[ ");
            out += nestedPath(*nested);
            Append(out, " ]] ");
        }
        return out;
    // The validator writes the text type of these two kinds whatever the rules.
    case 73:
        Append(out, Format("[ @qvx-text-type=%d or @qvx-text-type=%d ][ not(child::node()[1][self::br]) ]",
                           kTextKindBlock, kTextKindHeading));
        return out;
    // An id without a case matches nothing, so a new pseudo-class has no effect in XPath until it
    // gets a case here.
    default: return fail();
    }
}
