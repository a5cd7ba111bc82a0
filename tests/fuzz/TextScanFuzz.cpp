// The text scanner: the bytes, read as UTF-8 (a bad byte becomes U+FFFD), are
// analysed as a block of every text kind. A scan that stops advancing hangs
// and libFuzzer reports the time-out; the counts must stay within the text.
#include <cstdlib>
#include <string>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "FuzzSupport.h"

namespace {

// Each step consumes at least one byte and appends one character, so the loop ends and the text is
// never longer than `size`, which the reservation relies on.
std::wstring DecodeUtf8(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    text.reserve(size);
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t lead = data[i];
        // The high bits of the lead byte give the sequence length, so 0xE2 gives 3. A stray
        // continuation byte, or 0xF8 and above, gives 0, which marks it invalid.
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                              : (lead & 0xF8) == 0xF0 ? 4 : 0;
        std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= size;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        // Indexed by sequence length, the smallest code that needs that many bytes. It rejects
        // overlong forms: C0 80 decodes to 0, which is below 0x80.
        static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        text.push_back(valid ? static_cast<wchar_t>(code) : static_cast<wchar_t>(0xFFFD));
        // After a bad sequence only the lead byte is skipped, so that good text behind it
        // survives: E2 41 gives U+FFFD and then "A".
        i += valid ? length : 1;
    }
    return text;
}

const std::int32_t kKinds[] = {
    kTextKindNone,         kTextKindNoLanguage,     kTextKindNavigation,     kTextKindBlock,
    kTextKindInline,       kTextKindLink,           kTextKindHeading,        kTextKindTableHeader,
    kTextKindControlLabel, kTextKindEmbedded,       kTextKindDocumentTitle,  kTextKindTitleAttribute,
    kTextKindAltText,      kTextKindAccessibleName, kTextKindMetaDescription, kTextKindRoot,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-text-scan");
    FillWordKinds();
    // Makes sure there is a stop word for the input to contain, so that the check on
    // m_stopWordCount can be put to work.
    g_stopWords.insert(L"the");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = DecodeUtf8(data, size);
    CTextAnalysis page(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
    page.StartElement(0, kTextKindRoot);
    for (const std::int32_t kind : kKinds) {
        const CTextAnalysis block = page.Analyse(text, kind);
        const auto length = static_cast<std::int64_t>(text.size());
        // Characters, raw words, sentences and the longest word are bounded by the text length.
        // Counted words are bounded by the raw words, and stop words and proper nouns each by the
        // counted words.
        if (block.m_characterCount < 0 || block.m_characterCount > length || block.m_wordCount > block.m_rawWordCount ||
            block.m_rawWordCount > length || block.m_sentenceCount > length || block.m_longestWord > length ||
            block.m_stopWordCount > block.m_wordCount || block.m_properNounCount > block.m_wordCount)
            std::abort();
    }
    // The scores are discarded; the calls only have to return, also for an empty input, where the
    // page has no words to divide by.
    page.GetFleschReadingEase();
    page.GetGunningFog();
    return 0;
}
