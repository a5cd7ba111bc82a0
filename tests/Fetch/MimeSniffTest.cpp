#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Fetch/MimeSniff.h"

namespace {

const unsigned char* Data(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// A fresh resource per sniff, as the callers build it.
std::string Sniff(std::optional<std::string> supplied, const std::string& bytes, bool noSniff = false,
                  bool isHttp = true) {
    MimeSniffResource resource;
    MimeTypeRecord result =
        SniffMimeType(resource, supplied ? std::string_view(*supplied) : std::string_view(), isHttp, Data(bytes),
                      bytes.size(), noSniff);
    EXPECT_EQ(result, resource.m_computed);
    return UtfAsString(GetMimeTypeEssence(result));
}

const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
const std::string kRss10 = "http://purl.org/rss/1.0/";
const std::string kRdfSyntax = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// An ftyp box of size bytes that names the brand "mp4" at brandOffset (0: nowhere).
std::string FtypBox(std::size_t size, std::size_t brandOffset, std::size_t declaredSize = 0) {
    std::string box(size, '\0');
    std::uint32_t declared = static_cast<std::uint32_t>(declaredSize ? declaredSize : size);
    box[0] = static_cast<char>(declared >> 24);
    box[1] = static_cast<char>(declared >> 16);
    box[2] = static_cast<char>(declared >> 8);
    box[3] = static_cast<char>(declared);
    box.replace(4, 4, "ftyp");
    box.replace(8, 4, "isom");
    if (brandOffset) box.replace(brandOffset, 3, "mp4");
    return box;
}

// Two MPEG audio frame headers, the second at secondAt (cut off at the end), in
// total zero-filled bytes.
std::string Mp3Frames(int byte1, int byte2, std::size_t secondAt, std::size_t total) {
    std::string data(total, '\0');
    data[0] = '\xFF';
    data[1] = static_cast<char>(byte1);
    data[2] = static_cast<char>(byte2);
    const char header[3] = {'\xFF', static_cast<char>(byte1), static_cast<char>(byte2)};
    for (std::size_t i = 0; i < 3 && secondAt + i < total; ++i) data[secondAt + i] = header[i];
    return data;
}

struct SniffCase {
    std::optional<std::string> supplied;
    std::string data;
    bool noSniff;
    std::string expected;
};

void RunCases(const std::vector<SniffCase>& cases, bool isHttp = true) {
    for (const SniffCase& c : cases) {
        std::string label = (c.supplied ? *c.supplied : std::string("(none)")) + " | " + c.data.substr(0, 40) +
                            (c.noSniff ? " | nosniff" : "");
        EXPECT_EQ(Sniff(c.supplied, c.data, c.noSniff, isHttp), c.expected) << label;
    }
}

TEST(MimeSniff, SuppliedTypeAndNoSniff) {
    RunCases({
        {std::nullopt, "  <hTmL>", false, "text/html"},
        {std::nullopt, "  <hTmL>", true, "text/plain"},
        // With no-sniff the scriptable rows are skipped, the PDF row among them.
        {std::nullopt, "%PDF-1.4", true, "text/plain"},
        {"*/*", "%PDF-1.4", false, "application/pdf"},
        {"unknown/unknown", "<html>", false, "text/html"},
        {"application/unknown", "GIF87a", false, "image/gif"},
        {"", "GIF87a", false, "image/gif"},
        {"not a type", "%PDF-", false, "application/pdf"},
        {"text/css", "<html>", false, "text/css"},
        {"application/json", "%PDF-1.4", false, "application/json"},
        {"text/plain", kPng, true, "text/plain"},
        {"image/svg+xml", kPng, false, "image/svg+xml"},
        {"application/rss+xml", "<html>", false, "application/rss+xml"},
    });
}

TEST(MimeSniff, ApacheBugStringsDecideTextOrBinary) {
    RunCases({
        {"text/plain", kPng, false, "application/octet-stream"},
        {"text/plain; charset=ISO-8859-1", kPng, false, "application/octet-stream"},
        {"text/plain; charset=UTF-8", kPng, false, "application/octet-stream"},
        {"text/plain", "just text\r\n", false, "text/plain"},
        // Only the three exact strings set the flag.
        {"text/plain; charset=iso-8859-1", kPng, false, "text/plain"},
        {"text/plain; charset=utf-8", kPng, false, "text/plain"},
        {"text/plain;charset=UTF-8", kPng, false, "text/plain"},
        {"Text/Plain", kPng, false, "text/plain"},
        // No byte-order-mark tests: UTF-16 text with zero bytes counts as binary,
        // and binary data is not looked at any further.
        {"text/plain", std::string("\xFF\xFEh\0i\0", 6), false, "application/octet-stream"},
        {"text/plain", "GIF89a" + std::string(1, '\0'), false, "application/octet-stream"},
    });
    // Not over HTTP the supplied type stands.
    RunCases({{"text/plain", kPng, false, "text/plain"}}, /*isHttp=*/false);

    MimeSniffResource resource;
    DetermineSuppliedMimeType(resource, "text/plain", false);
    EXPECT_FALSE(resource.m_checkForApacheBug);
    DetermineSuppliedMimeType(resource, "text/plain", true);
    EXPECT_TRUE(resource.m_checkForApacheBug);
    DetermineSuppliedMimeType(resource, "", true);
    EXPECT_TRUE(resource.m_supplied.IsEmpty());
    EXPECT_FALSE(resource.m_checkForApacheBug);
}

TEST(MimeSniff, BinaryDataBytes) {
    const int binary[] = {0x00, 0x08, 0x0B, 0x0E, 0x1A, 0x1C, 0x1F};
    const int text[] = {0x09, 0x0A, 0x0C, 0x0D, 0x1B, 0x20, 0x7F, 0x80, 0xFF};
    for (int b : binary) {
        std::string data = "abc" + std::string(1, static_cast<char>(b)) + "def";
        EXPECT_EQ(UtfAsString(GetMimeTypeEssence(DistinguishTextOrBinary(Data(data), data.size()))),
                  "application/octet-stream")
            << b;
    }
    for (int b : text) {
        std::string data = "abc" + std::string(1, static_cast<char>(b)) + "def";
        EXPECT_EQ(UtfAsString(GetMimeTypeEssence(DistinguishTextOrBinary(Data(data), data.size()))), "text/plain")
            << b;
    }
}

TEST(MimeSniff, UnknownTypeHtmlXmlPdfRows) {
    RunCases({
        {std::nullopt, "", false, "text/plain"},
        {std::nullopt, "<!DOCTYPE html><html>", false, "text/html"},
        {std::nullopt, "<!doctype HTML>", false, "text/html"},
        {std::nullopt, "\t\n\x0C\r <HTML lang=en>", false, "text/html"},
        {std::nullopt, "<head>", false, "text/html"},
        {std::nullopt, "<SCRIPT>", false, "text/html"},
        {std::nullopt, "<iframe ", false, "text/html"},
        {std::nullopt, "<h1>", false, "text/html"},
        {std::nullopt, "<div>", false, "text/html"},
        {std::nullopt, "<font>", false, "text/html"},
        {std::nullopt, "<table>", false, "text/html"},
        {std::nullopt, "<a href=x>", false, "text/html"},
        {std::nullopt, "<style>", false, "text/html"},
        {std::nullopt, "<title>", false, "text/html"},
        {std::nullopt, "<b>", false, "text/html"},
        {std::nullopt, "<body>", false, "text/html"},
        {std::nullopt, "<br>", false, "text/html"},
        {std::nullopt, "<P>", false, "text/html"},
        {std::nullopt, "<!-- x -->", false, "text/html"},
        // The tag must end with a space or ">".
        {std::nullopt, "<htmlx>", false, "text/plain"},
        {std::nullopt, "<h2>", false, "text/plain"},
        {std::nullopt, "<Ht", false, "text/plain"},
        {std::nullopt, "<!--x-->", false, "text/plain"},
        // Twenty spaces then "<p": the terminating byte would lie past the end.
        {std::nullopt, std::string(20, ' ') + "<p", false, "text/plain"},
        {std::nullopt, std::string(20, ' ') + "<p>", false, "text/html"},
        {std::nullopt, "<?xml version=\"1.0\"?>", false, "text/xml"},
        {std::nullopt, "  <?xml", false, "text/xml"},
        {std::nullopt, "<?XML", false, "text/plain"},
        {std::nullopt, "%PDF-1.7", false, "application/pdf"},
        {std::nullopt, " %PDF-1.7", false, "text/plain"},
        {std::nullopt, "%!PS-Adobe-3.0", false, "application/postscript"},
        {std::nullopt, std::string("\xFE\xFF\0\0", 4), false, "text/plain"},
        {std::nullopt, std::string("\xFF\xFE\0\x01", 4), false, "text/plain"},
        {std::nullopt, std::string("\xEF\xBB\xBF\x01", 4), false, "text/plain"},
        // A byte-order-mark row needs four bytes.
        {std::nullopt, std::string("\xFE\xFF\0", 3), false, "application/octet-stream"},
    });
}

TEST(MimeSniff, UnknownTypeImageAudioVideoArchiveRows) {
    RunCases({
        {std::nullopt, std::string("\0\0\x01\0", 4), false, "image/x-icon"},
        {std::nullopt, std::string("\0\0\x02\0", 4), false, "image/x-icon"},
        {std::nullopt, "BMxxxx", false, "image/bmp"},
        {std::nullopt, "GIF87a", false, "image/gif"},
        {std::nullopt, "GIF89a", false, "image/gif"},
        {std::nullopt, std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), false, "image/webp"},
        {std::nullopt, kPng, false, "image/png"},
        {std::nullopt, "\xFF\xD8\xFF\xE0", false, "image/jpeg"},
        {std::nullopt, ".snd", false, "audio/basic"},
        {std::nullopt, std::string("FORM\0\0\0\x10" "AIFF", 12), false, "audio/aiff"},
        {std::nullopt, "ID3\x03", false, "audio/mpeg"},
        {std::nullopt, std::string("OggS\0", 5), false, "application/ogg"},
        {std::nullopt, std::string("MThd\0\0\0\x06", 8), false, "audio/midi"},
        {std::nullopt, std::string("RIFF\x10\0\0\0" "AVI ", 12), false, "video/avi"},
        {std::nullopt, std::string("RIFF\x10\0\0\0WAVE", 12), false, "audio/wave"},
        {std::nullopt, std::string("\x1F\x8B\x08\0", 4), false, "application/x-gzip"},
        {std::nullopt, std::string("PK\x03\x04", 4), false, "application/zip"},
        {std::nullopt, std::string("Rar!\x1A\x07\0", 7), false, "application/x-rar-compressed"},
        {std::nullopt, std::string("Rar \x1A\x07\0", 7), false, "application/octet-stream"},
        // No WebM signature.
        {std::nullopt, std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16), false,
         "application/octet-stream"},
    });
}

