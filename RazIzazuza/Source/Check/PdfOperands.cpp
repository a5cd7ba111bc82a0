/*
 * Builds whole operands from a flat run of tokens. Containers still open wait on a stack, and each
 * finished scalar or container goes through Complete, which adds it to the innermost open
 * container or, when none is open, reports it as the top-level operand. Containers close from the
 * inside out, so the raw text of a member is ready before its parent joins it.
 */
#include "Check/PdfOperands.h"

#include <algorithm>

#include "Check/PdfLibrary.h"

#include "Check/PdfValidator.h"

namespace {

// Spacing is made uniform: an array written as "[ 1   2 ]" gets the raw text "[1 2]".
void JoinRaw(CPdfOperand& container, const char* open, const char* close, const std::vector<const CPdfOperand*>& members) {
    container.m_raw = open;
    bool first = true;
    for (const CPdfOperand* member : members) {
        if (!first) container.m_raw += ' ';
        container.m_raw += member->m_raw;
        first = false;
    }
    container.m_raw += close;
}

// Members are collected into m_items while the container is open; a closed
// dictionary pairs them into keys and values sorted by key.
void CloseDictionary(CPdfOperand& dict) {
    // The pointers refer into m_items, and the raw text must be joined before the moves below
    // empty the items.
    std::vector<const CPdfOperand*> members;
    members.reserve(dict.m_items.size());
    for (const CPdfOperand& item : dict.m_items) members.push_back(&item);
    JoinRaw(dict, "<<", ">>", members);
    // Holds the positions of the keys. For << /B 1 /A 2 >> the items are B, 1, A, 2 and the order
    // becomes 0, 2, then 2, 0 once sorted, which gives keys A, B and values 2, 1.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < dict.m_items.size(); i += 2)
        if (dict.m_items[i].m_kind == CPdfOperand::kName) order.push_back(i);  // a key that is no name drops its pair
    // Must be stable: equal keys stay in written order, which the rule for repeated keys below
    // relies on.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return dict.m_items[a].m_value < dict.m_items[b].m_value; });
    std::vector<std::string> keys;
    std::vector<CPdfOperand> values;
    for (std::size_t at : order) {
        CPdfOperand value;
        // An odd number of members leaves the last key without a value; it gets null.
        if (at + 1 < dict.m_items.size()) value = std::move(dict.m_items[at + 1]);
        else value.m_kind = CPdfOperand::kNull;
        std::string& key = dict.m_items[at].m_value;
        // Of equal keys the last one written wins.
        if (!keys.empty() && keys.back() == key) {
            values.back() = std::move(value);
        } else {
            keys.push_back(std::move(key));
            values.push_back(std::move(value));
        }
    }
    dict.m_keys = std::move(keys);
    dict.m_items = std::move(values);
}

}  // namespace

// The binary search relies on the key order made by CloseDictionary. Other kinds have no keys and
// give null. The pointer is good only while this operand is neither changed nor moved.
const CPdfOperand* CPdfOperand::Find(std::string_view key) const {
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key);
    return at != m_keys.end() && *at == key ? &m_items[static_cast<std::size_t>(at - m_keys.begin())] : nullptr;
}

std::string PdfTextToUtf8(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF)
        return QUtil::utf16_to_utf8(bytes);
    return QUtil::pdf_doc_to_utf8(bytes);
}

void CPdfOperandAssembler::Reset() {
    m_open.clear();
    m_operand = CPdfOperand();
}

CPdfOperandAssembler::Result CPdfOperandAssembler::Complete(CPdfOperand&& operand) {
    if (!m_open.empty()) {
        m_open.back().m_items.push_back(std::move(operand));
        return kNothing;
    }
    m_operand = std::move(operand);
    return kOperand;
}

CPdfOperandAssembler::Result CPdfOperandAssembler::Add(const QPDFTokenizer::Token& token) {
    CPdfOperand operand;
    switch (token.getType()) {
    case QPDFTokenizer::tt_array_open:
    case QPDFTokenizer::tt_dict_open: {
        // Checked before the push, so 32 containers may be open and the next opener throws.
        if (m_open.size() >= kMaxPdfOperandNesting) throw CPdfLimitError("operand nesting");
        CPdfOperand container;
        container.m_kind =
            token.getType() == QPDFTokenizer::tt_array_open ? CPdfOperand::kArray : CPdfOperand::kDictionary;
        m_open.push_back(std::move(container));
        return kNothing;
    }
    case QPDFTokenizer::tt_array_close:
    case QPDFTokenizer::tt_dict_close: {
        const CPdfOperand::Kind kind =
            token.getType() == QPDFTokenizer::tt_array_close ? CPdfOperand::kArray : CPdfOperand::kDictionary;
        // A closer that matches nothing open is dropped.
        if (m_open.empty() || m_open.back().m_kind != kind) return kNothing;
        // Taken off the stack first, so that Complete sees the parent, not this container, as the
        // innermost one.
        CPdfOperand container = std::move(m_open.back());
        m_open.pop_back();
        if (kind == CPdfOperand::kArray) {
            std::vector<const CPdfOperand*> members;
            members.reserve(container.m_items.size());
            for (const CPdfOperand& item : container.m_items) members.push_back(&item);
            JoinRaw(container, "[", "]", members);
        } else {
            CloseDictionary(container);
        }
        return Complete(std::move(container));
    }
    case QPDFTokenizer::tt_integer: operand.m_kind = CPdfOperand::kInteger; break;
    case QPDFTokenizer::tt_real: operand.m_kind = CPdfOperand::kReal; break;
    case QPDFTokenizer::tt_bool: operand.m_kind = CPdfOperand::kBool; break;
    case QPDFTokenizer::tt_null: operand.m_kind = CPdfOperand::kNull; break;
    case QPDFTokenizer::tt_name: operand.m_kind = CPdfOperand::kName; break;
    case QPDFTokenizer::tt_string: {
        const std::string& raw = token.getRawValue();
        // The token's value is already decoded and looks alike for both notations; only the raw
        // text shows which was used.
        operand.m_kind = !raw.empty() && raw[0] == '<' ? CPdfOperand::kHexString : CPdfOperand::kLiteralString;
        break;
    }
    case QPDFTokenizer::tt_word:
        // An operator ends whatever operand was left unfinished.
        m_open.clear();
        m_operator = token.getValue();
        return kOperator;
    case QPDFTokenizer::tt_inline_image:
        m_open.clear();
        return kInlineImage;
    case QPDFTokenizer::tt_eof: return kEnd;
    default: return kNothing;
    }
    operand.m_raw = token.getRawValue();
    operand.m_value = token.getValue();
    // The slash goes from the value alone; m_raw keeps it, as PDF syntax needs it.
    if (operand.m_kind == CPdfOperand::kName && !operand.m_value.empty() && operand.m_value[0] == '/')
        operand.m_value.erase(0, 1);
    return Complete(std::move(operand));
}
