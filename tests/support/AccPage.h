// The accessibility tree over a page DOM as the page check builds it: the
// ids, the labels with a for value, and the tree over the element list.
#pragma once

#include "Analysis/AccAria.h"
#include "Linux/XmlDoc.h"

namespace acctest {

// The elements that get an accessibility node.
inline constexpr const wchar_t* kElementsXPath =
    L"//*[     self::a or self::area or self::address or self::article or self::aside or self::b or "
    L"self::bdi or self::bdo or self::blockquote or self::body or self::button or self::caption or "
    L"self::code or self::data or self::datalist or self::dd or self::del or self::details or "
    L"self::dfn or self::dialog or self::div or self::dl or self::dt or self::em or self::fieldset or "
    L"self::figure or self::footer or self::form or self::h1 or self::h2 or self::h3 or self::h4 or "
    L"self::h5 or self::h6 or self::header or self::hgroup or self::hr or self::html or self::i or "
    L"self::img or self::input or self::ins or self::li or self::main or self::mark or self::math or "
    L"self::menu or self::meter or self::nav or self::ol or self::optgroup or self::option or "
    L"self::output or self::p or self::pre or self::progress or self::q or self::s or self::samp or "
    L"self::section or self::select or self::small or self::span or self::strong or self::sub or "
    L"self::summary or self::sup or self::table or self::tbody or self::td or self::textarea or "
    L"self::tfoot or self::th or self::thead or self::time or self::tr or self::u or self::ul or "
    L"self::iframe or self::frame  or self::object or self::svg or @title or @role or @tabindex or "
    L"@aria-atomic or @aria-busy or @aria-controls or @aria-current or @aria-describedby or "
    L"@aria-details or @aria-disabled or @aria-dropeffect or @aria-errormessage or @aria-flowto or "
    L"@aria-grabbed or @aria-haspopup or @aria-hidden or @aria-invalid or @aria-keyshortcuts or "
    L"@aria-label or @aria-labelledby or @aria-live or @aria-owns or @aria-relevant or "
    L"@aria-roledescription]";

// Leaves out a label whose for attribute is absent or empty, such as one that only wraps its
// control. The name has no prefix, so under XPath 1.0 it matches only elements in no namespace.
inline constexpr const wchar_t* kLabelsXPath = L"//label[ @for and @for != '' ]";

// Keep the order of the three steps: the ids and labels are collected first, so that they are
// already in `aria` when the tree is built. Both node lists are temporaries that end with their
// own statement, so `aria` must not hold on to a list itself. An element that meets several terms
// of kElementsXPath, such as a link with both a title and a role, is still one node of the result,
// because an XPath union of conditions selects a node once.
inline void BuildTree(CAccAria& aria, const CXmlDoc& document) {
    aria.CollectIds(document);
    aria.CollectLabels(CXmlNodeList(document, kLabelsXPath));
    aria.BuildTree(CXmlNodeList(document, kElementsXPath));
}

}  // namespace acctest
