// Operands of a PDF content stream assembled from the tokenizer's tokens:
// arrays and dictionaries become one operand each, every operand keeps its
// text as written, and an operator word hands the walk what came before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Check/PdfLibrary.h"

// Arrays and dictionaries nest at most this deep inside one operand.
inline constexpr std::size_t kMaxPdfOperandNesting = 32;

struct CPdfOperand {
    enum Kind : std::uint8_t {
        kNone,
        kNull,
        kBool,
        kInteger,
        kReal,
        kName,
        kLiteralString,
        kHexString,
        kArray,
        kDictionary,
    };

    Kind m_kind = kNone;
    // Name without its slash, string bytes with escapes resolved, number or
    // boolean text.
    std::string m_value;
    // PDF syntax: the token's raw text, or for an array or a dictionary its
    // members' texts joined by single spaces inside its brackets.
    std::string m_raw;
    // Array members in order; dictionary values, sorted by their keys' bytes
    // (a repeated key keeps its last value).
    std::vector<CPdfOperand> m_items;
    // Dictionary keys without their slash, beside their values in m_items.
    std::vector<std::string> m_keys;

    bool IsNone() const { return m_kind == kNone; }
    // The entry's value, or null.
    const CPdfOperand* Find(std::string_view key) const;
};

// Literal-string bytes as UTF-8: UTF-16BE after its byte-order mark, else
// PDFDocEncoding.
std::string PdfTextToUtf8(const std::string& bytes);

class CPdfOperandAssembler {
public:
    enum Result { kNothing, kOperand, kOperator, kInlineImage, kEnd };

    // Throws CPdfLimitError when arrays and dictionaries nest too deep.
    Result Add(const QPDFTokenizer::Token& token);
    // After kOperand: the complete top-level operand.
    CPdfOperand& Operand() { return m_operand; }
    // After kOperator: the operator word.
    const std::string& Operator() const { return m_operator; }
    // Forgets any half-built operand (a new page).
    void Reset();

private:
    Result Complete(CPdfOperand&& operand);

    std::vector<CPdfOperand> m_open;
    CPdfOperand m_operand;
    std::string m_operator;
};
