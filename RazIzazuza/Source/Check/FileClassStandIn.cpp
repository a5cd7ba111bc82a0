// STAND-IN for the file classes of pages until the validators arrive: the
// class is the validator kind of the page's MIME type. The real
// CValidator::GetFileClass replaces this file whole.
#include "Check/ValidatorStandIn.h"
#include "Crawl/Page.h"

std::string CValidator::GetFileClass(const CPage* page) {
    if (!page) return "unknown";
    return GetValidatorKind(page->GetEffectiveMimeType().c_str());
}
