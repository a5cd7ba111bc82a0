// Style-sheet files: the encoding from the byte-order mark, the HTTP charset,
// an @charset rule or the referrer, and the issues about it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Check/CssValidator.h"
#include "CssCheckSupport.h"
#include "CssParse/CssScanner.h"
#include "Foundation/Charset.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

// Checks how a style-sheet file's encoding is chosen, by writing raw bytes to a temporary file,
// having the scanner open it and draining its tokens. A byte-order mark beats the HTTP charset,
// which beats an @charset rule; the referrer's charset serves where no rule is recognised, and
// UTF-8 comes last. Both helpers end in the same reading path, so an absent file is judged just
// like a written one.
struct Read {
    std::string text;
    std::int32_t charset = 0;
    int mark = 0;
    std::vector<std::string> errors;
};

class CssCharsetTest : public ::testing::Test {
protected:
    void SetUp() override { csstest::EnableCssRules(); }
    Read FromBytes(const std::string& bytes, std::int32_t header = 0, std::int32_t referrer = 0) {
        const std::filesystem::path path = m_folder.Path() / "sheet.css";
        {
            // The inner block closes the stream, so the bytes are on disk before the scanner opens
            // the file. Binary mode keeps newlines untranslated.
            std::ofstream out(path, std::ios::binary);
            out << bytes;
        }
        return FromPath(path, header, referrer);
    }
    Read FromPath(const std::filesystem::path& path, std::int32_t header = 0, std::int32_t referrer = 0) {
        testhost::Reset();
        CCssValidator validator;
        // Declared after the validator whose address it gets, so it is destroyed first.
        std::unique_ptr<CCssScanner> scanner(
            CCssScanner::CreateFromFile(path.wstring().c_str(), header, referrer, &validator));
        Read read;
        // Read before the first token: opening the file has already settled the charset and mark.
        read.charset = scanner->charset;
        read.mark = scanner->hasByteOrderMark;
        CssLocation location;
        for (;;) {
            CssToken token = scanner->NextToken(location);
            if (token.id == 0)
                break;
            // White space tokens are kept too, unlike in Scan.
            read.text += token.text;
        }
        for (const auto& [id, view] : csstest::Issues(validator)) {
            // One entry per location, as "id line:column detail"; only the issue's first detail is
            // used, repeated for each location.
            for (std::size_t i = 0; i < view.keys.size(); ++i)
                read.errors.push_back(id + " " + std::to_string(GetLocationLine(view.keys[i])) + ":" +
                                      std::to_string(GetLocationColumn(view.keys[i])) +
                                      (view.details.empty() ? "" : " " + view.details[0]));
        }
        return read;
    }

    testsupport::CTempFolder m_folder{"css-charset"};
};

TEST_F(CssCharsetTest, ByteOrderMarks) {
    // The literal is split because "a" is a hex digit and would otherwise extend the \xBF escape.
    Read utf8 = FromBytes("\xEF\xBB\xBF" "a{}");
    EXPECT_EQ(utf8.text, "a{}");
    EXPECT_EQ(utf8.charset, kCharsetUtf8);
    EXPECT_EQ(utf8.mark, 1);
    EXPECT_TRUE(utf8.errors.empty());

    Read clash = FromBytes("\xEF\xBB\xBF" "a{}", kCharsetWindows1252);
    EXPECT_EQ(clash.charset, kCharsetUtf8);
    EXPECT_EQ(clash.errors,
              std::vector<std::string>{
                  "W3cCssInvalidCharset 1:1 HTTP Content-Type: Windows-1252 Byte Order Mark: UTF-8"});

    // The explicit length keeps the embedded zero bytes: 2 for the mark, 2 for a NUL character, 6
    // for "a{}". FF FE 00 00 could also be a UTF-32 mark, yet UTF-16LE is expected.
    Read le = FromBytes(std::string("\xFF\xFE\x00\x00" "a\x00{\x00}\x00", 10));
    EXPECT_EQ(le.charset, kCharsetUtf16LE);

    Read be = FromBytes(std::string("\xFE\xFF\x00" "a", 4));
    EXPECT_EQ(be.charset, kCharsetUtf16BE);
    EXPECT_EQ(be.text, "a");

    Read unsupported = FromBytes(std::string("\x00\x00\xFE\xFF" "a{}", 7));
    EXPECT_EQ(unsupported.charset, kCharsetUnsupported);
    EXPECT_EQ(unsupported.text, "");
    EXPECT_EQ(unsupported.errors,
              std::vector<std::string>{"W3cCssUnsupportedCharset 1:1 Byte Order Mark: Unsupported"});
}

TEST_F(CssCharsetTest, HeaderDeclarationReferrerAndDefault) {
    const std::string latin = "@charset \"iso-8859-1\";a{content:\"\xE9\"}";
    Read declared = FromBytes(latin);
    EXPECT_EQ(declared.charset, GetCharsetFromLabel("iso-8859-1", nullptr));
    EXPECT_EQ(declared.charset, kCharsetWindows1252);
    // The single byte E9 must arrive as the UTF-8 pair C3 A9.
    EXPECT_NE(declared.text.find("\xC3\xA9"), std::string::npos);

    Read header = FromBytes(latin, kCharsetUtf8);
    EXPECT_EQ(header.charset, kCharsetUtf8);

    // A rule readable as single bytes cannot be in UTF-16, so that label yields UTF-8.
    EXPECT_EQ(FromBytes("@charset \"utf-16\";a{}").charset, kCharsetUtf8);
    EXPECT_EQ(FromBytes("a{}", 0, kCharsetWindows1252).charset, kCharsetWindows1252);
    EXPECT_EQ(FromBytes("a{}").charset, kCharsetUtf8);
    EXPECT_EQ(FromBytes("").charset, kCharsetUtf8);
    EXPECT_EQ(FromBytes("@charset \"utf-8").charset, kCharsetUtf8);
}

TEST_F(CssCharsetTest, WhatIsNoDeclaration) {
    for (const char* text : {"@CHARSET \"iso-8859-1\";", "@charset  \"iso-8859-1\";", "@charset 'iso-8859-1';",
                             "@charset \"iso-8859\n-1\";", "@charset \"iso-8859-1\" ;", "@charset \"nonsense\";"}) {
        EXPECT_EQ(CCssScanner::DetectCharsetRule(text), 0) << text;
        // ISO-8859-2 differs from both the UTF-8 default and the Windows-1252 that iso-8859-1 maps
        // to, so a wrongly accepted rule would show.
        EXPECT_EQ(FromBytes(text, 0, kCharsetIso8859_2).charset, kCharsetIso8859_2) << text;
    }
}

TEST_F(CssCharsetTest, MissingFileIsAnEmptySheet) {
    Read missing = FromPath(m_folder.Path() / "absent.css");
    EXPECT_EQ(missing.text, "");
    EXPECT_EQ(missing.charset, kCharsetUtf8);
    EXPECT_TRUE(missing.errors.empty());
}

}  // namespace
