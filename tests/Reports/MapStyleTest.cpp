// Map styles and page setup: round trips through a results document (current
// and older bodies), the style ids the preferences accept, style names and
// suffixes, the map font as CSS and as a font record, and the page-setup
// rectangle.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "Foundation/ObjStream.h"
#include "Foundation/PersistentObj.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Reports/MapStyle.h"
#include "Reports/PageSetup.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// No resource folders are requested, as the tests work on objects in memory and on documents in a
// temporary folder.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("mapstyle-test", {}, testsupport::Resources::Private);
}
// Runs Env() during static initialisation, before a test body can touch the preferences.
[[maybe_unused]] const bool g_envReady = (Env(), true);

using testsupport::CRecordWriter;

class MapStyleTest : public ::testing::Test {
protected:
    // The result is dropped; the call makes sure the preferences object exists before a test
    // creates a style.
    void SetUp() override { CPrefs::Global(); }

    // Writes the object as a document's root and answers what reading gives back.
    template <class T>
    std::unique_ptr<T> RoundTrip(CPersistentObj* root) {
        // The counter gives each call its own file, so several round trips in one test cannot read
        // each other's document.
        const std::wstring path = m_folder.WideFile("doc" + std::to_string(++m_count) + ".qzrk");
        EXPECT_EQ(testsupport::SaveDocument(path, root), 0);
        CPersistentObj* read = nullptr;
        std::vector<CPersistentObj*> created;
        if (!testsupport::LoadDocument(path, read, created)) return nullptr;
        // Loading lists each object it made, the root among them. All but the root are deleted
        // here, so the result must not depend on another object from the document.
        for (CPersistentObj* object : created) {
            if (object != read) delete object;
        }
        // A root of another class gives null after being deleted, so callers assert on the result
        // first. Asking for CMapStyle accepts any style class, which the older-body cases use. The
        // object passed in stays with the caller.
        T* typed = dynamic_cast<T*>(read);
        if (!typed) delete read;
        return std::unique_ptr<T>(typed);
    }

    testsupport::CTempFolder m_folder{"zen-mapstyle"};
    int m_count = 0;
};

// Several values differ on purpose from the defaults, such as 0 for m_showErrors and m_noteStyle,
// which default to 1; a setting lost in storage then shows up. The font name holds a two-byte
// UTF-8 character to cover text outside ASCII.
void SetEveryBaseSetting(CMapStyle& style) {
    style.m_titleStyle.m_value = 3;
    style.m_urlStyle.m_value = 1;
    style.m_showWhatsNew.m_value = 1;
    style.m_dataStyle.m_value = 2;
    style.m_dataColumn.m_value = 4;
    style.m_noteStyle.m_value = 0;
    style.m_showErrors.m_value = 0;
    style.m_mapFontPointSize.m_value = 13;
    style.m_mapFontStyle.m_value = 5;
    style.m_mapFontColor.m_value = 0x00123456;
    style.m_mapFontName.m_value = MakeUtf("Serif Caf\xC3\xA9");
    style.m_templatePath.m_value = MakeUtf("/maps/t.htm");
}

// The list of member pointers works because these ten settings share one type; the two string
// settings are compared separately. A new base setting has to be added here and in
// SetEveryBaseSetting to be covered.
void ExpectSameBase(const CMapStyle& a, const CMapStyle& b) {
    for (auto member : {&CMapStyle::m_titleStyle, &CMapStyle::m_urlStyle, &CMapStyle::m_showWhatsNew,
                        &CMapStyle::m_dataStyle, &CMapStyle::m_dataColumn, &CMapStyle::m_noteStyle,
                        &CMapStyle::m_showErrors, &CMapStyle::m_mapFontPointSize, &CMapStyle::m_mapFontStyle,
                        &CMapStyle::m_mapFontColor}) {
        // The setting's key is printed on failure, since the loop would otherwise not tell which
        // member differed.
        EXPECT_EQ((a.*member).m_value, (b.*member).m_value) << UtfAsString(WideToUtf((a.*member).GetKey()));
    }
    EXPECT_EQ(a.m_mapFontName.m_value, b.m_mapFontName.m_value);
    EXPECT_EQ(a.m_templatePath.m_value, b.m_templatePath.m_value);
}

