// The validator of Office Open XML packages (word-processing documents,
// workbooks, presentations). It interprets nothing: the main part, its
// relationships and every worksheet or slide with theirs are copied verbatim
// into the page DOM, where the rule set's XPath rules judge them.
#pragma once

#include <cstddef>
#include <string>

#include "Check/Validator.h"

// Entries of this many uncompressed bytes or more are not read.
inline constexpr long kOpenXmlMaxEntrySize = 5000000;
// What one package may bring into the DOM: uncompressed XML in total, and
// worksheets or slides.
inline constexpr std::size_t kOpenXmlPackageBudget = 32u * 1024u * 1024u;
inline constexpr std::size_t kOpenXmlMaxSubParts = 1000;

class COpenXmlValidator : public CValidator {
public:
    explicit COpenXmlValidator(CValidator* owner);

    const char* GetKindName() const override { return "openxml"; }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const char* text, std::size_t length, const char* mimeType) override;
    using CValidator::ParseMimeType;

    // `subPartXPath` empty: the main part alone.
    void ParsePackage(const WideString& path, const char* mainPart, const WideString& subPartXPath);
    // `zip` is the open minizip handle.
    void ExtractPart(void* zip, const char* partName);
    void ExtractSubParts(void* zip, const char* folder, const WideString& xpath);
    void ExtractXmlFile(void* zip, const char* entryName);

    // The part name a relationship's Target names, seen from a part in
    // `folder` (ending in '/', or empty for the root); empty when it would
    // lie above the package root.
    static std::string ResolveTarget(const std::string& folder, const std::string& target);

private:
    // Uncompressed bytes of the package read so far.
    std::size_t m_packageBytes = 0;
};