TEST(MimeSniff, SuppliedImageAndAudioVideoTypes) {
    RunCases({
        {"image/png", "GIF89a", false, "image/gif"},
        {"image/png", "abc", false, "image/png"},
        {"image/png", "", false, "image/png"},
        // Every image type counts as supported.
        {"image/x-made-up", kPng, false, "image/png"},
        {"image/jpeg", "\xFF\xD8\xFF", false, "image/jpeg"},
        {"audio/mpeg", std::string("OggS\0", 5), false, "application/ogg"},
        {"video/x-anything", FtypBox(24, 16), false, "video/mp4"},
        {"application/ogg", "ID3", false, "audio/mpeg"},
        {"audio/x-foo", "nothing known", false, "audio/x-foo"},
        {"video/webm", std::string("\x1A\x45\xDF\xA3", 4), false, "video/webm"},
        // Image rows are not tried for audio types, nor audio rows for images.
        {"audio/x-foo", "GIF89a", false, "audio/x-foo"},
        {"image/gif", std::string("OggS\0", 5), false, "image/gif"},
    });
}

TEST(MimeSniff, FeedOrHtml) {
    const std::string rdfHead = "<rdf:RDF xmlns=\"";
    RunCases({
        {"text/html", "\xEF\xBB\xBF<!-- x --><rss version=\"2.0\">", false, "application/rss+xml"},
        {"text/html", "\xEF\xBB\xBF<!-- x --><html>", false, "text/html"},
        {"text/html", "<html>", false, "text/html"},
        {"text/html", " \t\r\n\x0C<rss>", false, "application/rss+xml"},
        {"text/html", "<?xml version=\"1.0\"?>\n<feed xmlns=\"x\">", false, "application/atom+xml"},
        {"text/html", "<!DOCTYPE x>\n<!-- a -- b -->\n<?pi x?><rss>", false, "application/rss+xml"},
        {"text/html", rdfHead + kRss10 + "\" xmlns:rdf=\"" + kRdfSyntax + "\">", false, "application/rss+xml"},
        {"text/html", rdfHead + kRdfSyntax + "\" xmlns:x=\"" + kRss10 + "\">", false, "application/rss+xml"},
        {"text/html", rdfHead + kRss10 + "\">", false, "text/html"},
        {"text/html", rdfHead + kRdfSyntax + "\">", false, "text/html"},
        {"text/html", "<rdf:RDF", false, "text/html"},
        // Unterminated markup declarations, and text before the first tag.
        {"text/html", "<!-- x <rss>", false, "text/html"},
        {"text/html", "<!DOCTYPE <rss", false, "text/html"},
        {"text/html", "<? <rss>", false, "text/html"},
        {"text/html", "x<rss>", false, "text/html"},
        {"text/html", "<", false, "text/html"},
        {"text/html", "", false, "text/html"},
        {"text/html", "<RSS>", false, "text/html"},
        {"text/html", "<rss>", true, "text/html"},
    });

    // Staying HTML returns the supplied record with its parameters.
    MimeSniffResource resource;
    std::string html = "<html>";
    MimeTypeRecord result = SniffMimeType(resource, "text/html; charset=GBK", true, Data(html), html.size(), false);
    EXPECT_EQ(result, ParseMimeTypeRecord("text/html; charset=GBK"));
}

