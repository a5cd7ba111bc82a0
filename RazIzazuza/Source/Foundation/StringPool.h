// Interned texts: one pooled copy per distinct text, one-pointer handles to it,
// and the djb2 digests the engine uses over texts and downloaded bodies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "Foundation/EngineTypes.h"
#include "Linux/Thread.h"

// djb2 over bytes taken as unsigned values; the pool's own hash.
struct CPoolTextHash {
    std::size_t operator()(const UtfString& text) const noexcept;
};

// The CSS engine's pool has a type of its own, so that its handles stay apart
// from the engine's; it locks too, since two style sheets may be parsed at
// once on two threads.
class CCssPoolLock : public CThreadLock {
public:
    using CThreadLock::CThreadLock;
};

// One entry per distinct text with its reference count. Entries are never
// removed and the byte count never falls, so a pooled pointer stays valid for
// the whole process. TLockPolicy is CThreadLock (the engine's pool) or
// CCssPoolLock (the CSS engine's pool).

// The empty text every pool hands out for empty handles: never in a pool's
// map, never counted. Constant-initialised, so reading its address costs no
// guard on the paths that build and drop handles. Clang cannot evaluate this
// library's string constructor at compile time; its builds (the fuzz
// targets) make the text on first use.
#if defined(__clang__)
inline const UtfString& PooledEmptyText() {
    static const UtfString empty;
    return empty;
}
#else
inline constinit const UtfString g_pooledEmptyText{};
inline const UtfString& PooledEmptyText() { return g_pooledEmptyText; }
#endif

template <class TLockPolicy>
class CStringPool {
public:
    // One distinct text and its reference count. The text comes first, so a
    // pooled pointer leads straight back to its count: copying or releasing
    // a handle takes neither the lock nor a lookup.
    struct Entry {
        explicit Entry(const UtfString& value) : text(value) {}
        UtfString text;
        mutable std::atomic<std::int32_t> count{0};
    };
    struct EntryHash {
        using is_transparent = void;
        std::size_t operator()(const Entry& entry) const noexcept { return CPoolTextHash()(entry.text); }
        std::size_t operator()(const UtfString& text) const noexcept { return CPoolTextHash()(text); }
    };
    struct EntryEqual {
        using is_transparent = void;
        bool operator()(const Entry& a, const Entry& b) const noexcept { return a.text == b.text; }
        bool operator()(const UtfString& a, const Entry& b) const noexcept { return a == b.text; }
        bool operator()(const Entry& a, const UtfString& b) const noexcept { return a.text == b; }
    };
    using EntrySet = std::unordered_set<Entry, EntryHash, EntryEqual>;

    CStringPool();
    virtual ~CStringPool();
    CStringPool(const CStringPool&) = delete;
    CStringPool& operator=(const CStringPool&) = delete;

    // Finds or creates the entry of the text, counts one more reference and
    // answers the pooled text.
    const UtfString* Intern(const UtfString& text);
    // One more reference of a text this pool handed out (not the empty text).
    const UtfString* Retain(const UtfString* pooled) {
        EntryOf(pooled).count.fetch_add(1, std::memory_order_relaxed);
        return pooled;
    }
    // The entry of a text, or null. Takes no lock: callers of a locked pool
    // hold GetLock().
    const Entry* FindEntry(const UtfString& text);
    // Gives up one reference of a pooled text; null and the empty text are
    // ignored.
    void Release(const UtfString* text) {
        if (!text || text == &PooledEmptyText() || !m_alive.load(std::memory_order_relaxed))
            return;
        EntryOf(text).count.fetch_sub(1, std::memory_order_relaxed);
    }

    // The pool's own empty text: never in the map, never counted.
    const UtfString* GetEmptyText() const { return &PooledEmptyText(); }
    // Estimated bytes held by every entry ever created; readable without lock.
    std::int64_t GetByteCount() const { return m_byteCount.load(std::memory_order_relaxed); }
    // How many distinct texts exist (including those whose count fell to 0).
    std::size_t GetEntryCount();
    // The reference count of a text, -1 when it was never pooled.
    std::int32_t GetRefCount(const UtfString& text);
    CThreadCriticalSection& GetLock() { return m_lock; }

    // Memory estimate of one entry holding a text of this many bytes.
    static std::int64_t EntryCost(std::size_t length);

private:
    static const Entry& EntryOf(const UtfString* pooled) { return *reinterpret_cast<const Entry*>(pooled); }

    EntrySet m_entries;
    std::atomic<std::int64_t> m_byteCount{0};
    // Cleared when the pool goes: handles of static objects that die after
    // it release nothing.
    std::atomic<bool> m_alive{true};
    CThreadCriticalSection m_lock;
};

extern template class CStringPool<CThreadLock>;
extern template class CStringPool<CCssPoolLock>;

using CEngineStringPool = CStringPool<CThreadLock>;
using CCssStringPool = CStringPool<CCssPoolLock>;

// The two process-wide pools, built on first use (so before any static object
// that uses them) and destroyed at process exit after those objects. Inline:
// every copy and release of a handle asks for its pool.
inline CEngineStringPool& GetEngineStringPool() {
    static CEngineStringPool pool;
    return pool;
}

inline CCssStringPool& GetCssStringPool() {
    static CCssStringPool pool;
    return pool;
}

