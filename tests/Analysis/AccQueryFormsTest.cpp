// The native per-element tests give the answers of the queries they stand for.
#include "AccTestSupport.h"

using namespace acctest;

namespace {

// Checks that five CAccAria predicates, called on a libxml2 node, agree with the XPath expressions
// written here. For each fixture page the test first sets marker attributes on certain elements,
// then runs both forms on each element of the page and compares the answers. The markers have to
// be in place before the comparison, because the hidden queries read them as plain attributes.
// True answers are tallied per predicate, so that agreeing on false everywhere is not enough to
// pass.
constexpr const wchar_t* kInteractiveOrGlobal =
    L"self::*[  self::a[ @href ] or self::area[ @href ] or self::button[ not(@disabled) ] or self::input[ "
    L"not(@type='hidden') and not(@disabled) ] or self::select[ not(@disabled) ] or self::textarea[ "
    L"not(@disabled) ] or (@tabindex and @tabindex >= 0) or @aria-atomic or @aria-busy or @aria-controls or "
    L"@aria-current or @aria-describedby or @aria-details or @aria-disabled or @aria-dropeffect or "
    L"@aria-errormessage or @aria-flowto or @aria-grabbed or @aria-haspopup or @aria-hidden[ . != 'true' ] or "
    L"@aria-invalid or @aria-keyshortcuts or @aria-label or @aria-labelledby or @aria-live or @aria-owns or "
    L"@aria-relevant or @aria-roledescription]";
// The same attributes as the tail of kInteractiveOrGlobal, so a node matched here must match there
// too. aria-hidden counts unless its value is exactly 'true'.
constexpr const wchar_t* kGlobalAria =
    L"self::*[     @aria-atomic or @aria-busy or @aria-controls or @aria-current or @aria-describedby or "
    L"@aria-details or @aria-disabled or @aria-dropeffect or @aria-errormessage or @aria-flowto or @aria-grabbed "
    L"or @aria-haspopup or @aria-hidden[ . != 'true' ] or @aria-invalid or @aria-keyshortcuts or @aria-label or "
    L"@aria-labelledby or @aria-live or @aria-owns or @aria-relevant or @aria-roledescription]";
// The exception for area covers the CSS marker alone: an area with hidden or aria-hidden='true'
// still matches.
constexpr const wchar_t* kHiddenForName =
    L"self::*[ (@qvx-css-hidden and not(self::area)) or @hidden or @aria-hidden='true' ]";
constexpr const wchar_t* kHiddenForLabel = L"self::*[ @qvx-css-hidden or @hidden or @qvx-css-offscreen ]";
// Climbs from the node to the root, so it may select several elements; one hidden ancestor is
// enough.
constexpr const wchar_t* kHiddenOrInHidden =
    L"ancestor-or-self::*[ @qvx-css-hidden or @hidden or @qvx-css-hidden or @aria-hidden='true' or contains( "
    L"@style, 'display:none' ) ]";

bool Matches(xmlNodePtr node, const wchar_t* xpath) { return CXmlNodeList(CXmlNode(node), xpath).GetCount() > 0; }

class AccQueryForms : public AccFixture {};

TEST_F(AccQueryForms, NativeTestsAnswerAsTheQueries) {
    // Indexed by position in kForms, so a sixth form needs a larger array here.
    int trueAnswers[5] = {};
    long elements = 0;
    for (const char* file : {"queries.html", "roles.html", "tree.html", "names.html"}) {
        CXmlDoc& dom = FixtureDom(file);
        // Compares the whole attribute: class='css wide' would not be marked.
        CXmlNodeList marked(dom, L"//*[ @class='css' ]");
        for (long i = 0; i < marked.GetCount(); ++i)
            CXmlElement(marked.GetItem(i)).SetAttribute(L"qvx-css-hidden", "1");
        CXmlNodeList off(dom, L"//*[ @class='offscreen' ]");
        for (long i = 0; i < off.GetCount(); ++i) CXmlElement(off.GetItem(i)).SetAttribute(L"qvx-css-offscreen", "1");
        CXmlNodeList all(dom, L"//*");
        for (long i = 0; i < all.GetCount(); ++i, ++elements) {
            xmlNodePtr node = all.GetItem(i).GetNode();
            const std::string where = std::string(file) + " " + Str(CXmlNode(node).GetXml()).substr(0, 60);
            const struct {
                bool native;
                const wchar_t* query;
            } kForms[] = {{CAccAria::IsInteractiveOrGlobal(node), kInteractiveOrGlobal},
                          {CAccAria::HasGlobalAriaAttribute(node), kGlobalAria},
                          {CAccAria::IsHiddenForName(node), kHiddenForName},
                          {CAccAria::IsHiddenForVisibleLabel(node), kHiddenForLabel},
                          {CAccAria::IsHiddenOrInHidden(node), kHiddenOrInHidden}};
            for (std::size_t form = 0; form < std::size(kForms); ++form) {
                EXPECT_EQ(kForms[form].native, Matches(node, kForms[form].query)) << form << " " << where;
                trueAnswers[form] += kForms[form].native ? 1 : 0;
            }
        }
    }
    // Without this, pages that came out empty would compare nothing and still pass.
    EXPECT_GT(elements, 100);
    // Each form answers both ways somewhere.
    for (const int count : trueAnswers) EXPECT_GT(count, 3);
}

}  // namespace
