// STAND-IN for the HTML validators until HTML validation arrives: the kind
// "html" reads the page's local copy with a small tag scan. Each a/area href
// becomes a hyperlink of the page at the tag's place, and id values (and the
// name of an a) go into the id table. No elements are built. The HTML 4 and
// HTML5 validators replace this file (and its .cpp) whole.
#pragma once

#include "Check/Validator.h"

class CHtmlValidatorStandIn : public CValidator {
public:
    explicit CHtmlValidatorStandIn(CValidator* owner);

    const char* GetKindName() const override { return "html"; }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    using CValidator::ParseMimeType;
};
