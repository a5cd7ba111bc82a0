// A vector that keeps its first N elements inside itself: most lists the
// style engine copies per element and property hold a single value, and a
// heap block for each of them was most of a page's cascade.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

// m_data points either at m_inline, with m_capacity equal to N, or at a larger heap block that
// this object owns. Slots below m_size hold live elements and the rest is raw storage. Clearing,
// erasing and shrinking keep a heap block. Growth invalidates iterators and references, and so
// does moving from an inline vector, because its elements change address.
template <class T, std::size_t N>
class CSmallVector {
    static_assert(N > 0, "an inline capacity of at least one");
    // grow and take relocate elements with no way to undo a half-finished move, and the move
    // operations are noexcept.
    static_assert(std::is_nothrow_move_constructible_v<T>, "elements move without throwing");
    // Counts of 32 bits: a computed style holds hundreds of these vectors,
    // and two full words of counts were a tenth of each of its values.
    using Count = std::uint32_t;
    static constexpr std::size_t kMaxCount = UINT32_MAX;
    static_assert(N <= kMaxCount, "an inline capacity that the count holds");

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    // The user-provided empty body keeps value-initialisation from zeroing m_inline first, which a
    // defaulted constructor would not.
    CSmallVector() noexcept {}
    CSmallVector(std::initializer_list<T> values) { append(values.begin(), values.end()); }
    CSmallVector(const CSmallVector& other) { append(other.begin(), other.end()); }
    CSmallVector(CSmallVector&& other) noexcept { take(other); }
    ~CSmallVector() {
        // Elements go before the storage, because release frees raw memory without running
        // destructors.
        clear();
        release();
    }

    CSmallVector& operator=(const CSmallVector& other) {
        // Without this test, clear would destroy the very elements about to be copied. The
        // capacity is kept, so assigning a list that fits allocates no new block.
        if (this != &other) {
            clear();
            append(other.begin(), other.end());
        }
        return *this;
    }
    CSmallVector& operator=(CSmallVector&& other) noexcept {
        if (this != &other) {
            clear();
            // take overwrites m_data without freeing it, so the old block has to go first.
            release();
            take(other);
        }
        return *this;
    }

    size_type size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    size_type capacity() const noexcept { return m_capacity; }
    T* data() noexcept { return m_data; }
    const T* data() const noexcept { return m_data; }
    iterator begin() noexcept { return m_data; }
    iterator end() noexcept { return m_data + m_size; }
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept { return m_data + m_size; }
    const_iterator cbegin() const noexcept { return m_data; }
    const_iterator cend() const noexcept { return m_data + m_size; }
    T& operator[](size_type index) { return m_data[index]; }
    const T& operator[](size_type index) const { return m_data[index]; }
    T& at(size_type index) {
        // Only the two at() forms check the index. operator[] needs an index below size(), and
        // front, back and pop_back need a vector that is not empty.
        if (index >= m_size) throw std::out_of_range("CSmallVector::at");
        return m_data[index];
    }
    const T& at(size_type index) const {
        if (index >= m_size) throw std::out_of_range("CSmallVector::at");
        return m_data[index];
    }
    T& front() { return m_data[0]; }
    const T& front() const { return m_data[0]; }
    T& back() { return m_data[m_size - 1]; }
    const T& back() const { return m_data[m_size - 1]; }

