// Deciding the MIME type of a fetched resource from its supplied type and its
// first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Fetch/MimeType.h"
#include "Foundation/EngineTypes.h"

// The state of one sniff: build it with both records empty and both flags
// false, use it for one call, then drop it.
struct MimeSniffResource {
    MimeTypeRecord m_supplied;  // empty: undefined
    MimeTypeRecord m_computed;
    bool m_noSniff = false;
    bool m_checkForApacheBug = false;
};

// A pattern element that matches a tag-terminating byte (0x20 or 0x3E).
constexpr std::uint32_t kMimeSniffTagTerminator = 0x1000;

// One row of a pattern table; a table ends with a row whose pattern is empty.
struct MimeSniffPattern {
    std::vector<std::uint32_t> m_pattern;  // byte values, or kMimeSniffTagTerminator
    std::vector<std::uint32_t> m_mask;     // as long as m_pattern, each 0x00 to 0xFF
    UtfString m_ignoredLeadingBytes;       // empty, or the five whitespace bytes
    UtfString m_mimeType;                  // reported on a match
};

// Sniffs data[0..length) (any length, 0 included) and returns a copy of the
// computed type, empty when none could be determined.
MimeTypeRecord SniffMimeType(MimeSniffResource& resource, std::string_view suppliedType, bool isHttp,
                             const unsigned char* data, std::size_t length, bool noSniff);
inline MimeTypeRecord SniffMimeType(MimeSniffResource& resource, const UtfString& suppliedType, bool isHttp,
                                    const unsigned char* data, std::size_t length, bool noSniff) {
    return SniffMimeType(resource,
                         std::string_view(reinterpret_cast<const char*>(suppliedType.data()), suppliedType.size()),
                         isHttp, data, length, noSniff);
}

// The steps of a sniff. An empty record means undefined.
void DetermineSuppliedMimeType(MimeSniffResource& resource, std::string_view suppliedType, bool isHttp);
void DetermineComputedMimeType(MimeSniffResource& resource, const unsigned char* data, std::size_t length);
MimeTypeRecord IdentifyUnknownMimeType(MimeSniffResource& resource, const unsigned char* data,
                                       std::size_t length, bool sniffScriptable);
MimeTypeRecord DistinguishTextOrBinary(const unsigned char* data, std::size_t length);
MimeTypeRecord DistinguishFeedOrHtml(const MimeTypeRecord& supplied, const unsigned char* data,
                                     std::size_t length);
MimeTypeRecord MatchImageTypePattern(const unsigned char* data, std::size_t length);
MimeTypeRecord MatchAudioOrVideoTypePattern(const unsigned char* data, std::size_t length);
MimeTypeRecord MatchArchiveTypePattern(const unsigned char* data, std::size_t length);
// table: rows up to the first row whose pattern is empty.
MimeTypeRecord MatchPatternTable(const MimeSniffPattern* table, const unsigned char* data, std::size_t length);
bool MatchesMp4Signature(const unsigned char* data, std::size_t length);
bool MatchesMp3WithoutId3(const unsigned char* data, std::size_t length);

// 0x00-0x08, 0x0B, 0x0E-0x1A, 0x1C-0x1F.
bool IsMimeBinaryDataByte(unsigned char byte);
