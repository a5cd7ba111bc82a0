// Rule records through the results archive: the current bodies round trip,
// older bodies read, categories keep their signed-byte order, and crafted
// documents cannot give one object two owners.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/ObjStream.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "ArchiveTestSupport.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// The only folder asked for is docs, which is where SetUp places the document of each test.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("ruleset-archive", {"docs"}, testsupport::Resources::Private);
}

// The comma expression calls Env() during static initialization, so the private environment is set
// up before gtest constructs a fixture and, with it, the CPrefs member. The true value is only
// there to give the initializer something to store.
const bool g_envReady = (Env(), true);

using testsupport::kCreator;
using testsupport::kFileType;

UtfString U(const char* text) { return MakeUtf(text); }

// ---- Writers of bodies this system no longer writes, or never would ---------------------

// A 'Rule' body of version 1 or 2: the only category reference inline.
class COldRuleWriter : public CPersistentObj {
public:
    // The version has two effects that must agree: GetVersion reports it to the archive, and Write
    // picks the matching tail.
    explicit COldRuleWriter(std::int16_t version) : m_version(version) {}
    void Read(CObjIStream&) override {}
    // The fields carry no tags, so their order is the format. The reader takes 1 as the kind, 2 as
    // the want, 12 as the count and 70 as the certainty, then the reference's priority, class and
    // category, and so on. Swapping two writes of the same type would still produce a readable
    // document with wrong values.
    void Write(CObjOStream& stream) override {
        stream.WriteShort(1).WriteShort(2).WriteShort(0).WriteShort(0);
        stream.WriteLong(12).WriteShort(70);
        stream.WriteShort(2).WriteString("ACC").WriteString("AccWcag1");
        stream.WriteUtfString(U("Old description")).WriteUtfString(U("%d old"));
        stream.WriteString("http://ref.test/").WriteString("WCAG 1").WriteString("1.1");
        stream.WriteString("OldRule").WriteUtfString(U("http://target.test/"));
        // Version 2 puts a count in front of its trailing objects, version 1 has exactly one and
        // no count. Both write null objects, and the reader still sizes the range by them: 2
        // entries for version 2, 1 for version 1.
        if (m_version >= 2) {
            stream.WriteInt(2).WriteObject(nullptr).WriteObject(nullptr);
        } else {
            stream.WriteObject(nullptr);
        }
    }
    // Reporting the real rule's class id makes the reader build a CRule from these bytes. The
    // writer class itself is never created by a read, which is why its Read can stay empty.
    PersistentClassId GetClassId() const override { return CRule::kClassId; }
    std::int16_t GetVersion() const override { return m_version; }

private:
    std::int16_t m_version;
};

// A version-5 'Rule' body whose references the test chooses.
class CRuleWriter : public CPersistentObj {
public:
    // The references are borrowed, not owned, and must outlive the save. The list may name one
    // pointer twice, which is how a test makes a document that refers to one object from two
    // places.
    CRuleWriter(std::string ruleId, std::vector<CPersistentObj*> references)
        : m_ruleId(std::move(ruleId)), m_references(std::move(references)) {}
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override {
        stream.WriteShort(0).WriteShort(0).WriteShort(0).WriteShort(0).WriteLong(0).WriteShort(100);
        stream.WriteString("").WriteUtfString(U("")).WriteUtfString(U(""));
        stream.WriteString(m_ruleId).WriteUtfString(U(""));
        stream.WriteInt(0);
        // The count has to equal the number of objects the loop writes, since the reader has no
        // other way to tell where the references end and the next string begins.
        stream.WriteInt(static_cast<std::int32_t>(m_references.size()));
        for (CPersistentObj* reference : m_references) stream.WriteObject(reference);
        stream.WriteUtfString(U("")).WriteShort(0).WriteByte(static_cast<unsigned char>(0));
    }
    PersistentClassId GetClassId() const override { return CRule::kClassId; }
    // The body above is spelled out by hand while the version follows the constant. When
    // CRule::kVersion changes, Write has to change with it or the reader will expect other fields.
    std::int16_t GetVersion() const override { return CRule::kVersion; }

private:
    std::string m_ruleId;
    std::vector<CPersistentObj*> m_references;
};

// A version-1 'RulC' body, followed by bytes a version-2 reader would take
// for the versions.
class COldCategoryWriter : public CPersistentObj {
public:
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override {
        stream.WriteShort(2).WriteShort(4).WriteString("AccWcag1");
        // A reader that honours version 1 stops before these two numbers. One that ignored it
        // would load 7 and 8 as the versions, values that differ from the 0 and 100000 the test
        // expects.
        stream.WriteDouble(7.0).WriteDouble(8.0);
    }
    PersistentClassId GetClassId() const override { return CRuleCategory::kClassId; }
    std::int16_t GetVersion() const override { return 1; }
};