TEST_F(MapStyleTest, EveryStyleClassReadsBackWithItsSettings) {
    CErrMapStyle err;
    SetEveryBaseSetting(err);
    auto errBack = RoundTrip<CErrMapStyle>(&err);
    ASSERT_NE(errBack, nullptr);
    ExpectSameBase(err, *errBack);
    EXPECT_EQ(errBack->GetMapKind(), -1);

    CSimMapStyle sim;
    SetEveryBaseSetting(sim);
    sim.m_towerColorScheme.m_value = 2;
    sim.m_levelColors = {1, 2, 3, 4, 5, 6};
    sim.m_spacing.m_value = 9;
    sim.m_dropHeight.m_value = 10;
    sim.m_dropSize.m_value = 11;
    sim.m_depth.m_value = 12;
    auto simBack = RoundTrip<CSimMapStyle>(&sim);
    ASSERT_NE(simBack, nullptr);
    ExpectSameBase(sim, *simBack);
    EXPECT_EQ(simBack->m_towerColorScheme.m_value, 2);
    EXPECT_EQ(simBack->m_levelColors, sim.m_levelColors);
    EXPECT_EQ(simBack->m_spacing.m_value, 9);
    EXPECT_EQ(simBack->m_dropHeight.m_value, 10);
    EXPECT_EQ(simBack->m_dropSize.m_value, 11);
    EXPECT_EQ(simBack->m_depth.m_value, 12);

    CSimErrMapStyle simErr;
    simErr.m_depth.m_value = 5;
    // Read back through the base class, so the kind and the style name have to prove which class
    // the reader created.
    auto simErrBack = RoundTrip<CMapStyle>(&simErr);
    ASSERT_NE(simErrBack, nullptr);
    EXPECT_EQ(simErrBack->GetMapKind(), 6);
    EXPECT_EQ(simErrBack->GetStyleName(), L"skyscraper");
    // Spacing was left alone and comes back as its default of 3, while the changed depth comes
    // back as 5.
    EXPECT_EQ(dynamic_cast<CSimMapStyle*>(simErrBack.get())->m_spacing.m_value, 3);
    EXPECT_EQ(dynamic_cast<CSimMapStyle*>(simErrBack.get())->m_depth.m_value, 5);

    CXmlMapStyle xml(100);
    SetEveryBaseSetting(xml);
    xml.m_fileName = MakeUtf("Site Map.v2.xslt");
    xml.m_userStyle = 1;
    for (std::size_t i = 0; i < xml.m_params.size(); ++i) {
        xml.m_params[i].m_name = "p" + std::to_string(i);
        // Gives -3, 7, 17 and so on, so each slot has its own value and the first one checks that
        // the sign survives.
        xml.m_params[i].m_value = static_cast<long>(i * 10 - 3);
    }
    auto xmlBack = RoundTrip<CXmlMapStyle>(&xml);
    ASSERT_NE(xmlBack, nullptr);
    ExpectSameBase(xml, *xmlBack);
    EXPECT_EQ(xmlBack->m_fileName, xml.m_fileName);
    EXPECT_EQ(xmlBack->m_userStyle, 0) << "the user flag is not stored";
    for (std::size_t i = 0; i < xml.m_params.size(); ++i) {
        EXPECT_EQ(xmlBack->m_params[i].m_name, xml.m_params[i].m_name);
        EXPECT_EQ(xmlBack->m_params[i].m_value, xml.m_params[i].m_value);
    }

    // Unlike the stored form, a clone keeps the user flag, so Clone cannot be replaced by a trip
    // through a document. The caller owns the clone.
    std::unique_ptr<CMapStyle> clone(xml.Clone());
    EXPECT_EQ(dynamic_cast<CXmlMapStyle*>(clone.get())->m_userStyle, 1);
}

