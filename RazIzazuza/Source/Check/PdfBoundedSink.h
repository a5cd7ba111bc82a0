// The end of every decoding pipeline of the PDF validator: keeps the decoded
// bytes up to a cap per stream and an allowance left for the whole file, and
// stops the decoder by throwing once either is passed. Bytes are kept in
// blocks, so a stream near its cap never needs twice its size while growing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Check/PdfLibrary.h"

class CPdfBoundedSink : public Pipeline {
public:
    CPdfBoundedSink(std::size_t cap, const char* capName, std::size_t fileAllowance);

    void write(unsigned char const* data, size_t length) override;
    void finish() override {}

    std::size_t GetSize() const { return m_size; }
    bool IsOverCap() const { return m_overCap || m_overFileCap; }
    bool IsOverFileCap() const { return m_overFileCap; }
    const char* GetCapName() const { return m_capName; }
    char LastByte() const { return m_blocks.empty() ? '\0' : m_blocks.back().back(); }
    // Everything kept, joined.
    std::string TakeData();
    // Everything kept, block by block into `next`, which is then finished;
    // the blocks are released as they go.
    void WriteTo(Pipeline& next);

private:
    std::vector<std::string> m_blocks;
    std::size_t m_size = 0;
    std::size_t m_cap;
    std::size_t m_fileAllowance;
    const char* m_capName;
    bool m_overCap = false;
    bool m_overFileCap = false;
};
