// The attribute names of one start tag read so far. A hostile page may give
// one tag many thousands: past a few, the names are looked up through a hash
// set rather than compared one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CTagAttributeNames {
public:
    // Adds the name; false when the tag has it already.
    bool Add(std::string_view name) {
        if (Contains(name))
            return false;
        m_names.emplace_back(name);
        if (!m_index.empty()) {
            m_index.emplace(name);
        } else if (m_names.size() > kListed) {
            m_index.reserve(m_names.size() * 2);
            m_index.insert(m_names.begin(), m_names.end());
        }
        return true;
    }
    bool Contains(std::string_view name) const {
        if (!m_index.empty())
            return m_index.count(std::string(name)) != 0;
        return std::find(m_names.begin(), m_names.end(), name) != m_names.end();
    }
    bool Empty() const { return m_names.empty(); }
    // Clearing keeps no buckets of a long tag: every later tag would clear them again.
    void Clear() {
        m_names.clear();
        if (!m_index.empty())
            m_index = {};
    }

private:
    static constexpr std::size_t kListed = 16;
    std::vector<std::string> m_names;
    std::unordered_set<std::string> m_index;
};
