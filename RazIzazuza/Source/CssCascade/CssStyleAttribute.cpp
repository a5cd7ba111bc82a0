// STAND-IN until the style attribute step arrives: no attribute applies.
#include "CssCascade/CssEngine.h"

void CCssEngine::ApplyStyleAttribute(CssComputedStyle&, CssElement&, CssApplyContext&,
                                     std::shared_ptr<CssRule>& blockOut) {
    blockOut.reset();
}
