// The validator of PDF files: writes into the page DOM what accessibility and
// metadata rules test (permissions, document information, XMP, one "Page"
// per page with its marked content, text, images and paint operators, the
// structure tree, Lang and MarkInfo), and enters URI link annotations into
// the crawl. It raises no issue itself; a file it cannot read is marked as
// parsing aborted. Every decoded stream goes through a bounded sink, so small
// compressed bombs cannot exhaust memory or time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Check/PdfLibrary.h"

#include "Check/Validator.h"

// A file the validator cannot take: a value of the wrong type where a type
// is needed, an encryption it does not open, too many objects.
class CPdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decoded data or operand nesting beyond its cap; what() names the cap.
class CPdfLimitError : public CPdfError {
public:
    using CPdfError::CPdfError;
};

inline constexpr std::size_t kMaxPdfXmpBytes = 4u << 20;
inline constexpr std::size_t kMaxPdfPageContentBytes = 64u << 20;
inline constexpr std::size_t kMaxPdfDecodedBytes = 256u << 20;
inline constexpr std::size_t kMaxPdfObjects = 200000;
inline constexpr std::size_t kMaxPdfObjectsLargeFile = 50000;
// Pages of this uncompressed length or more get the smaller object limit.
inline constexpr std::int64_t kPdfLargeFileLength = 2000001;

// Object number and generation as one key.
std::uint64_t PdfObjectKey(const QPDFObjGen& og);
// A name's text without its slash.
std::string PdfNameText(QPDFObjectHandle name);

struct CPdfOperand;
class CPdfBoundedSink;

class CPdfValidator : public CValidator {
public:
    explicit CPdfValidator(CValidator* owner);
    ~CPdfValidator() override;

    const char* GetKindName() const override { return "pdf"; }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    // Checks the file at `path`; the type is not consulted.
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const char* text, std::size_t length, const char* mimeType) override;
    using CValidator::ParseMimeType;

private:
    // A structure element while the structure tree is written; its page
    // number is looked up once.
    struct StructContext {
        QPDFObjectHandle m_element;
        std::int32_t m_pageNumber = -1;
    };
    struct ContentWalk;
    friend class CPdfContentFilter;

    void CheckDocument(const WideString& path);
    void WriteDocumentInfo(StructContext& rootContext);
    void WriteMetadata(QPDFObjectHandle catalog);
    void WritePages();
    void WriteLang(QPDFObjectHandle catalog);
    void WriteMarkInfo(QPDFObjectHandle catalog);

    std::int32_t GetPgPageNumber(const QPDFObjectHandle& pageObject) const;
    void AddTextElement(StructContext& context, const wchar_t* name, const std::string& text, std::int32_t kind);
    void AddAnnotationLinks(QPDFPageObjectHelper& page, std::int32_t pageNumber);

    // Content walk (PdfContent.cpp).
    void WalkPageContent(QPDFPageObjectHelper& page, std::int32_t pageNumber);
    void ReadPageContent(QPDFPageObjectHelper& page, CPdfBoundedSink& sink);
    void HandleOperator(ContentWalk& walk, const std::string& op);
    void OpenContentElement(ContentWalk& walk, const WideString& name);
    void CloseContentElement(ContentWalk& walk);
    bool IsImageXObject(ContentWalk& walk, const CPdfOperand& operand);
    void AddStringText(const CPdfOperand& operand);
    void SetImageFlag(std::uint64_t location) { m_markedContent[location] = true; }

    // Structure walk (PdfContent.cpp).
    void WalkStructure(StructContext& context);
    bool StartStructElement(StructContext& context);
    void SetStructAttribute(StructContext& context, const wchar_t* attributeName, const char* key);
    bool GetKeyText(const StructContext& context, const char* key, std::string& text) const;
    std::string MapRole(const std::string& type) const;
    std::int32_t StructPageNumber(StructContext& context) const;

    // Decoded stream data under the per-stream cap and the file's remaining
    // allowance; throws CPdfLimitError past the file cap.
    bool ReadStream(QPDFObjectHandle stream, std::size_t cap, const char* capName, std::string& out);
    void ChargeDecoded(const CPdfBoundedSink& sink);

    // (identifier << 32) | page number → an image was drawn there.
    std::unordered_map<std::uint64_t, bool> m_markedContent;
    // Object number and generation of a page object → 1-based page number.
    std::unordered_map<std::uint64_t, std::int32_t> m_pageNumbers;
    // The file's bytes, which the open document reads; declared first so
    // they outlive it.
    std::string m_fileBytes;
    std::unique_ptr<QPDF> m_document;
    QPDFObjectHandle m_roleMap;
    // Structure elements already written in this walk.
    std::unordered_set<std::uint64_t> m_visitedElements;
    std::size_t m_decodedBytes = 0;
};