TEST_F(MapStyleTest, OlderBodiesKeepDefaultsForWhatTheyLack) {
    // One stored body: the class id and version to write, the fields that version had, in order,
    // and the settings expected after reading.
    struct Case {
        const char* name;
        PersistentClassId id;
        std::int16_t version;
        std::function<void(CObjOStream&)> body;
        std::function<void(const CMapStyle&)> check;
    };
    const std::vector<Case> cases = {
        {"ErrS 2", CErrMapStyle::kClassId, 2,
         [](CObjOStream& s) { s.WriteLong(2).WriteLong(1); },
         [](const CMapStyle& style) {
             // The body holds just two numbers, title style 2 and URL style 1; the other values
             // checked are defaults.
             EXPECT_EQ(style.m_titleStyle.m_value, 2);
             EXPECT_EQ(style.m_urlStyle.m_value, 1);
             EXPECT_EQ(style.m_showErrors.m_value, 1);
             EXPECT_EQ(style.m_noteStyle.m_value, 1);
             EXPECT_EQ(style.m_mapFontColor.m_value, 0xFFFFFFFF);
         }},
        {"ErrS 4", CErrMapStyle::kClassId, 4,
         [](CObjOStream& s) { s.WriteLong(1).WriteLong(0).WriteLong(1).WriteLong(0); },
         [](const CMapStyle& style) {
             // Version 4 adds two numbers, read as the what's-new and error switches. It has no
             // template path, which therefore becomes the word "default".
             EXPECT_EQ(style.m_showWhatsNew.m_value, 1);
             EXPECT_EQ(style.m_showErrors.m_value, 0);
             EXPECT_EQ(style.m_templatePath.m_value, MakeUtf("default"));
         }},
        {"SimS 5", CSimMapStyle::kClassId, 5,
         [](CObjOStream& s) {
             // Four numbers and the template path come first, as the base part of the style.
             s.WriteLong(0).WriteLong(0).WriteLong(0).WriteLong(1).WriteUtfString(MakeUtf("t.htm"));
             // The 77 turns up in none of the checked settings; 20, 21 and 22 are read as drop
             // height, drop size and spacing, in that order.
             s.WriteLong(77).WriteLong(20).WriteLong(21).WriteLong(22);
         },
         [](const CMapStyle& style) {
             const auto& sim = dynamic_cast<const CSimMapStyle&>(style);
             EXPECT_EQ(sim.m_templatePath.m_value, MakeUtf("t.htm"));
             EXPECT_EQ(sim.m_dropHeight.m_value, 20);
             EXPECT_EQ(sim.m_dropSize.m_value, 21);
             EXPECT_EQ(sim.m_spacing.m_value, 22);
             // This body ends before any scheme, colours or depth, so these three checks expect
             // the defaults.
             EXPECT_EQ(sim.m_towerColorScheme.m_value, 0);
             EXPECT_EQ(sim.m_levelColors[0], 0x003BB000);
             EXPECT_EQ(sim.m_depth.m_value, 3);
         }},
        {"SimS 7", CSimMapStyle::kClassId, 7,
         [](CObjOStream& s) {
             s.WriteLong(0).WriteLong(0).WriteLong(0).WriteLong(1).WriteUtfString(MakeUtf("default"));
             // The font name and two numbers, of which the 9 is the point size, sit between the
             // template path and the tower values.
             s.WriteUtfString(MakeUtf("Mono")).WriteLong(9).WriteLong(2);
             s.WriteLong(20).WriteLong(21).WriteLong(22).WriteLong(1);
             // The level colours are written with WriteInt, not WriteLong, as 100 to 105; the last
             // check on them therefore expects 105 at index 5.
             for (int i = 0; i < 6; ++i) s.WriteInt(i + 100);
         },
         [](const CMapStyle& style) {
             const auto& sim = dynamic_cast<const CSimMapStyle&>(style);
             EXPECT_EQ(sim.m_mapFontName.m_value, MakeUtf("Mono"));
             EXPECT_EQ(sim.m_mapFontPointSize.m_value, 9);
             EXPECT_EQ(sim.m_towerColorScheme.m_value, 1);
             EXPECT_EQ(sim.m_levelColors[5], 105);
             EXPECT_EQ(sim.m_depth.m_value, 3) << "Depth came with version 8";
             // The body carries a font but no font colour, so the colour keeps its default.
             EXPECT_EQ(sim.m_mapFontColor.m_value, 0xFFFFFFFF);
         }},
        {"SimS 6", CSimMapStyle::kClassId, 6,
         [](CObjOStream& s) {
             // Version 6 lies between the other two: it has the colour scheme and level colours of
             // version 7, but no font fields. Reading a font here would shift all the values after
             // it.
             s.WriteLong(0).WriteLong(0).WriteLong(0).WriteLong(1).WriteUtfString(MakeUtf("default"));
             s.WriteLong(20).WriteLong(21).WriteLong(22).WriteLong(1);
             for (int i = 0; i < 6; ++i) s.WriteInt(i + 100);
         },
         [](const CMapStyle& style) {
             const auto& sim = dynamic_cast<const CSimMapStyle&>(style);
             EXPECT_EQ(sim.m_spacing.m_value, 22);
             EXPECT_EQ(sim.m_levelColors[0], 100);
             EXPECT_EQ(sim.m_depth.m_value, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer stands in for an object with the given id and version, so the normal save and
        // load path runs on an old body and yields the current class.
        CRecordWriter record(c.id, c.version, c.body);
        auto back = RoundTrip<CMapStyle>(&record);
        ASSERT_NE(back, nullptr);
        c.check(*back);
    }
}

TEST_F(MapStyleTest, StyleIdsNamesAndSuffixes) {
    CPrefs& prefs = CPrefs::Global();
    const auto saved = prefs.m_xslTemplates.m_value;
    // Three templates make 100 to 102 valid, as ids from 100 on index this list; 103 is one past
    // its end.
    prefs.m_xslTemplates.m_value = {L"a.xslt", L"b.xslt", L"c.xslt"};
    // The accepted built-in ids are probed at both edges, 0 and 6. The -1 that CErrMapStyle
    // reports as its kind is not an accepted id.
    for (auto [id, valid] : std::vector<std::pair<std::int64_t, bool>>{
             {-1, false}, {0, true}, {6, true}, {7, false}, {99, false}, {100, true}, {102, true}, {103, false}}) {
        EXPECT_EQ(CMapStyle::IsValidStyleId(id), valid) << id;
    }
    prefs.m_xslTemplates.m_value = saved;

    CXmlMapStyle xml;
    xml.m_fileName = MakeUtf("Site Map.v2.xslt");
    // Only the last extension is dropped; the space and the inner dot vanish and the letters
    // become lower case.
    EXPECT_EQ(xml.GetStyleName(), L"sitemapv2");

    CErrMapStyle style;
    // Title style 5 has no suffix of its own and must give an empty one, not an error.
    for (auto [title, suffix] : std::vector<std::pair<int, const wchar_t*>>{
             {0, L""}, {1, L"-full"}, {2, L"-shorturl"}, {3, L"-both"}, {4, L"-fullurl"}, {5, L""}}) {
        style.m_titleStyle.m_value = title;
        EXPECT_EQ(style.GetNameSuffix(), suffix) << title;
    }

    const WideString upper = style.m_defaultTemplatePath.empty() ? L"" : style.m_defaultTemplatePath;
    WideString changedCase = upper;
    // Only the case changes, to show that SetTemplatePath recognises the default path regardless
    // of case.
    for (wchar_t& c : changedCase) c = static_cast<wchar_t>(std::towupper(c));
    style.SetTemplatePath(changedCase);
    // The default is stored as the word "default", not as a path, and GetTemplatePath turns it
    // back into the actual path.
    EXPECT_EQ(style.m_templatePath.m_value, MakeUtf("default"));
    EXPECT_EQ(style.GetTemplatePath(), style.m_defaultTemplatePath);
    style.SetTemplatePath(L"/other/t.htm");
    EXPECT_EQ(style.GetTemplatePath(), L"/other/t.htm");
}

TEST_F(MapStyleTest, TheMapFontAsCssAndAsAFontRecord) {
    CErrMapStyle style;
    style.m_mapFontPointSize.m_value = 10;
    style.m_mapFontName.m_value = MakeUtf("F");
    // The style is a set of bits: 1 gives bold, 2 italic and 4 line-through, so 1 | 4 yields two
    // CSS entries.
    style.m_mapFontStyle.m_value = 1 | 4;
    style.m_mapFontColor.m_value = -1;
    EXPECT_EQ(style.GetFontCss(), L"font-size:10pt; font-family:F; font-weight:bold; text-decoration:line-through; ");
    // An unset colour may be held as -1 or as 0xFFFFFFFF; both must leave the colour out of the
    // CSS.
    style.m_mapFontColor.m_value = 0xFFFFFFFF;
    EXPECT_EQ(style.GetFontCss(), L"font-size:10pt; font-family:F; font-weight:bold; text-decoration:line-through; ");
    style.m_mapFontStyle.m_value = 2;
    // Zero is real black and not "unset", so both the colour and a background entry appear.
    style.m_mapFontColor.m_value = 0;
    EXPECT_EQ(style.GetFontCss(), L"font-size:10pt; font-family:F; font-style:italic; color:rgb(0,0,0); "
                                  L"background-color:rgb(255,255,255); ");
    // Red is in the lowest byte: 0x11, 0x22 and 0x33 come out as 17, 34 and 51.
    style.m_mapFontColor.m_value = 0x00332211;
    EXPECT_NE(style.GetFontCss().find(L"color:rgb(17,34,51); "), WideString::npos);

    MapFontDesc font;
    style.m_mapFontStyle.m_value = 1;
    // Forty characters are cut to 31, which leaves room for the terminating zero in the fixed-size
    // face name.
    style.m_mapFontName.m_value = MakeUtf(std::string(40, 'x'));
    style.GetFontDesc(font);
    EXPECT_EQ(font.m_height, -10);
    EXPECT_EQ(font.m_weight, 700);
    EXPECT_EQ(WideString(font.m_faceName), WideString(31, L'x'));
    // The same record is filled again without the bold bit, so the weight must be written back to
    // 400 and not left at 700.
    style.m_mapFontStyle.m_value = 2;
    style.GetFontDesc(font);
    EXPECT_EQ(font.m_weight, 400);
}

TEST_F(MapStyleTest, PageSetupRectangleAndBodies) {
    CPageSetup setup;
    // Growing has no effect until ResetRect has been called: the rectangle is still absent.
    setup.GrowRect(10, 10);
    EXPECT_EQ(setup.GetRect(), nullptr);
    setup.ResetRect();
    setup.GrowRect(800, 600);
    // Each side grows on its own and never shrinks: 800x600 followed by 400x900 gives 800x900.
    setup.GrowRect(400, 900);
    ASSERT_NE(setup.GetRect(), nullptr);
    EXPECT_EQ(setup.GetRect()->left, 0);
    EXPECT_EQ(setup.GetRect()->top, 0);
    EXPECT_EQ(setup.GetRect()->right, 800);
    EXPECT_EQ(setup.GetRect()->bottom, 900);

    // The value -70000 does not fit in 16 bits, so the third setting has to be stored wider than a
    // short.
    setup.m_settings = {3, 4, -70000, 6, 7, 8, 9, 10, 11};
    auto back = RoundTrip<CPageSetup>(&setup);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_settings, setup.m_settings);
    EXPECT_EQ(back->GetRect()->right, 800);

    CPageSetup bare;
    auto bareBack = RoundTrip<CPageSetup>(&bare);
    ASSERT_NE(bareBack, nullptr);
    // A setup without a rectangle reads back with an empty one, so the null from before saving
    // does not survive.
    ASSERT_NE(bareBack->GetRect(), nullptr);
    EXPECT_EQ(bareBack->GetRect()->right + bareBack->GetRect()->bottom + bareBack->GetRect()->left +
                  bareBack->GetRect()->top,
              0);

    CRecordWriter versionOne(CPageSetup::kClassId, 1, [](CObjOStream& s) {
        s.WriteString("a").WriteString("b").WriteString("c");
        // The three strings and these four shorts are read past; no 99 reaches the settings.
        for (int i = 0; i < 4; ++i) s.WriteShort(99);
        // These three and the six shorts 40 to 45 fill the nine settings in order, with the long
        // again in third place.
        s.WriteShort(2).WriteShort(3).WriteLong(-5);
        for (int i = 0; i < 6; ++i) s.WriteShort(static_cast<std::int16_t>(40 + i));
        s.WriteRect(EngineRect{1, 2, 30, 40});
    });
    auto old = RoundTrip<CPageSetup>(&versionOne);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->m_settings, (std::array<std::int32_t, 9>{2, 3, -5, 40, 41, 42, 43, 44, 45}));
    EXPECT_EQ(old->GetRect()->bottom, 40);
    // The version reported is the current one, not the one read, so saving the object again writes
    // the newer body, which the next round trip checks.
    EXPECT_EQ(old->GetVersion(), 2);
    auto rewritten = RoundTrip<CPageSetup>(old.get());
    ASSERT_NE(rewritten, nullptr);
    EXPECT_EQ(rewritten->m_settings, old->m_settings);
}

}  // namespace