// An 'RCls' body with the (id, object) pairs the test chooses.
class CClassWriter : public CPersistentObj {
public:
    // Each id is written beside its object and independently of the object's own m_categoryId, so
    // a test can make the two disagree, repeat an id or pair it with null. The objects stay the
    // caller's.
    explicit CClassWriter(std::vector<std::pair<std::string, CPersistentObj*>> pairs) : m_pairs(std::move(pairs)) {}
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override {
        // The count covers repeated ids and null objects too: the pairs a, b with null, a are
        // written as 3, although the class read back holds two entries.
        stream.WriteShort(0).WriteString("ACC").WriteInt(static_cast<std::int32_t>(m_pairs.size()));
        for (auto& [id, object] : m_pairs) stream.WriteString(id).WriteObject(object);
    }
    PersistentClassId GetClassId() const override { return CRuleClass::kClassId; }
    std::int16_t GetVersion() const override { return CRuleClass::kVersion; }

private:
    std::vector<std::pair<std::string, CPersistentObj*>> m_pairs;
};

// An 'RSet' body with the references the test chooses.
class CSetWriter : public CPersistentObj {
public:
    explicit CSetWriter(std::vector<CPersistentObj*> rules) : m_rules(std::move(rules)) {}
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override {
        stream.WriteInt(static_cast<std::int32_t>(m_rules.size()));
        // Null entries are written and counted like any other, so the reader has to skip them
        // itself.
        for (CPersistentObj* rule : m_rules) stream.WriteObject(rule);
    }
    PersistentClassId GetClassId() const override { return CRuleSet::kClassId; }
    std::int16_t GetVersion() const override { return CRuleSet::kVersion; }

private:
    std::vector<CPersistentObj*> m_rules;
};

// Whether a rule, class or rule set already holds the object.
bool HasOwner(const CPersistentObj* object) {
    // A root such as a class or a rule set matches none of these casts and is reported as unowned,
    // which is what lets Load delete it. A new type that can be owned needs its own test here,
    // otherwise Load would delete it once directly and once through its owner.
    if (auto* rule = dynamic_cast<const CRule*>(object)) return rule->m_ownerMark.IsSet();
    if (auto* reference = dynamic_cast<const CRuleCategoryRef*>(object)) return reference->m_ownerMark.IsSet();
    if (auto* category = dynamic_cast<const CRuleCategory*>(object)) return category->m_ownerMark.IsSet();
    return false;
}

