// Bytes parsed as a style sheet by a driver over the scanner alone, then by
// one with an engine and one with a validator. Every parse ends with its
// open blocks closed and the validator back at its starting depth.
#include <cstdlib>
#include <string>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-parse");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::RunGuarded([&] {
        {
            CCssScanner scanner(text, nullptr);
            CCssParserDriver driver(scanner);
            ParseCssStyleSheet(driver);
            if (!driver.m_openBlocks.empty() || driver.m_errorCount < 0)
                std::abort();
        }
        {
            CCssEngine engine;
            CCssScanner scanner(text, nullptr);
            CCssParserDriver driver(scanner, &engine, nullptr);
            ParseCssStyleSheet(driver);
            if (!driver.m_openBlocks.empty())
                std::abort();
        }
        {
            CCssValidator validator;
            validator.GetDocument().Create();
            validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
            validator.NewElement(L"doc", 1, 1, 3585, 0);
            CCssScanner scanner(text, &validator);
            CCssParserDriver driver(scanner, &validator);
            const std::int32_t depth = validator.GetOpenElementCount();
            ParseCssStyleSheet(driver);
            if (!driver.m_openBlocks.empty() || validator.GetOpenElementCount() != depth)
                std::abort();
        }
    });
    return 0;
}
