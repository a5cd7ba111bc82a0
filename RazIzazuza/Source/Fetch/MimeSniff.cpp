/*
 * Works out a resource's MIME type from the type it was supplied with and from its bytes.
 * SniffMimeType parses the supplied type into the MimeSniffResource, stores the no-sniff flag and
 * then lets DetermineComputedMimeType pick a path, which reads what the first two steps stored.
 * Signatures sit in static tables that MatchPatternTable walks, while MP4, MP3 and feeds have
 * tests written by hand. A matcher that returns an empty record has found nothing, and its caller
 * goes on to the next test or falls back to the supplied type.
 */
#include "Fetch/MimeSniff.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace {

using Table = std::vector<MimeSniffPattern>;

// There is no zero among these bytes, so the conversion to std::string_view, which measures up to
// the first zero, takes all five.
const char kWhitespaceBytes[] = "\x09\x0A\x0C\x0D\x20";

UtfString Bytes(std::string_view text) {
    return UtfString(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Builds a row from raw byte values. An empty mask stands for "compare every bit"; a mask that is
// given must be as long as the pattern, because MatchPatternTable indexes both with the same
// counter.
MimeSniffPattern Row(std::initializer_list<std::uint32_t> pattern, std::initializer_list<std::uint32_t> mask,
                     bool ignoreWhitespace, std::string_view mimeType) {
    MimeSniffPattern row;
    row.m_pattern.assign(pattern);
    if (mask.size() == 0)
        row.m_mask.assign(pattern.size(), 0xFF);
    else
        row.m_mask.assign(mask);
    if (ignoreWhitespace) row.m_ignoredLeadingBytes = Bytes(kWhitespaceBytes);
    row.m_mimeType = Bytes(mimeType);
    return row;
}

// The text matched exactly, with all masks 0xFF.
MimeSniffPattern ExactRow(std::string_view text, bool ignoreWhitespace, std::string_view mimeType) {
    MimeSniffPattern row;
    // Without the cast, a byte of 0x80 or more could be sign-extended into a large 32-bit value
    // that no masked data byte equals.
    for (char c : text) row.m_pattern.push_back(static_cast<unsigned char>(c));
    row.m_mask.assign(row.m_pattern.size(), 0xFF);
    if (ignoreWhitespace) row.m_ignoredLeadingBytes = Bytes(kWhitespaceBytes);
    row.m_mimeType = Bytes(mimeType);
    return row;
}

// An HTML start: letters in any case, then a tag-terminating byte.
MimeSniffPattern HtmlTagRow(std::string_view text) {
    MimeSniffPattern row;
    for (char c : text) {
        // Capitals in text match either case, but a lower-case letter here would get mask 0xFF and
        // match only itself, so tags have to be passed in upper case.
        unsigned char byte = static_cast<unsigned char>(c);
        row.m_pattern.push_back(byte);
        // Clearing bit 0x20 folds lower case onto upper: 'h' is 0x68, and 0x68 & 0xDF is 0x48,
        // 'H'. Other bytes keep the full mask, since the same folding would turn the space in
        // "<!DOCTYPE HTML" from 0x20 into 0x00 and the row could not match.
        row.m_mask.push_back((byte >= 'A' && byte <= 'Z') ? 0xDF : 0xFF);
    }
    // The terminator makes the tag name end here, so "<B" accepts "<b>" but not "<body>", and the
    // order of such rows in the table does not matter.
    row.m_pattern.push_back(kMimeSniffTagTerminator);
    row.m_mask.push_back(0xFF);
    row.m_ignoredLeadingBytes = Bytes(kWhitespaceBytes);
    row.m_mimeType = Bytes("text/html");
    return row;
}

// Adds the row with an empty pattern that stops the loop in MatchPatternTable. A table handed out
// without it would be read past its end.
Table Finish(Table table) {
    table.emplace_back();  // the end row
    return table;
}

const MimeSniffPattern* ScriptableTable() {
    // Built once, on the first call, and never changed afterwards, so the pointer returned stays
    // valid for later calls. The other tables work the same way.
    static const Table table = [] {
        Table rows;
        for (const char* tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
                                "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"})
            rows.push_back(HtmlTagRow(tag));
        // These two match case exactly. Whitespace may come before "<?xml", but "%PDF-" has to
        // start at the first byte.
        rows.push_back(ExactRow("<?xml", true, "text/xml"));
        rows.push_back(ExactRow("%PDF-", false, "application/pdf"));
        return Finish(std::move(rows));
    }();
    return table.data();
}

const MimeSniffPattern* OtherUnknownTable() {
    // The rows for text/plain end in positions with mask 0x00, which accept any byte but still
    // count towards the length: data of three bytes or fewer cannot match them.
    static const Table table = Finish({
        ExactRow("%!PS-Adobe-", false, "application/postscript"),
        Row({0xFE, 0xFF, 0x00, 0x00}, {0xFF, 0xFF, 0x00, 0x00}, false, "text/plain"),
        Row({0xFF, 0xFE, 0x00, 0x00}, {0xFF, 0xFF, 0x00, 0x00}, false, "text/plain"),
        Row({0xEF, 0xBB, 0xBF, 0x00}, {0xFF, 0xFF, 0xFF, 0x00}, false, "text/plain"),
    });
    return table.data();
}

const MimeSniffPattern* ImageTable() {
    // In the image/webp row, bytes 4 to 7 have mask 0x00 and may hold anything; the bytes on both
    // sides of that gap must match exactly.
    static const Table table = Finish({
        Row({0x00, 0x00, 0x01, 0x00}, {}, false, "image/x-icon"),
        Row({0x00, 0x00, 0x02, 0x00}, {}, false, "image/x-icon"),
        Row({0x42, 0x4D}, {}, false, "image/bmp"),
        Row({0x47, 0x49, 0x46, 0x38, 0x37, 0x61}, {}, false, "image/gif"),
        Row({0x47, 0x49, 0x46, 0x38, 0x39, 0x61}, {}, false, "image/gif"),
        Row({0x52, 0x49, 0x46, 0x46, 0x00, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50},
            {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false,
            "image/webp"),
        Row({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, {}, false, "image/png"),
        Row({0xFF, 0xD8, 0xFF}, {}, false, "image/jpeg"),
    });
    return table.data();
}

const MimeSniffPattern* AudioOrVideoTable() {
    // The video/avi and audio/wave rows share their first four bytes with each other and with
    // image/webp, and differ only from byte 8 on, so those later bytes must stay in the pattern.
    static const Table table = Finish({
        Row({0x2E, 0x73, 0x6E, 0x64}, {}, false, "audio/basic"),
        Row({0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x41, 0x49, 0x46, 0x46},
            {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, false, "audio/aiff"),
        Row({0x49, 0x44, 0x33}, {}, false, "audio/mpeg"),
        Row({0x4F, 0x67, 0x67, 0x53, 0x00}, {}, false, "application/ogg"),
        Row({0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06}, {}, false, "audio/midi"),
        Row({0x52, 0x49, 0x46, 0x46, 0x00, 0x00, 0x00, 0x00, 0x41, 0x56, 0x49, 0x20},
            {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, false, "video/avi"),
        Row({0x52, 0x49, 0x46, 0x46, 0x00, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45},
            {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, false, "audio/wave"),
    });
    return table.data();
}

const MimeSniffPattern* ArchiveTable() {
    static const Table table = Finish({
        Row({0x1F, 0x8B, 0x08}, {}, false, "application/x-gzip"),
        Row({0x50, 0x4B, 0x03, 0x04}, {}, false, "application/zip"),
        Row({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}, {}, false, "application/x-rar-compressed"),
    });
    return table.data();
}

// Looks at the whole range rather than a prefix, and stops at the first hit. An empty range has no
// binary byte.
bool HasBinaryDataByte(const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (IsMimeBinaryDataByte(data[i])) return true;
    return false;
}

// The position test comes first because length - position is unsigned and would wrap to a huge
// number if position were past the end.
bool StartsWithAt(const unsigned char* data, std::size_t length, std::size_t position, std::string_view text) {
    return position <= length && length - position >= text.size() &&
           std::memcmp(data + position, text.data(), text.size()) == 0;
}

// Position of the first occurrence of text at or after from, or length.
std::size_t Find(const unsigned char* data, std::size_t length, std::size_t from, std::string_view text) {
    // Here too i < length guards the subtraction. A from at or beyond the end gives length, which
    // callers read as "not found".
    for (std::size_t i = from; i < length && length - i >= text.size(); ++i)
        if (std::memcmp(data + i, text.data(), text.size()) == 0) return i;
    return length;
}

// Both rate tables are indexed by the upper four bits of the third header byte. They have 15
// entries, not 16, because MatchesMp3Header refuses index 15.
constexpr std::array<std::uint32_t, 15> kMp3Rates = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                                     112000, 128000, 160000, 192000, 224000, 256000, 320000};
constexpr std::array<std::uint32_t, 15> kMp25Rates = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                                      64000, 80000, 96000, 112000, 128000, 144000, 160000};
// Three entries for a two-bit index: the value 3 is refused by MatchesMp3Header before a lookup.
constexpr std::array<std::uint32_t, 3> kSampleRates = {44100, 48000, 32000};

// The frame-header tests on the three bytes at p.
bool MatchesMp3Header(const unsigned char* p) {
    // The caller must have made sure that three bytes can be read at p. This test and the next
    // together ask for eleven set bits in a row.
    if (p[0] != 0xFF) return false;
    if (p[1] < 0xE0) return false;
    if ((p[1] & 0x06) == 0) return false;
    // This test and the next also keep the table lookups in MatchesMp3WithoutId3 within bounds.
    if ((p[2] >> 4) == 15) return false;
    if (((p[2] & 0x0C) >> 2) == 3) return false;
    return ((4 - static_cast<int>(p[1])) & 0x06) == 0x06;
}

}  // namespace

// Tab, line feed, form feed, carriage return and 0x1B fall in the gaps between the ranges, so text
// may contain them. Bytes from 0x20 up, including 0x80 to 0xFF, do not count as binary either,
// which lets UTF-8 text pass.
bool IsMimeBinaryDataByte(unsigned char byte) {
    return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1A) || (byte >= 0x1C && byte <= 0x1F);
}

MimeTypeRecord SniffMimeType(MimeSniffResource& resource, std::string_view suppliedType, bool isHttp,
                             const unsigned char* data, std::size_t length, bool noSniff) {
    // With length 0 none of the later steps reads through the null pointer.
    if (data == nullptr) length = 0;
    DetermineSuppliedMimeType(resource, suppliedType, isHttp);
    // Has to be set before the next call, which reads it both to skip sniffing and to decide
    // whether scriptable types may be detected.
    resource.m_noSniff = noSniff;
    DetermineComputedMimeType(resource, data, length);
    return resource.m_computed;
}

void DetermineSuppliedMimeType(MimeSniffResource& resource, std::string_view suppliedType, bool isHttp) {
    // Both fields are reset first, so the early return below cannot leave values from an earlier
    // call behind.
    resource.m_supplied = MimeTypeRecord();
    resource.m_checkForApacheBug = false;
    if (isHttp) {
        if (suppliedType.empty()) return;
        resource.m_supplied = ParseMimeTypeRecord(suppliedType);
        // Compares the raw header text, because the parsed record no longer shows the spacing or
        // the case in which the type was written.
        resource.m_checkForApacheBug = suppliedType == "text/plain" ||
                                       suppliedType == "text/plain; charset=ISO-8859-1" ||
                                       suppliedType == "text/plain; charset=UTF-8";
    } else {
        resource.m_supplied = ParseMimeTypeRecord(suppliedType);
    }
}

void DetermineComputedMimeType(MimeSniffResource& resource, const unsigned char* data, std::size_t length) {
    const MimeTypeRecord& supplied = resource.m_supplied;
    // essenceText below only points into this string, so essence must live as long as the view is
    // used.
    UtfString essence = GetMimeTypeEssence(supplied);
    std::string_view essenceText(reinterpret_cast<const char*>(essence.data()), essence.size());

    if (supplied.IsEmpty() || essenceText == "unknown/unknown" || essenceText == "application/unknown" ||
        essenceText == "*/*") {
        resource.m_computed = IdentifyUnknownMimeType(resource, data, length, !resource.m_noSniff);
        return;
    }
    if (resource.m_noSniff) {
        resource.m_computed = supplied;
        return;
    }
    // Only chooses between text/plain and application/octet-stream, so a resource flagged this way
    // is not turned into HTML or an image, whatever its bytes look like.
    if (resource.m_checkForApacheBug) {
        resource.m_computed = DistinguishTextOrBinary(data, length);
        return;
    }
    // Must precede the image test: image/svg+xml ends in "+xml" and is settled here without its
    // bytes being compared with the image table.
    if (IsMimeTypeInGroup(supplied, MimeTypeGroup::Xml)) {
        resource.m_computed = supplied;
        return;
    }
    if (essenceText == "text/html") {
        resource.m_computed = DistinguishFeedOrHtml(supplied, data, length);
        return;
    }
    // A match replaces the supplied type, so image/png over JPEG bytes becomes image/jpeg. Without
    // a match, control runs on to the last line and the supplied type stays.
    if (supplied.m_type == Bytes("image")) {
        MimeTypeRecord matched = MatchImageTypePattern(data, length);
        if (!matched.IsEmpty()) {
            resource.m_computed = std::move(matched);
            return;
        }
    }
    if (IsMimeTypeInGroup(supplied, MimeTypeGroup::AudioOrVideo)) {
        MimeTypeRecord matched = MatchAudioOrVideoTypePattern(data, length);
        if (!matched.IsEmpty()) {
            resource.m_computed = std::move(matched);
            return;
        }
    }
    resource.m_computed = supplied;
}

MimeTypeRecord IdentifyUnknownMimeType(MimeSniffResource& resource, const unsigned char* data, std::size_t length,
                                       bool sniffScriptable) {
    MimeTypeRecord matched;
    // Types that can carry script are tried first, and only when the caller allows it; otherwise
    // HTML bytes fall through to the later tests and can end up as text/plain.
    if (sniffScriptable) {
        matched = MatchPatternTable(ScriptableTable(), data, length);
        if (!matched.IsEmpty()) return matched;
    }
    // Precedes the text-or-binary scan because UTF-16 text usually contains 0x00 bytes, which that
    // scan would call binary; a leading byte order mark settles it here.
    matched = MatchPatternTable(OtherUnknownTable(), data, length);
    if (!matched.IsEmpty()) return matched;
    matched = MatchImageTypePattern(data, length);
    if (!matched.IsEmpty()) return matched;
    matched = MatchAudioOrVideoTypePattern(data, length);
    if (!matched.IsEmpty()) return matched;
    matched = MatchArchiveTypePattern(data, length);
    if (!matched.IsEmpty()) return matched;
    // Has to be last, as it always gives a type. Empty data matches no signature and arrives here,
    // where it becomes text/plain.
    return DistinguishTextOrBinary(data, length);
}

MimeTypeRecord DistinguishTextOrBinary(const unsigned char* data, std::size_t length) {
    return ParseMimeTypeRecord(HasBinaryDataByte(data, length) ? std::string_view("application/octet-stream")
                                                               : std::string_view("text/plain"));
}

MimeTypeRecord DistinguishFeedOrHtml(const MimeTypeRecord& supplied, const unsigned char* data, std::size_t length) {
    static constexpr std::string_view kRss10Uri = "http://purl.org/rss/1.0/";
    static constexpr std::string_view kRdfSyntaxUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

    // Skips a UTF-8 byte order mark. From here on s is the read position, and each pass of the
    // loop consumes one comment, declaration or processing instruction, or returns. For
    // "<?xml?><rss>", "?>" is found at 5, s becomes 7, and the next pass sees "rss" at 8 and
    // returns application/rss+xml.
    std::size_t s = StartsWithAt(data, length, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (s < length) {
        while (s < length && IsMimeWhitespaceByte(data[s])) ++s;
        if (s >= length || data[s] != '<') return supplied;
        ++s;
        if (s >= length) return supplied;

        // Must be tested before the plain '!' case, which would end a comment at the first '>'
        // inside it. The search starts after the opening dashes, so "<!-->" does not close itself.
        if (StartsWithAt(data, length, s, "!--")) {
            std::size_t found = Find(data, length, s + 3, "-->");
            if (found == length) return supplied;
            s = found + 3;
        } else if (data[s] == '!') {
            std::size_t found = Find(data, length, s + 1, ">");
            if (found == length) return supplied;
            s = found + 1;
        } else if (data[s] == '?') {
            std::size_t found = Find(data, length, s + 1, "?>");
            if (found == length) return supplied;
            s = found + 2;
        } else if (StartsWithAt(data, length, s, "rss")) {
            return ParseMimeTypeRecord("application/rss+xml");
        } else if (StartsWithAt(data, length, s, "feed")) {
            return ParseMimeTypeRecord("application/atom+xml");
        } else if (StartsWithAt(data, length, s, "rdf:RDF") && length - s > 7) {
            // Looks for both namespace URIs in either order. Whichever comes first decides which
            // one is still needed, and that one is searched for after the end of the first; if it
            // is absent, the supplied type stands.
            for (std::size_t i = s + 7; i < length; ++i) {
                std::string_view first, second;
                if (StartsWithAt(data, length, i, kRss10Uri)) {
                    first = kRss10Uri;
                    second = kRdfSyntaxUri;
                } else if (StartsWithAt(data, length, i, kRdfSyntaxUri)) {
                    first = kRdfSyntaxUri;
                    second = kRss10Uri;
                } else {
                    continue;
                }
                if (Find(data, length, i + first.size(), second) != length)
                    return ParseMimeTypeRecord("application/rss+xml");
                return supplied;
            }
            return supplied;
        } else {
            return supplied;
        }
    }
    return supplied;
}

MimeTypeRecord MatchImageTypePattern(const unsigned char* data, std::size_t length) {
    return MatchPatternTable(ImageTable(), data, length);
}

MimeTypeRecord MatchAudioOrVideoTypePattern(const unsigned char* data, std::size_t length) {
    // The table goes first since it is the cheapest and most specific test; the MP3 test, which
    // rests on a few header bits, is tried last.
    MimeTypeRecord matched = MatchPatternTable(AudioOrVideoTable(), data, length);
    if (!matched.IsEmpty()) return matched;
    if (MatchesMp4Signature(data, length)) return ParseMimeTypeRecord("video/mp4");
    if (MatchesMp3WithoutId3(data, length)) return ParseMimeTypeRecord("audio/mpeg");
    return MimeTypeRecord();
}

MimeTypeRecord MatchArchiveTypePattern(const unsigned char* data, std::size_t length) {
    return MatchPatternTable(ArchiveTable(), data, length);
}

MimeTypeRecord MatchPatternTable(const MimeSniffPattern* table, const unsigned char* data, std::size_t length) {
    // Null data with length 0 is accepted: each row needs at least one byte, so every row is
    // skipped and nothing is read.
    if (table == nullptr || (data == nullptr && length != 0)) return MimeTypeRecord();
    for (const MimeSniffPattern* row = table; !row->m_pattern.empty(); ++row) {
        const std::size_t count = row->m_pattern.size();
        // A quick rejection only. Skipped whitespace uses up bytes as well, so the inner loop has
        // to check the end again: "  <P" has 4 bytes for a 3-element row, but after two spaces the
        // terminator would be read at index 4.
        if (length < count) continue;

        std::size_t s = 0;
        const UtfString& ignored = row->m_ignoredLeadingBytes;
        while (s < length && ignored.find(data[s]) != UtfString::npos) ++s;

        bool matches = true;
        for (std::size_t i = 0; i < count && matches; ++i) {
            if (s + i >= length) {
                matches = false;
                break;
            }
            // The mask is applied to the data but not to the pattern, so a pattern element must be
            // 0 in each bit its mask clears, or the row can never match.
            const std::uint32_t masked = data[s + i] & row->m_mask[i];
            // The marker 0x1000 is larger than any byte, so it cannot be confused with a real
            // pattern value.
            if (row->m_pattern[i] == kMimeSniffTagTerminator)
                matches = masked == 0x20 || masked == 0x3E;
            else
                matches = masked == row->m_pattern[i];
        }
        // The first matching row wins, so a row placed earlier takes precedence over a later one
        // that also fits.
        if (matches) return ParseMimeTypeRecord(row->m_mimeType);
    }
    return MimeTypeRecord();
}

bool MatchesMp4Signature(const unsigned char* data, std::size_t length) {
    // Twelve bytes cover the box size, "ftyp" and the four bytes at 8, all of which are read below
    // without further checks.
    if (data == nullptr || length < 12) return false;
    // Big-endian. Each byte is widened before the shift, because shifting a promoted int by 24
    // could reach its sign bit.
    const std::uint32_t boxSize = (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16) |
                                  (std::uint32_t(data[2]) << 8) | std::uint32_t(data[3]);
    if (boxSize > length || boxSize % 4 != 0) return false;
    if (std::memcmp(data + 4, "ftyp", 4) != 0) return false;
    if (std::memcmp(data + 8, "mp4", 3) == 0) return true;
    // boxSize is a multiple of 4 and within the data, so offset + 3 never passes the end.
    for (std::uint32_t offset = 16; offset < boxSize; offset += 4)
        if (std::memcmp(data + offset, "mp4", 3) == 0) return true;
    return false;
}

bool MatchesMp3WithoutId3(const unsigned char* data, std::size_t length) {
    if (data == nullptr || length < 4) return false;
    if (!MatchesMp3Header(data)) return false;

    const unsigned version = (data[1] & 0x18) >> 3;
    const unsigned bitRateIndex = data[2] >> 4;
    const unsigned sampleRateIndex = (data[2] & 0x0C) >> 2;
    const std::uint32_t bitRate = (version & 1) == 1 ? kMp25Rates[bitRateIndex] : kMp3Rates[bitRateIndex];
    const std::uint32_t sampleRate = kSampleRates[sampleRateIndex];
    const std::uint32_t scale = version == 1 ? 72 : 144;
    const std::uint32_t padding = (data[2] & 0x02) >> 1;
    // Multiplies before dividing to keep precision: 144 * 128000 / 44100 gives 417, the fraction
    // being dropped. The largest product, 144 * 320000, fits in 32 bits.
    const std::size_t frameSize = scale * bitRate / sampleRate + padding;

    // Rate index 0 yields a size of 0 or 1. With 0, the last test would look at the first header
    // again and agree with itself.
    if (frameSize < 4) return false;
    // Leaves three readable bytes at data + frameSize, as MatchesMp3Header requires. Data that
    // ends before the second header is therefore not recognised.
    if (frameSize + 2 >= length) return false;
    return MatchesMp3Header(data + frameSize);
}
