// What the image readers share with the bitmap loader: libjpeg's fatal-error
// manager, which leaves the library by longjmp (a C++ throw must never cross
// libjpeg's C frames), and the open-addressing colour table of the per-row
// colour statistics.
#pragma once

#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <vector>

// The error manager must be the first member: libjpeg hands back only the
// manager's address.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Fatal errors jump back to the setjmp of the JpegFailure; warnings and
// trace messages are dropped.
[[noreturn]] inline void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

inline void OnJpegMessage(j_common_ptr) {}

// Installs the manager on `info` (before jpeg_create_decompress).
inline void InstallJpegFailure(jpeg_decompress_struct& info, JpegFailure& failure) {
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = OnJpegError;
    failure.manager.output_message = OnJpegMessage;
}

// Counts colours; keys are 24-bit colours, so 0xFFFFFFFF marks a free slot.
// Reset costs the touched slots only, so one table serves every row.
class CColorTable {
public:
    static constexpr std::uint32_t kFree = 0xFFFFFFFFu;

    explicit CColorTable(std::size_t expected = 64) { Rehash(Capacity(expected)); }

    void Add(std::uint32_t color, std::uint64_t count = 1) {
        if ((m_used.size() + 1) * 2 > m_keys.size()) Rehash(m_keys.size() * 2);
        std::size_t slot = Slot(color);
        if (m_keys[slot] == kFree) {
            m_keys[slot] = color;
            m_counts[slot] = 0;
            m_used.push_back(static_cast<std::uint32_t>(slot));
        }
        m_counts[slot] += count;
    }

    void Clear() {
        for (std::uint32_t slot : m_used) m_keys[slot] = kFree;
        m_used.clear();
    }

    // In the order colours were first met.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (std::uint32_t slot : m_used) visit(m_keys[slot], m_counts[slot]);
    }

    bool Empty() const { return m_used.empty(); }

private:
    static std::size_t Capacity(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        return capacity;
    }

    std::size_t Slot(std::uint32_t color) const {
        const std::size_t mask = m_keys.size() - 1;
        std::size_t slot = static_cast<std::size_t>((color * 0x9E3779B97F4A7C15ull) >> m_shift);
        while (m_keys[slot] != kFree && m_keys[slot] != color) slot = (slot + 1) & mask;
        return slot;
    }

    void Rehash(std::size_t capacity) {
        std::vector<std::uint32_t> keys = std::move(m_keys);
        std::vector<std::uint64_t> counts = std::move(m_counts);
        std::vector<std::uint32_t> used = std::move(m_used);
        m_keys.assign(capacity, kFree);
        m_shift = 64;
        for (std::size_t bits = capacity; bits > 1; bits >>= 1) --m_shift;
        m_counts.assign(capacity, 0);
        m_used.clear();
        m_used.reserve(used.size());
        for (std::uint32_t slot : used) {
            const std::size_t fresh = Slot(keys[slot]);
            m_keys[fresh] = keys[slot];
            m_counts[fresh] = counts[slot];
            m_used.push_back(static_cast<std::uint32_t>(fresh));
        }
    }

    std::vector<std::uint32_t> m_keys;
    std::vector<std::uint64_t> m_counts;
    std::vector<std::uint32_t> m_used;
    unsigned m_shift = 64;
};

// Feeds a row's colours to a table one run of equal neighbours at a time:
// flat areas cost one table step per run, not per pixel.
class CColorRunCounter {
public:
    explicit CColorRunCounter(CColorTable& table) : m_table(table) {}
    ~CColorRunCounter() { Flush(); }
    CColorRunCounter(const CColorRunCounter&) = delete;
    CColorRunCounter& operator=(const CColorRunCounter&) = delete;

    void Add(std::uint32_t color) {
        if (m_run && color == m_color) {
            ++m_run;
            return;
        }
        Flush();
        m_color = color;
        m_run = 1;
    }
    void Flush() {
        if (m_run) m_table.Add(m_color, m_run);
        m_run = 0;
    }

private:
    CColorTable& m_table;
    std::uint32_t m_color = 0;
    std::uint64_t m_run = 0;
};