// Each test saves a root or a writer with Save, then reads it with Load from the same m_path. The
// global rule set is shared by the whole process, so it is emptied on both sides of a test.
class RuleSetArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // Reading a reference looks up its class in the global set, so a class left by an earlier
        // test could change the m_classId that a later test reads back.
        g_theRuleSet.Clear();
        // The file is named after the running test, so tests do not share documents. A test that
        // saves repeatedly overwrites its own file.
        m_path = (Env() / "docs" / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                           ".qzrk"))
                     .wstring();
    }
    void TearDown() override { g_theRuleSet.Clear(); }

    void Save(CPersistentObj* root) {
        // FAIL() only returns from Save, not from the test that called it. The test goes on to
        // Load, which then reports its own failure. The root stays with the caller.
        if (long code = testsupport::SaveDocument(m_path, root)) FAIL() << "save failed with " << std::hex << code;
    }

    // The root read back (the caller owns it and what it owns), or null with
    // the code. A failed read frees every object no other object holds.
    template <class T>
    std::unique_ptr<T> Load(long& code) {
        code = 0;
        CObjIStream stream(kFileType, kCreator);
        try {
            stream.Open(m_path.c_str(), nullptr);
            CPersistentObj* root = stream.ReadObject();
            stream.Close();
            // With T as CPersistentObj, a root of whatever type passes. With a concrete T, a
            // document holding another type fails the expectation and gives null.
            auto* typed = dynamic_cast<T*>(root);
            EXPECT_NE(typed, nullptr);
            return std::unique_ptr<T>(typed);
        } catch (long thrown) {
            code = thrown;
            // The deletion takes two passes because HasOwner reads the object it is asked about.
            // If a set holding one rule were deleted inside the first loop, it would take the rule
            // with it, and the next HasOwner call would read freed memory. Collecting first means
            // only the objects without an owner are deleted directly, and their owners free the
            // rest.
            std::vector<CPersistentObj*> unowned;
            for (CPersistentObj* object : stream.GetCreatedObjects()) {
                if (!HasOwner(object)) unowned.push_back(object);
            }
            for (CPersistentObj* object : unowned) delete object;
            return nullptr;
        }
    }
    template <class T>
    std::unique_ptr<T> Load() {
        // For tests that expect success: a thrown code becomes a test failure shown in
        // hexadecimal, and the null result still has to be checked by the caller.
        long code = 0;
        auto root = Load<T>(code);
        EXPECT_EQ(code, 0) << std::hex << code;
        return root;
    }

    std::string FileBytes() const {
        std::ifstream in(fs::path(m_path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    CPrefs m_global{"", false, kPrefsGlobalRole};
    std::wstring m_path;
};

// ---- Current bodies ---------------------------------------------------------------------

TEST_F(RuleSetArchiveTest, RuleSetRoundTripsItsRules) {
    // References take their class from the loaded set, not from the document.
    CRuleCategory loaded;
    // The loaded set files AccWcag2 under ACCX while the saved reference says ACC. The two must
    // differ, or the check on the first reference could not tell which of them the read used.
    loaded.m_categoryId = "AccWcag2";
    g_theRuleSet.FindOrAddClass("ACCX", 0)->AddCategory(loaded);

    CRuleSet saved;
    auto* rule = new CRule(kRuleLinkCheck);
    rule->m_ruleId = "ErrBrokenLink";
    rule->m_want = kRuleWantAnyPage;
    rule->m_range = kRuleRangeSeoKeywords;
    rule->SetCount(42);
    // Nonzero on purpose: the 0 after the read shows that the kept count is not part of the stored
    // body. The checkpoint entry below serves the same purpose.
    rule->SetKeptCount(9);
    rule->m_certainty = 85;
    rule->m_description = U("Broken link \xC3\xA9");
    rule->m_detail = U("%d broken");
    rule->m_targetUrl = U("http://target.test/");
    rule->m_help = U("<p>Fix it</p>");
    rule->m_owner = 1;
    rule->m_ignoreLimits = 1;
    auto* wcag = new CRuleCategoryRef();
    wcag->m_priority = 2;
    wcag->m_classId = "ACC";
    wcag->m_categoryId = "AccWcag2";
    wcag->m_referenceUrl = "http://ref.test/wcag";
    wcag->m_referenceName = "WCAG 2";
    wcag->m_referenceSection = "1.1.1";
    wcag->m_versionText = "2.0-";
    wcag->m_checkpoints["1.1.1"] = 1;
    rule->AddCategoryRef(wcag);
    // No loaded class has W3cStyle, so this reference comes back with W3C, in contrast to the
    // first one.
    auto* style = new CRuleCategoryRef();
    style->m_classId = "W3C";
    style->m_categoryId = "W3cStyle";
    rule->AddCategoryRef(style);
    saved.AddRule(rule);
    auto* plain = new CRule();
    plain->m_ruleId = "ErrTitle";
    saved.AddRule(plain);
    // One set, two rules and two category references: 1 + 2 + 2 = 5.
    EXPECT_EQ(saved.CountObjects(), 5);

    Save(&saved);
    auto read = Load<CRuleSet>();
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->m_rules.size(), 2u);
    // ACCX exists in the global set only. Resolving a reference against it adds no class to the
    // set being read.
    EXPECT_TRUE(read->m_classes.empty());
    const CRule* back = read->FindRule("ErrBrokenLink");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_kind, kRuleLinkCheck);
    EXPECT_EQ(back->m_want, kRuleWantAnyPage);
    EXPECT_EQ(back->m_range, kRuleRangeSeoKeywords);
    EXPECT_EQ(back->GetCount(), 42);
    EXPECT_EQ(back->GetKeptCount(), 0);
    EXPECT_EQ(back->m_certainty, 85);
    EXPECT_EQ(back->m_description, rule->m_description);
    EXPECT_EQ(back->m_detail, rule->m_detail);
    EXPECT_EQ(back->m_targetUrl, rule->m_targetUrl);
    EXPECT_EQ(back->m_help, rule->m_help);
    EXPECT_EQ(back->m_owner, 1);
    EXPECT_EQ(back->m_ignoreLimits, 1);
    EXPECT_EQ(back->GetRangeCount(), 1u);
    ASSERT_EQ(back->GetCategoryRefs().size(), 2u);
    const CRuleCategoryRef* first = back->GetCategoryRefs()[0];
    EXPECT_EQ(first->m_priority, 2);
    EXPECT_EQ(first->m_categoryId, "AccWcag2");
    EXPECT_EQ(first->m_classId, "ACCX");
    EXPECT_EQ(first->m_referenceUrl, "http://ref.test/wcag");
    EXPECT_EQ(first->m_referenceName, "WCAG 2");
    EXPECT_EQ(first->m_referenceSection, "1.1.1");
    EXPECT_EQ(first->m_versionText, "2.0-");
    EXPECT_TRUE(first->m_checkpoints.empty());
    EXPECT_EQ(back->GetCategoryRefs()[1]->m_classId, "W3C");
    EXPECT_NE(read->FindRule("ErrTitle"), nullptr);
}