    void reserve(size_type count) {
        // Grows to the asked count and does not double: with a capacity of 4, reserve(5) makes
        // room for 5.
        if (count > m_capacity) grow(count);
    }
    void clear() noexcept {
        std::destroy(begin(), end());
        m_size = 0;
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (m_size == m_capacity)
            return grow_and_emplace(std::forward<Args>(args)...);
        return *::new (static_cast<void*>(m_data + m_size++)) T(std::forward<Args>(args)...);
    }
    void pop_back() { std::destroy_at(m_data + --m_size); }
    void resize(size_type count) {
        if (count < m_size) {
            std::destroy(begin() + count, end());
            m_size = static_cast<Count>(count);
            return;
        }
        reserve(count);
        // New elements are value-initialised, so an int starts at 0. m_size rises after each
        // construction, so if a constructor throws it still counts live elements only.
        for (; m_size < count; ++m_size) ::new (static_cast<void*>(m_data + m_size)) T();
    }
    void assign(size_type count, const T& value) {
        // value may refer to an element of this vector, which clear is about to destroy.
        const T copy(value);
        clear();
        reserve(count);
        for (; m_size < count; ++m_size) ::new (static_cast<void*>(m_data + m_size)) T(copy);
    }
    // The iterator_category condition keeps assign(3, 7) on a vector of int from choosing this
    // template over the count-and-value form. The range may lie in this vector, as it is copied
    // before the old elements go.
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    void assign(It first, It last) {
        CSmallVector copy;
        copy.append(first, last);
        *this = std::move(copy);
    }
    iterator insert(const_iterator position, const T& value) {
        const T* one = &value;
        return insert(position, one, one + 1);
    }
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    iterator insert(const_iterator position, It first, It last) {
        // Held as an index because reserve may move the elements and leave position dangling.
        const size_type at = static_cast<size_type>(position - begin());
        // Copied first: the range may be a part of this vector.
        CSmallVector items;
        items.append(first, last);
        const size_type count = items.size();
        reserve(m_size + count);
        for (T& item : items) ::new (static_cast<void*>(m_data + m_size++)) T(std::move(item));
        // The new elements were added at the end and are now turned into place: inserting 8, 9 at
        // index 1 of 1, 2, 3 gives 1, 2, 3, 8, 9 and then 1, 8, 9, 2, 3.
        std::rotate(begin() + at, end() - count, end());
        return begin() + at;
    }
    iterator erase(const_iterator position) { return erase(position, position + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        T* from = begin() + (first - begin());
        T* to = begin() + (last - begin());
        // The tail moves down over the gap, and the moved-from slots behind it are destroyed.
        // Erasing indexes 1 and 2 of 1, 2, 3, 4, 5 leaves 1, 4, 5 with kept at index 3.
        T* kept = std::move(to, end(), from);
        std::destroy(kept, end());
        m_size = static_cast<Count>(kept - begin());
        return from;
    }

    friend bool operator==(const CSmallVector& a, const CSmallVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // The pointer itself tells where the elements live, so it must be set anew for each object; a
    // bytewise copy would point into the source's m_inline.
    bool IsInline() const noexcept { return m_data == reinterpret_cast<const T*>(m_inline); }

    // Out of line, so that appending where there is room inlines everywhere.
    template <class... Args>
    [[gnu::noinline]] T& grow_and_emplace(Args&&... args) {
        // The argument may live in this vector: build it before moving.
        T value(std::forward<Args>(args)...);
        if (m_capacity == kMaxCount) throw std::length_error("CSmallVector");
        // Widened before doubling and then capped: with a 64-bit size_type, 3000000000 becomes
        // 4294967295, where 32-bit arithmetic would wrap to 1705032704.
        grow(std::min<size_type>(static_cast<size_type>(m_capacity) * 2, kMaxCount));
        return *::new (static_cast<void*>(m_data + m_size++)) T(std::move(value));
    }
    template <class It>
    void append(It first, It last) {
        // A forward range can be measured without using it up, so it needs at most one allocation.
        // Single-pass input grows as it is read.
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<It>::iterator_category>)
            reserve(m_size + static_cast<size_type>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(*first);
    }
    void grow(size_type wanted) {
        if (wanted > kMaxCount) throw std::length_error("CSmallVector");
        const size_type count = std::max<size_type>(wanted, N);
        // Allocated before anything changes, so a failed allocation leaves the vector as it was.
        // The new pointer and capacity are stored after release, which resets both to the inline
        // state.
        T* block = static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(alignof(T))));
        std::uninitialized_move(begin(), end(), block);
        std::destroy(begin(), end());
        release();
        m_data = block;
        m_capacity = static_cast<Count>(count);
    }
    void release() noexcept {
        // The aligned delete has to match the aligned new in grow.
        if (!IsInline()) ::operator delete(m_data, std::align_val_t(alignof(T)));
        m_data = reinterpret_cast<T*>(m_inline);
        m_capacity = N;
    }
    // Leaves `other` empty and inline.
    void take(CSmallVector& other) noexcept {
        // Expects this vector to be empty and inline. Inline elements must be moved one by one, at
        // most N of them, while a heap block just changes owner.
        if (other.IsInline()) {
            std::uninitialized_move(other.begin(), other.end(), m_data);
            m_size = other.m_size;
            other.clear();
            return;
        }
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_data = reinterpret_cast<T*>(other.m_inline);
        other.m_size = 0;
        other.m_capacity = N;
    }

    T* m_data = reinterpret_cast<T*>(m_inline);
    Count m_size = 0;
    Count m_capacity = N;
    alignas(T) unsigned char m_inline[N * sizeof(T)];
};
