// Ordered name-to-value lists of pooled texts (HTTP header fields, page meta).
#pragma once

#include <map>
#include <string_view>
#include <utility>

#include "Foundation/StringPool.h"

// Orders by the texts' bytes as unsigned values; a shorter text comes before a
// longer one with the same start.
struct CPooledStringLess {
    using is_transparent = void;
    static std::basic_string_view<unsigned char> ViewOf(const CPooledString& text) {
        return {text.Get().data(), text.Get().size()};
    }
    static std::basic_string_view<unsigned char> ViewOf(const UtfString& text) { return {text.data(), text.size()}; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return ViewOf(a) < ViewOf(b);
    }
};

class CPooledStringMap {
public:
    using Tree = std::map<CPooledString, CPooledString, CPooledStringLess>;
    using iterator = Tree::iterator;
    using const_iterator = Tree::const_iterator;

    // Finds the entry of the name or inserts one with the name interned and
    // the empty handle as value; answers the entry and whether it was new.
    std::pair<iterator, bool> Emplace(const UtfString& name) {
        iterator slot = m_tree.lower_bound(name);
        if (slot != m_tree.end() && !m_tree.key_comp()(name, slot->first))
            return {slot, false};
        return {m_tree.emplace_hint(slot, std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple()), true};
    }
    std::pair<iterator, bool> Emplace(const CPooledString& name) { return Emplace(name.Get()); }

    iterator Find(const UtfString& name) { return m_tree.find(name); }
    const_iterator Find(const UtfString& name) const { return m_tree.find(name); }
    void Erase(iterator where) { m_tree.erase(where); }
    // Releases every name and value.
    void Clear() { m_tree.clear(); }

    std::size_t Size() const { return m_tree.size(); }
    bool Empty() const { return m_tree.empty(); }
    iterator begin() { return m_tree.begin(); }
    iterator end() { return m_tree.end(); }
    const_iterator begin() const { return m_tree.begin(); }
    const_iterator end() const { return m_tree.end(); }

private:
    Tree m_tree;
};
