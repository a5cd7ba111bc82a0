/*
 * Keeps one counted copy of each distinct text and lets pooled strings hold pointers to it. A
 * CPooledStringT assignment builds a UtfString and passes it to Intern, which finds or adds the
 * entry under the pool's lock and raises its count; the text held before is released afterwards.
 * The digest functions at the end stand apart from the pool and compute a running hash that can
 * leave out white space.
 */
#include "Foundation/StringPool.h"

#include <cstring>
#include <type_traits>

std::size_t CPoolTextHash::operator()(const UtfString& text) const noexcept {
    std::uint64_t hash = 5381;
    for (unsigned char byte : text)
        hash = hash * 33 + byte;
    return static_cast<std::size_t>(hash);
}

// ---- CStringPool ---------------------------------------------------------------------

template <class TLockPolicy>
CStringPool<TLockPolicy>::CStringPool() {
    static_assert(std::is_standard_layout_v<Entry>, "a pooled text must lead back to its entry");
    m_entries.max_load_factor(1.0f);
}

template <class TLockPolicy>
CStringPool<TLockPolicy>::~CStringPool() {
    m_alive.store(false);
}

template <class TLockPolicy>
std::int64_t CStringPool<TLockPolicy>::EntryCost(std::size_t length) {
    // Short texts live inside the string object; longer ones add their
    // allocation, rounded to the allocator's 16-byte granules.
    if (length <= 22)
        return 78;
    // One byte more for the terminator, and 15 to make the division round up: a length of 23 costs
    // 32 + 55 = 87, and 32 costs 48 + 55 = 103.
    return static_cast<std::int64_t>((length + 1 + 15) / 16 * 16) + 55;
}

template <class TLockPolicy>
const typename CStringPool<TLockPolicy>::Entry* CStringPool<TLockPolicy>::FindEntry(const UtfString& text) {
    // Takes no lock itself; Intern and GetRefCount already hold m_lock when they call it.
    auto found = m_entries.find(text);
    return found == m_entries.end() ? nullptr : &*found;
}

template <class TLockPolicy>
const UtfString* CStringPool<TLockPolicy>::Intern(const UtfString& text) {
    TLockPolicy guard(m_lock);
    const Entry* entry = FindEntry(text);
    if (!entry) {
        entry = &*m_entries.emplace(text).first;
        // Only a new text adds to the byte count; interning it again just raises its reference
        // count.
        m_byteCount.fetch_add(EntryCost(text.size()), std::memory_order_relaxed);
    }
    entry->count.fetch_add(1, std::memory_order_relaxed);
    return &entry->text;
}

template <class TLockPolicy>
std::size_t CStringPool<TLockPolicy>::GetEntryCount() {
    TLockPolicy guard(m_lock);
    return m_entries.size();
}

template <class TLockPolicy>
std::int32_t CStringPool<TLockPolicy>::GetRefCount(const UtfString& text) {
    TLockPolicy guard(m_lock);
    const Entry* entry = FindEntry(text);
    // -1 tells a text that is not in the pool from an entry whose count is 0.
    return entry ? entry->count.load(std::memory_order_relaxed) : -1;
}

// The member templates are defined in this source file, so another lock policy needs its own
// instantiation here before other sources can link against it.
template class CStringPool<CThreadLock>;
template class CStringPool<CCssPoolLock>;

// ---- CPooledStringT ------------------------------------------------------------------

template <class TLockPolicy>
CPooledStringT<TLockPolicy>::CPooledStringT(const UtfString& text) : m_text(EmptyText()) {
    // m_text already holds the empty text at this point, which matters because Assign releases
    // whatever it finds there.
    Assign(text);
}

template <class TLockPolicy>
CPooledStringT<TLockPolicy>::CPooledStringT(const char* text) : m_text(EmptyText()) {
    Assign(text, -1);
}

template <class TLockPolicy>
CPooledStringT<TLockPolicy>::CPooledStringT(const char* chars, long length) : m_text(EmptyText()) {
    Assign(chars, length);
}

template <class TLockPolicy>
const UtfString* CPooledStringT<TLockPolicy>::Assign(const unsigned char* chars, long length) {
    Pool& pool = ThePool();
    const UtfString* previous = m_text;
    // The length is tested before the first byte is read. A leading zero byte makes the text empty
    // even when a longer length is given.
    if (!chars || length == 0 || chars[0] == 0) {
        m_text = pool.GetEmptyText();
    } else {
        const std::size_t count =
            length < 0 ? std::strlen(reinterpret_cast<const char*>(chars)) : static_cast<std::size_t>(length);
        m_text = pool.Intern(UtfString(chars, count));
    }
    // Released last, because chars may point into the text held so far. Assigning the same text
    // again also raises its count before lowering it, so it does not drop to zero in between.
    pool.Release(previous);
    return m_text;
}

template <class TLockPolicy>
const UtfString* CPooledStringT<TLockPolicy>::Assign(const char* chars, long length) {
    return Assign(reinterpret_cast<const unsigned char*>(chars), length);
}

template <class TLockPolicy>
const UtfString* CPooledStringT<TLockPolicy>::Assign(const UtfString& text) {
    return Assign(text.data(), static_cast<long>(text.size()));
}

template class CPooledStringT<CThreadLock>;
template class CPooledStringT<CCssPoolLock>;

// ---- Content digests -----------------------------------------------------------------

std::uint64_t HashInit() {
    return 5381;
}

std::uint64_t HashBytes(std::uint64_t hash, const void* bytes, std::size_t count, bool skipWhiteSpace) {
    const signed char* at = static_cast<const signed char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        // Signed, unlike the bytes in CPoolTextHash: 0xE9 adds -23 here and 233 there, so the two
        // hashes part on bytes beyond ASCII.
        const signed char byte = at[i];
        if (skipWhiteSpace && (byte == '\t' || byte == '\n' || byte == '\r' || byte == ' '))
            continue;
        hash = hash * 33 + static_cast<std::uint64_t>(static_cast<std::int64_t>(byte));
    }
    return hash;
}

std::uint64_t HashString(const UtfString& text) {
    return HashBytes(HashInit(), text.data(), text.size(), true);
}

// Gives the same value as hashing the joined text: continuing the hash of "ab" with "c d" equals
// the hash of "abcd", so neither the split nor the space shows.
std::uint64_t HashStringContinue(std::uint64_t hash, const UtfString& text) {
    return HashBytes(hash, text.data(), text.size(), true);
}
