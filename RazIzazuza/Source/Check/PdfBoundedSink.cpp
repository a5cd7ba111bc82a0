/*
 * Decoded bytes gather in blocks of at most one mebibyte, and a write that would pass the stream's
 * cap or the file's allowance is refused whole. The flag set before the throw stays readable
 * afterwards, so a caller that caught the exception can still tell which limit was hit. TakeData
 * or WriteTo empties the blocks but leaves the size, so one of them is called once, after the last
 * write.
 */
#include "Check/PdfBoundedSink.h"

#include <algorithm>

#include "Check/PdfValidator.h"

namespace {

constexpr std::size_t kBlockSize = 1u << 20;

}  // namespace

CPdfBoundedSink::CPdfBoundedSink(std::size_t cap, const char* capName, std::size_t fileAllowance)
    : Pipeline("bounded sink", nullptr), m_cap(cap), m_fileAllowance(fileAllowance), m_capName(capName) {}

void CPdfBoundedSink::write(unsigned char const* data, size_t length) {
    if (IsOverCap()) throw CPdfLimitError(m_overFileCap ? "decoded file data" : m_capName);
    // Subtracting avoids the overflow that m_size + length could have; m_size never exceeds either
    // limit, so the difference cannot wrap.
    if (length > m_fileAllowance - m_size) {
        m_overFileCap = true;
        throw CPdfLimitError("decoded file data");
    }
    if (length > m_cap - m_size) {
        m_overCap = true;
        throw CPdfLimitError(m_capName);
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    while (length > 0) {
        if (m_blocks.empty() || m_blocks.back().size() == kBlockSize) m_blocks.emplace_back();
        std::string& block = m_blocks.back();
        // With 1000 bytes free and 3000 to write, 1000 go here and 2000 into a new block.
        const std::size_t take = std::min(length, kBlockSize - block.size());
        // Growth within a block is capped by the block, so a stream near its
        // cap holds at most one spare block.
        if (block.capacity() < block.size() + take)
            block.reserve(std::min(kBlockSize, std::max<std::size_t>(16384, 2 * (block.size() + take))));
        block.append(bytes, take);
        bytes += take;
        length -= take;
        m_size += take;
    }
}

std::string CPdfBoundedSink::TakeData() {
    if (m_blocks.size() == 1) return std::move(m_blocks.front());
    std::string joined;
    joined.reserve(m_size);
    for (std::string& block : m_blocks) {
        joined += block;
        std::string().swap(block);
    }
    return joined;
}

void CPdfBoundedSink::WriteTo(Pipeline& next) {
    for (std::string& block : m_blocks) {
        next.write(reinterpret_cast<const unsigned char*>(block.data()), block.size());
        std::string().swap(block);
    }
    next.finish();
}