TEST_F(RuleSetArchiveTest, EmptyAndNullRuleReferencesAddNothing) {
    CSetWriter empty({});
    Save(&empty);
    auto none = Load<CRuleSet>();
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->m_rules.empty());

    CRule rule;
    rule.m_ruleId = "ErrTitle";
    // The body announces two rules and the first is null, so a single rule is expected. The rule
    // can live on the stack because the writer only borrows it.
    CSetWriter withNull({nullptr, &rule});
    Save(&withNull);
    auto one = Load<CRuleSet>();
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->m_rules.size(), 1u);
    EXPECT_NE(one->FindRule("ErrTitle"), nullptr);
}

TEST_F(RuleSetArchiveTest, ClassRoundTripsItsCategoriesInSignedByteOrder) {
    CRuleClass saved("ACC", 2);
    // The ids are added in an order that matches neither the signed nor the unsigned one, so the
    // order found later comes from the map. As signed bytes the first byte of the accented id is
    // -61, below 'a' at 97 and 'b' at 98.
    for (const char* id : {"b", "a", "\xC3\xA9"}) {
        CRuleCategory category;
        category.m_categoryId = id;
        category.m_state = 1;
        category.m_maxPriority = 3;
        category.m_versionFrom = 2.5;
        category.m_versionTo = 9.0;
        // The earliest version and the full name are set but not stored, so the read category has
        // 0.0 and an empty text.
        category.m_earliestVersion = 1.0;
        category.m_fullName = U("not stored");
        saved.AddCategory(category);
    }
    Save(&saved);

    // The class body lists the ids before any category body repeats them.
    const std::string bytes = FileBytes();
    // A stored string is a four-byte length, low byte first, followed by its text, so "a" is
    // searched as 01 00 00 00 61. Including the length keeps the search from stopping at a stray
    // 'a' in other data. Filling only the first byte is enough for ids this short.
    const auto at = [&](const std::string& id) {
        std::string field(4, '\0');
        field[0] = static_cast<char>(id.size());
        return bytes.find(field + id);
    };
    EXPECT_LT(at("\xC3\xA9"), at("a"));
    EXPECT_LT(at("a"), at("b"));

    auto read = Load<CRuleClass>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->m_classId, "ACC");
    EXPECT_EQ(read->m_state, 2);
    std::vector<std::string> ids;
    for (const auto& [id, category] : read->GetCategories()) {
        ids.push_back(id);
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(category->m_state, 1);
        EXPECT_EQ(category->m_maxPriority, 3);
        EXPECT_DOUBLE_EQ(category->m_versionFrom, 2.5);
        EXPECT_DOUBLE_EQ(category->m_versionTo, 9.0);
        EXPECT_DOUBLE_EQ(category->m_earliestVersion, 0.0);
        EXPECT_TRUE(category->m_fullName.empty());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"\xC3\xA9", "a", "b"}));
}

// ---- Older bodies -----------------------------------------------------------------------

TEST_F(RuleSetArchiveTest, OldRuleBodyCarriesOneInlineReference) {
    for (std::int16_t version : {1, 2}) {
        SCOPED_TRACE(version);
        COldRuleWriter writer(version);
        Save(&writer);
        auto rule = Load<CRule>();
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->m_kind, 1);
        EXPECT_EQ(rule->m_want, 2);
        EXPECT_EQ(rule->GetCount(), 12);
        EXPECT_EQ(rule->m_certainty, 70);
        EXPECT_EQ(UtfAsString(rule->m_description), "Old description");
        EXPECT_EQ(UtfAsString(rule->m_detail), "%d old");
        EXPECT_EQ(rule->m_ruleId, "OldRule");
        EXPECT_EQ(UtfAsString(rule->m_targetUrl), "http://target.test/");
        // The old bodies have no help text, so the field keeps its empty default.
        EXPECT_TRUE(rule->m_help.empty());
        EXPECT_EQ(rule->GetRangeCount(), version == 2 ? 2u : 1u);
        ASSERT_EQ(rule->GetCategoryRefs().size(), 1u);
        const CRuleCategoryRef* reference = rule->GetCategoryRefs()[0];
        EXPECT_EQ(reference->m_priority, 2);
        // The global set is empty in this test, so no loaded class can replace the ACC from the
        // document.
        EXPECT_EQ(reference->m_classId, "ACC");
        EXPECT_EQ(reference->m_categoryId, "AccWcag1");
        EXPECT_EQ(reference->m_referenceUrl, "http://ref.test/");
        EXPECT_EQ(reference->m_referenceName, "WCAG 1");
        EXPECT_EQ(reference->m_referenceSection, "1.1");
    }
}