TEST(MimeSniff, Mp4Signature) {
    struct Case {
        std::string data;
        bool mp4;
        const char* what;
    } cases[] = {
        {FtypBox(24, 16), true, "mp4 at 16"},
        {FtypBox(24, 20), true, "mp4 at 20"},
        {FtypBox(32, 28), true, "mp4 at 28"},
        {FtypBox(24, 18), false, "mp4 at 18, not a multiple of 4"},
        {FtypBox(24, 0), false, "no mp4 brand"},
        {FtypBox(12, 8), true, "major brand mp4"},
        {FtypBox(28, 24) + "", true, "mp4 at 24 in a 28-byte box"},
        {FtypBox(24, 0) + "mp4x", false, "mp4 past the box"},
        {FtypBox(24, 16, 28), false, "box size larger than the data"},
        {FtypBox(24, 16, 22), false, "box size not a multiple of 4"},
        {FtypBox(24, 16).replace(4, 4, "moov"), false, "no ftyp"},
        {FtypBox(12, 8).substr(0, 11), false, "11 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesMp4Signature(Data(c.data), c.data.size()), c.mp4) << c.what;
        EXPECT_EQ(Sniff(std::nullopt, c.data), c.mp4 ? "video/mp4" : "application/octet-stream") << c.what;
    }
}

TEST(MimeSniff, Mp3WithoutId3) {
    // Frame sizes worked out by hand from the rate tables:
    // FD/90: version 3, second-table 80000 bit/s, 44100 Hz, scale 144 -> 261 (48000 Hz would give 240).
    struct Case {
        int byte1, byte2;
        std::size_t secondAt, total;
        bool mp3;
        const char* what;
    } cases[] = {
        {0xFD, 0x90, 261, 300, true, "version 3, 44100 Hz"},
        {0xFD, 0x90, 262, 300, false, "second header one byte late"},
        {0xFD, 0x90, 260, 300, false, "second header one byte early"},
        {0xFD, 0x90, 240, 300, false, "48000 Hz as the divisor"},
        {0xFD, 0x92, 262, 300, true, "padding bit adds one"},
        {0xED, 0x94, 120, 200, true, "version 1: scale 72, 48000 Hz"},
        {0xF5, 0x98, 576, 600, true, "version 2: first table 128000 bit/s, 32000 Hz"},
        {0xE5, 0x10, 104, 200, true, "version 0: 32000 bit/s, 44100 Hz"},
        {0xFD, 0x90, 261, 264, true, "second header's last byte is the last data byte"},
        {0xFD, 0x90, 261, 263, false, "frame size + 2 at the end of the data"},
        {0xFD, 0x00, 4, 100, false, "bit-rate index 0"},
        {0xFD, 0xF0, 261, 300, false, "bit-rate index 15"},
        {0xFD, 0x9C, 261, 300, false, "sample-rate index 3"},
        {0xFB, 0x90, 261, 300, false, "layer test of the rules fails for FB"},
        {0xF9, 0x90, 261, 300, false, "layer bits 0"},
        {0xDD, 0x90, 261, 300, false, "sync bits incomplete"},
    };
    for (const Case& c : cases) {
        std::string data = Mp3Frames(c.byte1, c.byte2, c.secondAt, c.total);
        EXPECT_EQ(MatchesMp3WithoutId3(Data(data), data.size()), c.mp3) << c.what;
    }
    EXPECT_FALSE(MatchesMp3WithoutId3(Data("\xFF\xFD\x90"), 3));

    EXPECT_EQ(Sniff(std::nullopt, Mp3Frames(0xFD, 0x90, 261, 300)), "audio/mpeg");
    EXPECT_EQ(Sniff(std::nullopt, Mp3Frames(0xFD, 0x90, 262, 300)), "application/octet-stream");
    EXPECT_EQ(Sniff("audio/mpeg", Mp3Frames(0xFD, 0x90, 261, 300)), "audio/mpeg");
}

TEST(MimeSniff, PatternTableRules) {
    // Built here to show the rules on a table of our own.
    std::vector<MimeSniffPattern> table(3);
    table[0].m_pattern = {'<', 'X', kMimeSniffTagTerminator};
    table[0].m_mask = {0xFF, 0xDF, 0xFF};
    table[0].m_ignoredLeadingBytes = MakeUtf(" ");
    table[0].m_mimeType = MakeUtf("a/first");
    table[1].m_pattern = {'<', 0x00, 'y'};
    table[1].m_mask = {0xFF, 0x00, 0xFF};
    table[1].m_mimeType = MakeUtf("a/second; p=1");
    // table[2] has an empty pattern and ends the table.
    table[2].m_mimeType = MakeUtf("a/never");

    struct Case {
        std::string data;
        std::string expected;
    } cases[] = {
        {"<x ", "a/first"},       {"   <X>", "a/first"},  {"<xz", ""},
        {"<?y", "a/second"},      {" <?y", ""},          {"<x", ""},
        {"", ""},                 {"\t<x ", ""},
    };
    for (const Case& c : cases) {
        MimeTypeRecord result = MatchPatternTable(table.data(), Data(c.data), c.data.size());
        EXPECT_EQ(UtfAsString(GetMimeTypeEssence(result)), c.expected) << c.data;
    }
    // Only the given length counts, whatever lies in memory after it.
    std::string spaces = std::string(20, ' ') + "<p>";
    EXPECT_TRUE(MatchPatternTable(table.data(), Data(spaces), 22).IsEmpty());
    MimeSniffResource resource;
    EXPECT_EQ(UtfAsString(GetMimeTypeEssence(SniffMimeType(resource, "", true, Data(spaces), 22, false))),
              "text/plain");

    std::string data = "<?y";
    MimeTypeRecord second = MatchPatternTable(table.data(), Data(data), data.size());
    EXPECT_EQ(second.m_parameters.size(), 1u);
}

}  // namespace
