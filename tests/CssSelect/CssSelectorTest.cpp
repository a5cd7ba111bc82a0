// Selector objects without a page: texts, sharing and memory estimates,
// specificity and the cached pre-test data, and the XPath texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <libxml/xpath.h>

#include "CssSelect/CssRule.h"
#include "CssSelectorTestSupport.h"
#include "TestFolders.h"

using namespace cssselecttest;

namespace {

// Turns a negative answer from the pool into 0, so a test can compare before and before + 1
// without caring whether the text was pooled already.
std::int32_t RefCount(const char* text) {
    const std::int32_t count = GetCssStringPool().GetRefCount(MakeUtf(text));
    return count < 0 ? 0 : count;
}

// Expected hashes are computed with the same function as CssHashedName's, so the tables below pin
// down which names are hashed and how they are scaled, not raw hash values.
std::uint32_t H(const char* text) { return CssHashedName::Hash(text); }

// ---- Objects -----------------------------------------------------------------------------------

TEST(CssSelectorTest, TextsLeaveOutCaseFlagsRangesAndColumns) {
    const struct {
        const char* selector;
        const char* text;
    } kCases[] = {
        {"[lang|=en i]", "[lang|='en']"},
        {"a > b", "a > b"},
        {"a b", "a b"},
        {"a + b ~ c", "a + b ~ c"},
        {"a || b", "ab"},
        {":is(.x, .y)", ":is(.x,.y)"},
        {":lang(en)", ":lang()"},
        {":nth-child(odd)", ":nth-child(2n+1)"},
        {":nth-child(2n+1)", ":nth-child(2n+1)"},
        {"p::before", "p::before"},
        {"[href]", "[href]"},
        {"#x.y", "#x.y"},
    };
    for (const auto& c : kCases) {
        auto selector = Parse(c.selector);
        ASSERT_TRUE(selector) << c.selector;
        EXPECT_EQ(selector->ToText(), c.text) << c.selector;
    }
}

TEST(CssSelectorTest, CombinatorWithoutCompoundChangesNothing) {
    Complex complex;
    // With no compound yet there is nothing to hang the combinator on, so the call must leave the
    // list empty.
    Complex::AddCombinator(complex, 2);
    EXPECT_TRUE(complex.m_compounds.empty());
    Complex::AddCompound(complex);
    // A combinator is stored on the compound to its left, and the call also opens an empty
    // compound for what follows. That is why one added compound has become two.
    Complex::AddCombinator(complex, 2);
    ASSERT_EQ(complex.m_compounds.size(), 2u);
    EXPECT_EQ(complex.m_compounds[0].m_combinator, 2);
    EXPECT_EQ(complex.m_compounds[1].m_combinator, 0);
}

TEST(CssSelectorTest, CompoundCopiesShareTheirSimpleSelectors) {
    // The pool is shared, so the test measures changes against this starting count instead of
    // expecting fixed numbers.
    const std::int32_t before = RefCount("shared-class-name");
    auto original = std::make_unique<Compound>();
    {
        // The inner block ends the prototype's life before the count is read. Otherwise its own
        // reference would blur what the list holds.
        CCssEngine::CssClassSelector prototype;
        prototype.m_name = CssHashedName(std::string_view("shared-class-name"));
        Compound::AddClassSelector(original->m_selectors, prototype);
    }
    EXPECT_EQ(RefCount("shared-class-name"), before + 1);  // the builder's copy took its own reference
    Compound copy(*original);
    // Equal pointers show that copying a compound copies handles, not the simple selectors. A
    // change made through one copy would therefore be seen through the other.
    EXPECT_EQ(copy.m_selectors[0].get(), original->m_selectors[0].get());
    EXPECT_EQ(RefCount("shared-class-name"), before + 1);  // shared, not copied
    original.reset();
    ASSERT_EQ(copy.m_selectors.size(), 1u);
    EXPECT_EQ(copy.m_selectors[0]->ToText(), ".shared-class-name");
    EXPECT_EQ(RefCount("shared-class-name"), before + 1);
    // The copy is the last owner by now, so clearing it destroys the selector and must give the
    // pooled name back.
    copy.m_selectors.clear();
    EXPECT_EQ(RefCount("shared-class-name"), before);
}

TEST(CssSelectorTest, MemoryEstimates) {
    CCssEngine::CssPseudoSelector bare;
    bare.m_id = 18;
    EXPECT_EQ(bare.GetMemorySize(), 64u);
    auto lang = Parse(":lang(en, de, fr)");
    ASSERT_TRUE(lang);
    // The three language ranges add 48 to the 64 of a pseudo selector without arguments.
    EXPECT_EQ(lang->m_compounds[0].m_selectors[0]->GetMemorySize(), 112u);

    // A nested selector counts like one of a rule.
    auto is = Build(":is(p)");
    ASSERT_TRUE(is);
    // The cast holds because ":is(p)" has a single simple selector, which is the pseudo-class.
    const auto& nested = (*static_cast<CCssEngine::CssPseudoSelector&>(*is->m_compounds[0].m_selectors[0]).m_nested)[0];
    EXPECT_EQ(is->m_compounds[0].m_selectors[0]->GetMemorySize(), 64u + 120u + 88u + 24u + 32u);
    // Build asks just the outer selector for its cached values, so this shows that the nested ones
    // get their XPath text along the way.
    EXPECT_EQ(XPathOf(*nested), "self::p");

    CCssEngine::CssStyleRule rule(1);
    rule.m_selectors.push_back(Build("p"));
    // The text here is the short "self::p". The total of 584 below has no term for a text
    // allocation, unlike the longer selector added later.
    EXPECT_LE(rule.m_selectors[0]->m_xpath.size(), 22u);
    CCssEngine::CssDeclaration declaration;
    declaration.m_property = 82;
    declaration.m_value.m_values.push_back(CCssEngine::CssComponentValue::Dimension(1, 44));
    rule.m_declarations.m_declarations.push_back(declaration);
    EXPECT_EQ(rule.GetMemorySize(), 584u);

    // A long text counts its allocation.
    rule.m_selectors.push_back(Build("div > p.intro"));
    const WideString& text = rule.m_selectors[1]->m_xpath;
    // The second selector adds 120 for itself, 88 for each of its two compounds, 24 for each of
    // its three simple selectors (div, p and .intro), and then the allocation of its text.
    EXPECT_EQ(rule.GetMemorySize(), 584u + 120u + 2 * 88u + 24u + 24u + 24u + text.capacity() + 39u);
}

// ---- Specificity and cached values -------------------------------------------------------------

TEST(CssSelectorTest, Specificity) {
    std::string threeHundred;
    for (int i = 0; i < 300; ++i)
        threeHundred += ".c" + std::to_string(i);
    // The value packs three counters, one per byte: ids, then classes with attributes and
    // pseudo-classes, then types with pseudo-elements. For div#x.a:hover that is 1, 2 and 1, so
    // 0x10201. A selector list counts as its most specific member, so .foo :is(.bar, #baz) is
    // 0x100 + 0x10000, while :where adds nothing. 0xA0000000 marks an invalid selector and
    // 0xB0000000 one that cannot match.
    const struct {
        std::string selector;
        std::uint32_t specificity;
    } kCases[] = {
        {"*", 0},
        {"div", 1},
        {".a", 0x100},
        {"[href]", 0x100},
        {"#x", 0x10000},
        {"div#x.a:hover", 0x10201},
        {"p::before", 2},
        {":is(#a, .b)", 0x10000},
        {":not(.a, div)", 0x100},
        {":where(#a)", 0},
        {":host(.a)", 0x200},
        {":has(img)", 0xB0000000},
        {"a:unknown-thing", 0xA0000000},
        {"a >", 0xA0000000},
        // Examples from the public Selectors Level 4 text.
        {"li", 1},
        {"ul li", 2},
        {"ul ol+li", 3},
        {"h1 + *[rel=up]", 0x101},
        {"ul ol li.red", 0x103},
        {"li.red.level", 0x201},
        {"#x34y", 0x10000},
        {"#s12:not(FOO)", 0x10001},
        {".foo :is(.bar, #baz)", 0x10100},
    };
    for (const auto& c : kCases) {
        auto selector = Build(c.selector);
        ASSERT_TRUE(selector) << c.selector;
        EXPECT_EQ(selector->m_specificity, c.specificity) << c.selector;
    }
    // Counters stop at 255 (that text is far too long to keep as XPath).
    EXPECT_EQ(Parse(threeHundred)->ComputeSpecificity(), 0xFF00u);
    // Asking for zero specificity clears the counters but must not wipe the invalid marker, or a
    // bad selector would pass for a valid one.
    EXPECT_EQ(Build("div#x.a", true)->m_specificity, 0u);
    EXPECT_EQ(Build("a:unknown-thing", true)->m_specificity, 0xA0000000u);
}

TEST(CssSelectorTest, AncestorHashes) {
    using Hashes = std::array<std::uint32_t, 4>;
    // Names are scaled by kind, 19 for ids, 13 for types and 1 for classes, so that equal names of
    // different kinds give different hashes. The last compound describes the element itself and is
    // left out.
    EXPECT_EQ(Build("#main .nav a")->m_ancestorHashes, (Hashes{H("main") * 19u, H("nav"), 0, 0}));
    // Siblings have the same parent, so ul is an ancestor of the final a although a sibling step
    // lies between them.
    EXPECT_EQ(Build("ul > li + li a")->m_ancestorHashes, (Hashes{H("ul") * 13u, H("li") * 13u, 0, 0}));
    // Even b, a plain ancestor of c, leaves no hash once the selector has a column combinator.
    EXPECT_EQ(Build("a || b c")->m_ancestorHashes, (Hashes{0, 0, 0, 0}));
    // At most four, each once.
    EXPECT_EQ(Build("div.a.b div.c.a p")->m_ancestorHashes, (Hashes{H("a"), H("b"), H("div") * 13u, H("c")}));
}

TEST(CssSelectorTest, CompoundPreTestData) {
    // The repeated class is deliberate: it is counted and hashed once, giving a class count of 2
    // and three filter hashes with the type last.
    auto classes = Build("div.a.b.a");
    const Compound& compound = classes->m_compounds[0];
    EXPECT_EQ(compound.m_classCount, 2);
    EXPECT_EQ(compound.m_requiredBits, 1);
    EXPECT_EQ(compound.m_elementName.View(), "div");
    EXPECT_FALSE(compound.m_anyElement);
    EXPECT_EQ(compound.m_filterHashes, (std::vector<std::uint32_t>{H("a"), H("b"), H("div") * 13u}));
    // The title attribute turns the whole value into -1, even beside a class, whereas type has a
    // bit of its own.
    EXPECT_EQ(Build("[title]")->m_compounds[0].m_requiredBits, -1);
    EXPECT_EQ(Build("[title].a")->m_compounds[0].m_requiredBits, -1);
    EXPECT_EQ(Build("input[type]")->m_compounds[0].m_requiredBits, 0x800);
    EXPECT_EQ(Build("a:link#x")->m_compounds[0].m_requiredBits, 4 | 2);
    // Both pseudo-classes ask for the absence of a state (disabled, required), so they land in the
    // forbidden bits rather than the required ones.
    EXPECT_EQ(Build("input:enabled:optional")->m_compounds[0].m_forbiddenBits, 0x10 | 0x80);
    EXPECT_EQ(Build(".x")->m_compounds[0].m_elementName.View(), "*");
    EXPECT_TRUE(Build(".x")->m_compounds[0].m_anyElement);
    EXPECT_TRUE(Build("*.x")->m_compounds[0].m_anyElement);
}

// ---- XPath texts -------------------------------------------------------------------------------

TEST(CssSelectorTest, XPathTexts) {
    // The texts run from right to left: the matched element is tested first, then steps lead to
    // the compounds on its left. For h1 + p the nearest sibling is picked with [1] before its name
    // is tested, since preceding-sibling::h1[1] would also accept an h1 further away.
    const struct {
        const char* selector;
        // XPath 1.0 string literals have no escapes, so a value holding both kinds of quote has
        // its double quotes replaced by "?". A {{type}} stands where the element name is known
        // only while matching; when the compound names a type, as in p:first-of-type, that name is
        // written instead.
        const char* xpath;
    } kCases[] = {
        {"*", "self::*"},
        {"p", "self::p"},
        {"ul li", "self::li/ancestor::ul"},
        {"h1 + p", "self::p/preceding-sibling::*[1]/self::h1"},
        {"#main ~ *", "self::*/preceding-sibling::*[@id='main']"},
        {"div > p.intro",
         "self::p[@class='intro' or (starts-with(@class, ' ' ) and contains( @class, ' intro '))]/parent::div"},
        {"a || b", "self::b/self::*[false()]/self::a"},
        {"[href]", "self::*[@href]"},
        {"[type=TEXT]", "self::*[@type='text']"},
        {"[type='TEXT' s]", "self::*[@type='TEXT']"},
        {"[data-x=TEXT]", "self::*[@data-x='TEXT']"},
        {"[lang|=en]", "self::*[@lang='en' or starts-with(@lang,'en-') ]"},
        {"[a='']", "self::*[@a='']"},
        {"[a|='']", "self::*[@a='' or starts-with(@a,'-') ]"},
        {"[a^=x]", "self::*[ starts-with(@a,'x') ]"},
        {"[a*=x]", "self::*[ contains(@a,'x') ]"},
        {"[class~=a]", "self::*[ contains(concat(' ', normalize-space(@class), ' '), concat(' ', 'a', ' ')) ]"},
        {"[href$='.pdf']",
         "self::*[ substring(@href, string-length(@href) - string-length('.pdf') + 1) = '.pdf' ]"},
        {"[data-x='AbC' i]",
         "self::*[translate(@data-x, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')='abc']"},
        {"[title=\"it's\"]", "self::*[@title=\"it's\"]"},
        {"[title='a\tb']", "self::*[@title='a?b']"},
        {"[title='\"it\\'s\"']", "self::*[@title=\"?it's?\"]"},
        {".it\\'s", "self::*[@class=\"it's\" or (starts-with(@class, ' ' ) and contains( @class, \" it's \"))]"},
        {"li:nth-child(odd)", "self::li[ (count(preceding-sibling::*)+1) mod 2 = 1 ]"},
        {"li:nth-child(3)", "self::li[ count(preceding-sibling::*)+1 = 3 ]"},
        {":nth-of-type(2n)", "self::*[ (count(preceding-sibling::{{type}})+1) mod 2 = 0 ]"},
        {"p:first-of-type", "self::p[ not(preceding-sibling::p) ]"},
        {":first-of-type", "self::*[ not(preceding-sibling::{{type}}) ]"},
        {"a:not(.x, :focus)",
         "self::a[ not( self::*[@class='x' or (starts-with(@class, ' ' ) and contains( @class, ' x '))]) ][ true() ] "},
        {":is(h1, h2) + p", "self::p/preceding-sibling::*[1]/self::*[ self::h1 or self::h2 ]"},
        {":not(p)", "self::*[ not( self::p) ]"},
        {"a:hover", "self::a"},
        {"p::before", "self::p"},
        {":lang(en)", "self::*[ancestor-or-self::*[@lang][1][ @lang='en' or starts-with(@lang,'en-') ]]"},
        {":is()", "self::*[ false() ]"},
    };
    for (const auto& c : kCases) {
        auto selector = Build(c.selector);
        ASSERT_TRUE(selector) << c.selector;
        EXPECT_EQ(XPathOf(*selector), c.xpath) << c.selector;
        // An exact text is no proof that libxml2 accepts it, so each one is compiled as well.
        EXPECT_TRUE(CompilesAsXPath(XPathOf(*selector))) << c.selector;
    }
}

TEST(CssSelectorTest, NamesAndValuesThatCannotMatchGiveFalse) {
    // The reasons differ: a class word that is empty or holds white space, an empty value for ^=,
    // $= or *=, names XPath cannot take as they stand, and pseudo-classes or pseudo-elements
    // written as false.
    for (const char* text : {"[class~='a b']", "[class~='']", "[class~='a\tb']", "[-x]", "[a\\:b]", "[a^='']",
                             "[a$='']", "[a*='']", "di\\(v", "[a\\]b=c]", "p[a\\ b]", "a:has(img)", "a:active",
                             "::marker"}) {
        auto selector = Build(text);
        ASSERT_TRUE(selector) << text;
        EXPECT_NE(XPathOf(*selector).find("[ false() ]"), std::string::npos) << text;
        EXPECT_EQ(selector->m_requiredMask, 0) << text;
        EXPECT_EQ(selector->m_specificity, 0xB0000000u) << text;
        // The refused name must not leak into the text, which still has to compile.
        EXPECT_TRUE(CompilesAsXPath(XPathOf(*selector))) << text << " " << XPathOf(*selector);
    }
    // A type name outside ASCII that XPath refuses ("\u00D7"), and one it takes.
    EXPECT_EQ(Build("p \xC3\x97")->m_specificity, 0xB0000000u);
    EXPECT_EQ(Build("p \xC3\xA9t\xC3\xA9")->m_specificity, 2u);
    EXPECT_EQ(Build("\x97:valid")->m_specificity, 0xB0000000u);  // no UTF-8
    // A column combinator never matches but keeps the mask.
    EXPECT_EQ(Build("a || b")->m_requiredMask, -1);
}

TEST(CssSelectorTest, OverlongTextIsRefusedAndLogged) {
    const testsupport::CTempFolder folder("zen-css-selector");
    const std::filesystem::path log = folder.Path() / "selector.log";
    std::string text = "p";
    // The loop ends at 2001 bytes, with 125 classes. The XPath condition for a class holds its
    // name twice plus the tests around it, so the XPath text grows far faster than the selector.
    while (text.size() < 2000)
        text += ".long-class-name";
    g_theLog.StartLogging(kLogInfo, log.wstring().c_str());
    auto selector = Build(text);
    // Logging stops before the file is read and before an ASSERT can leave the test, so later
    // tests do not write to this log.
    g_theLog.StopLogging();
    ASSERT_TRUE(selector);
    // The overlong text is kept in the selector, and it is the specificity that marks it as unable
    // to match.
    ASSERT_GT(selector->m_xpath.size(), 8192u);
    EXPECT_EQ(selector->m_specificity, 0xB0000000u);
    std::ifstream in(log, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("UpdateCachedValues: path too long length=" + std::to_string(selector->m_xpath.size()) +
                         "\n"),
              std::string::npos)
        << bytes;

    // Just under the limit stays matchable.
    std::string shorter = "p";
    auto probe = Build(shorter);
    // Adds one class at a time and keeps the last selector that fits in probe, so the check lands
    // within one class of the limit.
    for (;;) {
        auto longer = Build(shorter + ".long-class-name");
        if (longer->m_xpath.size() > 8192)
            break;
        shorter += ".long-class-name";
        probe = std::move(longer);
    }
    EXPECT_LE(probe->m_xpath.size(), 8192u);
    // The top byte holds the invalid and cannot-match markers, so zero there means that neither
    // was set.
    EXPECT_EQ(probe->m_specificity >> 24, 0u);
}

}  // namespace