TEST_F(RuleSetArchiveTest, VersionOneCategoryEndsAfterItsId) {
    COldCategoryWriter writer;
    Save(&writer);
    auto category = Load<CRuleCategory>();
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->m_state, 2);
    EXPECT_EQ(category->m_maxPriority, 4);
    EXPECT_EQ(category->m_categoryId, "AccWcag1");
    EXPECT_DOUBLE_EQ(category->m_versionFrom, 0.0);
    EXPECT_DOUBLE_EQ(category->m_versionTo, 100000.0);
}

// ---- One owner per object ---------------------------------------------------------------

TEST_F(RuleSetArchiveTest, RepeatedCategoryIdFreesTheReplacedCategory) {
    CRuleCategory replaced;
    replaced.m_categoryId = "a";
    replaced.m_state = 1;
    // The copy differs from the first category only in its state, so 1 or 3 tells which of the two
    // survived.
    CRuleCategory kept = replaced;
    kept.m_state = 3;
    CClassWriter writer({{"a", &replaced}, {"b", nullptr}, {"a", &kept}});
    Save(&writer);
    auto read = Load<CRuleClass>();
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->FindCategory("a"), nullptr);
    // On reading, the last object under an id wins. CRuleClass::AddCategory does the opposite and
    // keeps the first.
    EXPECT_EQ(read->FindCategory("a")->m_state, 3);
    // An id without an object is kept, and found as absent.
    EXPECT_EQ(read->GetCategories().size(), 2u);
    EXPECT_EQ(read->FindCategory("b"), nullptr);
}

TEST_F(RuleSetArchiveTest, OneObjectUnderTwoOwnersIsCorrupt) {
    CRuleCategory shared;
    shared.m_categoryId = "a";
    CRuleCategoryRef reference;
    reference.m_categoryId = "AccWcag2";
    CRule ruleA;
    ruleA.m_ruleId = "Dup";
    CRule ruleB;
    ruleB.m_ruleId = "Dup";
    // The two rule writers have different ids, so the case that shares a reference cannot fail
    // merely because two rules have the same id.
    CRuleWriter ownsReference("R1", {&reference});
    CRuleWriter sharesReference("R2", {&reference});

    struct Case {
        const char* name;
        // A factory instead of a finished writer, so that each one is built only when its case
        // runs. The lambdas capture the locals above by reference, and these must outlive the
        // loop.
        std::function<std::unique_ptr<CPersistentObj>()> writer;
    };
    const Case cases[] = {
        {"one category under two ids",
         [&] { return std::make_unique<CClassWriter>(std::vector<std::pair<std::string, CPersistentObj*>>{
                   {"a", &shared}, {"b", &shared}}); }},
        {"one reference twice in a rule",
         [&] { return std::make_unique<CRuleWriter>("R1", std::vector<CPersistentObj*>{&reference, &reference}); }},
        {"one reference in two rules",
         [&] {
             return std::make_unique<CSetWriter>(std::vector<CPersistentObj*>{&ownsReference, &sharesReference});
         }},
        {"two rules of one id", [&] { return std::make_unique<CSetWriter>(std::vector<CPersistentObj*>{&ruleA, &ruleB}); }},
        {"a category that is not one",
         [&] { return std::make_unique<CClassWriter>(std::vector<std::pair<std::string, CPersistentObj*>>{
                   {"a", &reference}}); }},
    };
    // Holding every writer until the test ends keeps its address from being reused by the writer
    // of a later case.
    std::vector<std::unique_ptr<CPersistentObj>> keep;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CPersistentObj> writer = c.writer();
        Save(writer.get());
        long code = 0;
        // The base type is used so that the rule, class and set cases share one check. Null here
        // comes from the catch branch of Load, which has already freed what the failed read
        // created.
        std::unique_ptr<CPersistentObj> root = Load<CPersistentObj>(code);
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(code, kArchiveCorrupt);
        keep.push_back(std::move(writer));
    }
}

}  // namespace