// A one-pointer handle on a text of one pool. Handles holding non-empty texts
// are equal exactly when they hold the same pointer. Test emptiness with
// IsEmpty (the text's length): a copy of the empty handle holds the pooled ""
// entry, not the empty text.
template <class TLockPolicy>
class CPooledStringT {
public:
    using Pool = CStringPool<TLockPolicy>;

    CPooledStringT() noexcept : m_text(EmptyText()) {}
    explicit CPooledStringT(const UtfString& text);
    explicit CPooledStringT(const char* text);
    CPooledStringT(const char* chars, long length);
    // The copy takes one more reference of the source's entry; a copy of the
    // empty handle gets the pooled "" entry.
    CPooledStringT(const CPooledStringT& other)
        : m_text(other.m_text == EmptyText() ? ThePool().Intern(*other.m_text) : ThePool().Retain(other.m_text)) {}
    // Takes over the reference; the source becomes the empty handle.
    CPooledStringT(CPooledStringT&& other) noexcept : m_text(other.m_text) { other.m_text = EmptyText(); }
    // Through PoolStringAssign: the empty handle stays the empty handle.
    CPooledStringT& operator=(const CPooledStringT& other) {
        PoolStringAssign(*this, other);
        return *this;
    }
    CPooledStringT& operator=(CPooledStringT&& other) noexcept {
        if (this != &other) {
            Release();
            m_text = other.m_text;
            other.m_text = EmptyText();
        }
        return *this;
    }
    ~CPooledStringT() { Release(); }

    // Sets the handle from narrow bytes; length -1 means up to the terminating
    // zero. Length 0 or a leading zero byte give the empty handle. Answers the
    // new pointer.
    const UtfString* Assign(const char* chars, long length = -1);
    const UtfString* Assign(const unsigned char* chars, long length = -1);
    const UtfString* Assign(const UtfString& text);
    // Gives up the handle's reference; the handle becomes the empty handle.
    void Release() {
        if (m_text == EmptyText())
            return;
        ThePool().Release(m_text);
        m_text = EmptyText();
    }

    const UtfString& Get() const { return *m_text; }
    const UtfString* GetPointer() const { return m_text; }
    const char* c_str() const { return reinterpret_cast<const char*>(m_text->c_str()); }
    std::size_t Length() const { return m_text->size(); }
    bool IsEmpty() const { return m_text->empty(); }
    // True only for the pool's own empty text (not the pooled "" entry).
    bool IsEmptyHandle() const { return m_text == EmptyText(); }
    // A new handle on a text this pool handed out (entries stay for the whole
    // process, so a kept pointer may be handed out again without a lookup).
    static CPooledStringT Retained(const UtfString* pooled) {
        CPooledStringT handle;
        if (pooled && pooled != EmptyText())
            handle.m_text = ThePool().Retain(pooled);
        return handle;
    }
    std::string_view View() const { return {c_str(), Length()}; }

    bool operator==(const CPooledStringT& other) const { return m_text == other.m_text || (IsEmpty() && other.IsEmpty()); }
    bool operator!=(const CPooledStringT& other) const { return !(*this == other); }

    static Pool& ThePool() {
        if constexpr (std::is_same_v<TLockPolicy, CThreadLock>)
            return GetEngineStringPool();
        else
            return GetCssStringPool();
    }
    static const UtfString* EmptyText() { return &PooledEmptyText(); }

    template <class T>
    friend void PoolStringAssign(CPooledStringT<T>& target, const CPooledStringT<T>& source);

private:
    const UtfString* m_text;
};

extern template class CPooledStringT<CThreadLock>;
extern template class CPooledStringT<CCssPoolLock>;

// Handles on the engine's (locked) pool: URLs, header texts, MIME types.
using CPooledString = CPooledStringT<CThreadLock>;
// Handles on the CSS engine's pool.
using CCssPooledString = CPooledStringT<CCssPoolLock>;

// Assigns one handle to another: an empty source makes the target the empty
// handle; otherwise the target takes a reference of the source's text.
template <class TLockPolicy>
void PoolStringAssign(CPooledStringT<TLockPolicy>& target, const CPooledStringT<TLockPolicy>& source) {
    using Handle = CPooledStringT<TLockPolicy>;
    const UtfString* empty = Handle::EmptyText();
    if (target.m_text == empty && source.m_text == empty)
        return;
    auto& pool = Handle::ThePool();
    const UtfString* previous = target.m_text;
    if (source.m_text == empty)
        target.m_text = empty;
    else if (target.m_text == source.m_text)
        return;
    else
        target.m_text = pool.Retain(source.m_text);
    pool.Release(previous);
}

// Content digests (djb2 over bytes taken as SIGNED values, unlike the pool's
// hash). With skipWhiteSpace, tab, line feed, carriage return and space are
// left out.
std::uint64_t HashInit();
std::uint64_t HashBytes(std::uint64_t hash, const void* bytes, std::size_t count, bool skipWhiteSpace);
// HashBytes from 5381 over the text, white space skipped.
std::uint64_t HashString(const UtfString& text);
// HashBytes from a given hash over the text, white space skipped.
std::uint64_t HashStringContinue(std::uint64_t hash, const UtfString& text);
