// Selector lists read from bytes (see CssSelectorTestSupport.h) and built
// through the builders, then copied and given their cached values as the
// rule store does. Every kept XPath text compiles, or the selector is marked
// invalid or never matching; matching on a fixed page never crashes.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "../CssSelect/CssSelectorTestSupport.h"
#include "FuzzSupport.h"

namespace {

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

xmlNodePtr Add(xmlNodePtr parent, const char* name, const char* attribute = nullptr, const char* value = nullptr) {
    xmlNodePtr child = xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name), nullptr);
    if (attribute)
        xmlSetProp(child, reinterpret_cast<const xmlChar*>(attribute), reinterpret_cast<const xmlChar*>(value));
    return child;
}

// A small page with the names, classes, ids and states the seeds use.
struct FixedPage {
    std::unique_ptr<xmlDoc, DocFree> doc{xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"))};
    std::unique_ptr<cssselecttest::WrappedDom> dom;

    FixedPage() {
        xmlNodePtr html = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("html"));
        xmlDocSetRootElement(doc.get(), html);
        xmlSetProp(html, reinterpret_cast<const xmlChar*>("lang"), reinterpret_cast<const xmlChar*>("en-GB"));
        xmlNodePtr body = Add(html, "body", "class", " a  b ");
        xmlNodePtr list = Add(body, "ul", "id", "main");
        for (int i = 0; i < 5; ++i)
            Add(Add(list, "li", "class", "nav"), "a", "href", "x.pdf");
        xmlNodePtr form = Add(body, "fieldset", "disabled", "");
        Add(Add(form, "legend"), "input", "type", "text");
        Add(form, "input", "tabindex", "-1");
        Add(body, "div", "qvx-shadow-host", "1");
        Add(body, "p", "title", "it's");
        dom = std::make_unique<cssselecttest::WrappedDom>(CXmlNode(html));
    }
};

void IgnoreErrors(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-selector");
    xmlSetGenericErrorFunc(nullptr, IgnoreErrors);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FixedPage page;
    cssselecttest::SelectorReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& working : reader.ReadList()) {
        auto selector = std::make_unique<cssselecttest::Complex>(*working);
        selector->UpdateCachedValues(false);
        const std::uint32_t specificity = selector->m_specificity;
        if (specificity != kCssSpecificityInvalid && specificity != kCssSpecificityUnmatchable &&
            !cssselecttest::CompilesAsXPath(cssselecttest::XPathOf(*selector), "li"))
            std::abort();
        selector->ToText();
        selector->GetMemorySize();
        for (cssselecttest::Element* element : page.dom->All()) {
            cssselecttest::Context context;
            cssselecttest::FillAncestorFilter(context, *element);
            selector->QuickMatch(context, *element);
        }
    }
    return 0;
}
