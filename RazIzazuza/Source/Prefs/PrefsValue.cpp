/*
 * Implements the list and map operations behind the preference collections. Positions past the end
 * and absent identifiers are answered with null, and null texts are taken as empty ones. The
 * pointers handed out refer to the collection's own storage, so they must be used before the
 * collection changes.
 */
#include "Prefs/PrefsValue.h"

#include <algorithm>
#include <cstring>

const RecentScanEntry* CPrefsVector::GetAt(std::size_t position) const {
    return position < m_value.size() ? &m_value[position] : nullptr;
}

void CPrefsVector::InsertFront(const RecentScanEntry& entry) {
    m_value.insert(m_value.begin(), entry);
}

void CPrefsVector::Remove(const RecentScanEntry& entry) {
    std::erase(m_value, entry);
}

void CPrefsVector::RemoveLast() {
    if (!m_value.empty()) m_value.pop_back();
}

void CPrefsOsStrList::Add(const wchar_t* text) {
    m_value.emplace_back(text ? text : L"");
}

const wchar_t* CPrefsOsStrList::GetAt(std::size_t position) const {
    return position < m_value.size() ? m_value[position].c_str() : nullptr;
}

void CPrefsUtfStrList::Add(const unsigned char* text) {
    m_value.emplace_back(text ? text : reinterpret_cast<const unsigned char*>(""));
}

void CPrefsUtfStrList::Remove(const unsigned char* text) {
    // The copy is made before anything is erased, so the argument may be a pointer that GetAt
    // returned for this same list, whose entries the erase moves and destroys.
    const UtfString wanted(text ? text : reinterpret_cast<const unsigned char*>(""));
    std::erase(m_value, wanted);
}

std::int64_t CPrefsUtfStrList::IndexOf(const unsigned char* text) const {
    const UtfString wanted(text ? text : reinterpret_cast<const unsigned char*>(""));
    const auto found = std::find(m_value.begin(), m_value.end(), wanted);
    return found == m_value.end() ? -1 : static_cast<std::int64_t>(found - m_value.begin());
}

const unsigned char* CPrefsUtfStrList::GetAt(std::size_t position) const {
    return position < m_value.size() ? m_value[position].c_str() : nullptr;
}

const std::int64_t* CPrefsLongMap::Find(const UtfString& id) const {
    const auto found = m_value.find(id);
    return found == m_value.end() ? nullptr : &found->second;
}
