// The classes of one analysed block, from the counts of its word kinds.
#include <array>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"

namespace {

// Flags use bits 0 to 26; CKindCounts masks off anything higher, so a flag added beyond that needs
// a larger count here.
constexpr int kFlagCount = 27;

// Occurrences per flag rather than distinct words: a word seen 3 times with two flags set adds 3
// to both counters, so the counters together can exceed the block's word count.
class CKindCounts {
public:
    explicit CKindCounts(const CTextAnalysis& block) {
        for (const auto& [word, kind] : block.m_wordKinds)
            for (std::uint32_t bits = static_cast<std::uint32_t>(kind.m_flags) & ((1u << kFlagCount) - 1); bits;
                 bits &= bits - 1)
                m_counts[static_cast<std::size_t>(__builtin_ctz(bits))] += kind.m_count;
    }
    // `flag` must be exactly one bit below kFlagCount; zero has no defined bit index.
    std::int64_t operator()(std::int32_t flag) const {
        return m_counts[static_cast<std::size_t>(__builtin_ctz(static_cast<std::uint32_t>(flag)))];
    }

private:
    std::array<std::int64_t, kFlagCount> m_counts{};
};

}  // namespace

void CTextAnalysis::ClassifyText(CTextAnalysis& block, std::int32_t blockKind) {
    const std::int64_t t = block.m_rawWordCount;
    // Returns before the clear, so a block without words or tokens keeps the classification it
    // had.
    if (t <= 0) return;
    const CKindCounts c(block);
    NarrowString& out = block.m_classification;
    out.clear();
    // Half the words, or more than 10 in a text of any length: 2 of 4 qualify, and so do 11 of
    // 1000.
    if (c(kWordLoremIpsum) * 2 >= t || c(kWordLoremIpsum) > 10) out += "lorem-ipsum ";
    if (c(kWordUrl) > 0) out += "url ";
    if (c(kWordFileName) > 0) out += "filename ";
    if (c(kWordIdentifier) > 0) out += "identifier ";
    if (c(kWordForeign) >= 2) out += "foreign ";
    if (c(kWordNewWindow) > 0) out += "new-window ";
    if (c(kWordPlain) > 0) out += "word ";

    bool ambiguous = false;
    std::int32_t generic = 0;
    std::int64_t placeholder = 0;
    double ratio = 0.95;
    switch (blockKind) {
        case kTextKindLink:
        case kTextKindAccessibleName:
            ambiguous = c(kWordAmbiguousLink) > 0 && c(kWordAmbiguousLink) >= t;
            generic = kWordGenericLink;
            placeholder = c(kWordLinkPlaceholder) + c(kWordPlaceholder) + c(kWordLoremIpsum);
            break;
        case kTextKindHeading:
            placeholder = c(kWordHeadingPlaceholder) + c(kWordPlaceholder) + c(kWordLoremIpsum);
            break;
        case kTextKindTableHeader:
            generic = kWordGenericHeader;
            break;
        case kTextKindControlLabel:
            generic = kWordGenericControl;
            placeholder = c(kWordControlPlaceholder) + c(kWordLoremIpsum);
            // A lone word of one or two characters is a plausible label, so its general
            // placeholder flag is ignored.
            if (block.m_characterCount > 2 || t >= 2) placeholder += c(kWordPlaceholder);
            break;
        case kTextKindEmbedded:
            placeholder = c(kWordPlaceholder) + c(kWordMediaPlaceholder) + c(kWordFileName) + c(kWordUrl) +
                          c(kWordLoremIpsum);
            break;
        case kTextKindDocumentTitle:
            // Numbered titles ("Page 1 of 2") are not placeholders.
            if (c(kWordNumber) < 2)
                placeholder = c(kWordPlaceholder) + c(kWordTitlePlaceholder) + c(kWordFileName) + c(kWordUrl) +
                              c(kWordNumber) + c(kWordLoremIpsum);
            break;
        case kTextKindTitleAttribute:
        case kTextKindAltText:
            generic = kWordGenericAlt;
            // With two or more plain numbers the sum stays 0, which rules out the placeholder
            // class.
            if (c(kWordNumber) <= 1)
                placeholder = c(kWordPlaceholder) + c(kWordAltPlaceholder) + c(kWordFileName) + c(kWordUrl) +
                              c(kWordIdentifier) + c(kWordNumber) + c(kWordLoremIpsum);
            break;
        default:
            placeholder = c(kWordPlaceholder) + c(kWordLoremIpsum);
            // Running text needs a smaller share: 3 of 4 is enough here, while 0.95 asks for 19 of
            // 20.
            ratio = 0.75;
            break;
    }
    if (ambiguous) out += "ambiguous ";
    // The zero test must come first, as kinds without a generic flag leave nothing to look up.
    if (generic != 0 && c(generic) > 0 && c(generic) >= t) out += "generic ";
    if (placeholder > 0 && static_cast<double>(placeholder) >= ratio * static_cast<double>(t)) out += "placeholder ";
}
