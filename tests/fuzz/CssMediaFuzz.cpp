// Bytes as a media query list: ParseCssMediaQueryList, then the media
// attribute scan of the HTML5 check (scanner only) and the same text under a
// validator, whose tree must come back to its depth.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"
#include "FuzzSupport.h"

namespace {

// Reads the input as a bare media query list, then wraps the same text in an @media rule and
// parses that twice, first with the scanner alone and then with a validator attached. CheckQueries
// holds the ranges a parsed query must keep, and each breach aborts so that the fuzzer records the
// input.
void CheckQueries(const std::vector<CCssEngineTypes::CssMediaQuery>& queries) {
    for (const CCssEngineTypes::CssMediaQuery& query : queries) {
        if (query.m_qualifier < 0 || query.m_qualifier > 2 || query.m_mediaTypes > 15)
            std::abort();
        for (const CCssEngineTypes::CssMediaQuery::Feature& feature : query.m_features) {
            if (feature.m_featureId < 0 || feature.m_featureId > 64 || feature.m_comparison < 0 ||
                feature.m_comparison > 5 || feature.m_operator < 0 || feature.m_operator > 3)
                std::abort();
            // Comparison 0 goes with no value at all, and comparisons 1 to 5 with exactly one.
            if (feature.m_comparison == 0 ? !feature.m_value.empty() : feature.m_value.size() != 1)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-media");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The entry takes a NUL-terminated text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::RunGuarded([&] {
        const std::unique_ptr<std::vector<CCssEngineTypes::CssMediaQuery>> queries(
            ParseCssMediaQueryList(text.c_str()));
        // Even an empty or malformed text must give a list, never null.
        if (!queries)
            std::abort();
        CheckQueries(*queries);
        // Going through c_str() cuts the text at its first NUL, so these parses see what the list
        // parser saw: the bytes a, NUL, b become "@media a {}".
        const std::string wrapped = "@media " + std::string(text.c_str()) + " {}";
        {
            CCssScanner scanner(wrapped, nullptr);
            CCssParserDriver driver(scanner);
            ParseCssStyleSheet(driver);
            if (!driver.m_openBlocks.empty() || driver.m_errorCount < 0)
                std::abort();
            for (const CssToken* token : driver.m_mediaTypeList)
                if (!token || token->id != CssTokenCode::IDENT)
                    std::abort();
        }
        {
            CCssValidator validator;
            validator.GetDocument().Create();
            // The document itself serves as the current node, so that the doc element has
            // somewhere to go in the still empty tree.
            validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
            validator.NewElement(L"doc", 1, 1, 3585, 0);
            CCssScanner scanner(wrapped, &validator);
            CCssParserDriver driver(scanner, &validator);
            // Taken after doc is opened and before the parse, so a difference can only come from
            // elements the parse left open or closed too often.
            const std::int32_t depth = validator.GetOpenElementCount();
            ParseCssStyleSheet(driver);
            if (!driver.m_openBlocks.empty() || validator.GetOpenElementCount() != depth ||
                driver.m_mediaAttributeNames.size() > 64)
                std::abort();
        }
    });
    return 0;
}
