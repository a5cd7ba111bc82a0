// STAND-IN body of GetPageHiddenInputs until the validator keeps the page's
// DOM: the page's local copy is parsed with libxml2's HTML parser while the
// checker looks at the page, and kept for that validator. The real body
// queries the validator's DOM and replaces this file (and its header) whole.
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <map>
#include <mutex>

#include "Crawl/Page.h"
#include "Fetch/HiddenInputs.h"
#include "Fetch/HiddenInputsStandIn.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Foundation/HostInterface.h"

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

UtfString Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    UtfString text = value ? UtfString(value) : UtfString();
    xmlFree(value);
    return text;
}

std::optional<FormFieldList> ReadHiddenInputs(CPage* page) {
    CBrowserControl* control = HostGetBrowserControl();
    if (!page || !control) return std::nullopt;
    const NarrowString path = WideToUtf8(control->GetLocalFile(page, kLocalFileCopy));
    std::unique_ptr<xmlDoc, DocFree> doc(htmlReadFile(
        path.c_str(), nullptr, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_RECOVER));
    if (!doc) return std::nullopt;
    std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(doc.get()));
    if (!context) return std::nullopt;
    std::unique_ptr<xmlXPathObject, ObjectFree> found(xmlXPathEvalExpression(
        reinterpret_cast<const xmlChar*>("//form//input[ @type = 'hidden' ]"), context.get()));
    FormFieldList fields;
    if (found && found->nodesetval) {
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
            xmlNode* input = found->nodesetval->nodeTab[i];
            fields.emplace_back(Attribute(input, "name"), Attribute(input, "value"));
        }
    }
    return fields;
}

// Validator to the page it checked last and what its copy held; validators
// are short-lived and few, so the oldest entries go past a small limit.
constexpr std::size_t kKeptValidators = 64;
std::mutex g_keptLock;
std::map<const CValidator*, std::pair<CPage*, std::optional<FormFieldList>>> g_kept;

}  // namespace

void RememberHiddenInputsStandIn(CPage* page, CValidator* validator) {
    std::optional<FormFieldList> fields = ReadHiddenInputs(page);
    std::lock_guard<std::mutex> guard(g_keptLock);
    if (g_kept.size() >= kKeptValidators && g_kept.count(validator) == 0) g_kept.erase(g_kept.begin());
    g_kept[validator] = {page, std::move(fields)};
}

std::optional<FormFieldList> GetPageHiddenInputs(CPage* page, CValidator* validator) {
    std::lock_guard<std::mutex> guard(g_keptLock);
    auto found = g_kept.find(validator);
    if (found == g_kept.end() || found->second.first != page) return std::nullopt;
    std::optional<FormFieldList> fields = std::move(found->second.second);
    g_kept.erase(found);
    return fields;
}
