// STAND-IN for the file validators (style sheets, scripts, images, media,
// PDF and Office documents) until each arrives: one class that answers its
// kind name and parses nothing. Parse calls go to the stand-in journal, an
// embedded style or script text with the base position it was given. Each
// validator's own class replaces its kind here.
#pragma once

#include <string>

#include "Check/Validator.h"

class CFileValidatorStandIn : public CValidator {
public:
    // `kind`: "css", "jscript", "img", "media", "pdf" or "openxml".
    CFileValidatorStandIn(CValidator* owner, const char* kind);

    const char* GetKindName() const override { return m_kind.c_str(); }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const char* text, std::size_t length, const char* mimeType) override;
    using CValidator::ParseMimeType;

private:
    std::string m_kind;
};
