// Bytes handed to the CSS validator as a page's style block: the page's
// element depth is the same afterwards, and every issue is a W3cCss one.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"
#include "FuzzSupport.h"
#include "IssueTestSupport.h"

// Registers the CSS rules once, then gives each input a new page validator with a doc and a style
// element open. The page creates the CSS validator itself, and both checks afterwards read the
// page, not the CSS validator, so they test what the nested run left behind in its owner.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-validator");
    for (const char* id : kCssIssueRuleIds)
        testsupport::RegisterTestRule(id);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::RunGuarded([&] {
        CValidator page;
        page.GetDocument().Create();
        page.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(page.GetDocument().GetDoc())));
        page.NewElement(L"doc", 1, 1, 3585, 0);
        page.NewElement(L"style", 2, 5, 0, 0);
        // Counted with doc and style open, so closing the page's own style element is caught as
        // well as leaving an extra one open.
        const std::int32_t depth = page.GetOpenElementCount();
        std::unique_ptr<CValidator> css = page.CreateValidator("text/css");
        if (!css)
            std::abort();
        css->SetBase(2, 12);
        css->ParseMimeType(reinterpret_cast<const char*>(data), size, "text/css");
        if (page.GetOpenElementCount() != depth)
            std::abort();
        // The keys are looked up in the same table the rules were registered from.
        for (const auto& entry : page.GetIssueMap())
            if (std::find_if(kCssIssueRuleIds.begin(), kCssIssueRuleIds.end(),
                             [&](const char* id) { return entry.first == id; }) == kCssIssueRuleIds.end())
                std::abort();
    });
    return 0;
}
