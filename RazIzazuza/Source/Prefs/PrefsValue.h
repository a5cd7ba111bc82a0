// One typed preference value together with the key the store keeps it under.
// CPrefs embeds one per preference; map styles and the benchmark set keep
// their own. Keys are constant wide texts that nobody owns: a value object
// never copies or frees them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Foundation/EngineTypes.h"

// What GetType answers.
enum : int {
    kPrefsTypeText = 1,
    kPrefsTypeInteger = 2,
};

class CPrefsValue {
public:
    virtual int GetType() const = 0;
    // The raw value, or null for the collection classes.
    virtual const void* GetData() const = 0;
    // Scalars: the store key. Lists, recent scans and colours: the item key.
    // The rule-state map: an empty text.
    virtual const wchar_t* GetKey() const = 0;
    // Bytes of the raw value (texts: including the terminator); 0 for collections.
    virtual std::size_t GetSize() const = 0;
    virtual ~CPrefsValue() = default;
};

class CPrefsLong : public CPrefsValue {
public:
    explicit CPrefsLong(const wchar_t* key, std::int64_t value = 0) : m_value(value), m_key(key) {}

    int GetType() const override { return kPrefsTypeInteger; }
    const void* GetData() const override { return &m_value; }
    const wchar_t* GetKey() const override { return m_key; }
    std::size_t GetSize() const override { return sizeof(m_value); }

    std::int64_t m_value;
    const wchar_t* m_key;
};

// UTF-8 text.
class CPrefsUtfStr : public CPrefsValue {
public:
    explicit CPrefsUtfStr(const wchar_t* key) : m_key(key) {}

    int GetType() const override { return kPrefsTypeText; }
    const void* GetData() const override { return m_value.c_str(); }
    const wchar_t* GetKey() const override { return m_key; }
    std::size_t GetSize() const override { return m_value.size() + 1; }

    // Writes the whole text to the open store (nothing while it is closed).
    void Save() const;

    UtfString m_value;
    const wchar_t* m_key;
};

// Wide text.
class CPrefsOsStr : public CPrefsValue {
public:
    explicit CPrefsOsStr(const wchar_t* key) : m_key(key) {}

    int GetType() const override { return kPrefsTypeText; }
    const void* GetData() const override { return m_value.c_str(); }
    const wchar_t* GetKey() const override { return m_key; }
    // In characters, terminator included.
    std::size_t GetSize() const override { return m_value.size() + 1; }

    // Writes the text to the open store (nothing while it is closed).
    void Save() const;

    WideString m_value;
    const wchar_t* m_key;
};

// One recent scan: the address (UTF-8) and the scope it ran with (0 to 3).
struct RecentScanEntry {
    NarrowString m_url;
    std::int64_t m_scope = 0;

    bool operator==(const RecentScanEntry& other) const = default;
};

// The recent-scan list, newest first.
class CPrefsVector : public CPrefsValue {
public:
    CPrefsVector(const wchar_t* key, const wchar_t* itemKey) : m_key(key), m_itemKey(itemKey) {}

    int GetType() const override { return kPrefsTypeInteger; }
    const void* GetData() const override { return nullptr; }
    const wchar_t* GetKey() const override { return m_itemKey; }
    std::size_t GetSize() const override { return 0; }

    std::size_t GetCount() const { return m_value.size(); }
    // Null past the end.
    const RecentScanEntry* GetAt(std::size_t position) const;
    void Append(const RecentScanEntry& entry) { m_value.push_back(entry); }
    void InsertFront(const RecentScanEntry& entry);
    // Removes every entry equal to the given one (address and scope).
    void Remove(const RecentScanEntry& entry);
    void RemoveLast();
    void Clear() { m_value.clear(); }

    std::vector<RecentScanEntry> m_value;
    const wchar_t* m_key;
    const wchar_t* m_itemKey;
};

class CPrefsOsStrList : public CPrefsValue {
public:
    CPrefsOsStrList(const wchar_t* key, const wchar_t* itemKey) : m_key(key), m_itemKey(itemKey) {}

    int GetType() const override { return kPrefsTypeText; }
    const void* GetData() const override { return nullptr; }
    const wchar_t* GetKey() const override { return m_itemKey; }
    std::size_t GetSize() const override { return 0; }

    std::size_t GetCount() const { return m_value.size(); }
    // Appends a copy of the text (up to its terminator).
    void Add(const wchar_t* text);
    void Add(const WideString& text) { m_value.push_back(text); }
    // Null when the position is not below the count; valid until the list changes.
    const wchar_t* GetAt(std::size_t position) const;
    void Clear() { m_value.clear(); }

    std::vector<WideString> m_value;
    const wchar_t* m_key;
    const wchar_t* m_itemKey;
};

// Texts compare exactly: same length, same bytes.
class CPrefsUtfStrList : public CPrefsValue {
public:
    CPrefsUtfStrList(const wchar_t* key, const wchar_t* itemKey) : m_key(key), m_itemKey(itemKey) {}

    int GetType() const override { return kPrefsTypeText; }
    const void* GetData() const override { return nullptr; }
    const wchar_t* GetKey() const override { return m_itemKey; }
    std::size_t GetSize() const override { return 0; }

    std::size_t GetCount() const { return m_value.size(); }
    // Appends a copy of the text up to its first zero byte.
    void Add(const unsigned char* text);
    void Add(const char* text) { Add(reinterpret_cast<const unsigned char*>(text)); }
    void Add(const UtfString& text) { Add(text.c_str()); }
    // Removes every equal entry; the others keep their order.
    void Remove(const unsigned char* text);
    void Remove(const char* text) { Remove(reinterpret_cast<const unsigned char*>(text)); }
    void Remove(const UtfString& text) { Remove(text.c_str()); }
    // Position of the first equal entry, -1 when none.
    std::int64_t IndexOf(const unsigned char* text) const;
    std::int64_t IndexOf(const char* text) const {
        return IndexOf(reinterpret_cast<const unsigned char*>(text));
    }
    std::int64_t IndexOf(const UtfString& text) const { return IndexOf(text.c_str()); }
    // Null when the position is not below the count; valid until the list changes.
    const unsigned char* GetAt(std::size_t position) const;
    void Clear() { m_value.clear(); }

    std::vector<UtfString> m_value;
    const wchar_t* m_key;
    const wchar_t* m_itemKey;
};

// Identifier to integer, ordered byte-wise by identifier.
class CPrefsLongMap : public CPrefsValue {
public:
    explicit CPrefsLongMap(const wchar_t* key) : m_key(key) {}

    int GetType() const override { return kPrefsTypeInteger; }
    const void* GetData() const override { return nullptr; }
    const wchar_t* GetKey() const override { return L""; }
    std::size_t GetSize() const override { return 0; }

    // The entry's integer, or null when the identifier is absent.
    const std::int64_t* Find(const UtfString& id) const;
    // Inserts the identifier (starting at 0) when missing, then sets it.
    void Set(const UtfString& id, std::int64_t value) { m_value[id] = value; }
    std::size_t GetCount() const { return m_value.size(); }
    void Clear() { m_value.clear(); }

    std::map<UtfString, std::int64_t> m_value;
    const wchar_t* m_key;
};

// Four colours of four parts; colour i, part p is element 4 * i + p.
class CPrefsColors : public CPrefsValue {
public:
    CPrefsColors(const wchar_t* key, const wchar_t* itemKey) : m_key(key), m_itemKey(itemKey) {}

    int GetType() const override { return kPrefsTypeInteger; }
    const void* GetData() const override { return nullptr; }
    const wchar_t* GetKey() const override { return m_itemKey; }
    std::size_t GetSize() const override { return 0; }

    static constexpr std::size_t kColorCount = 4;
    static constexpr std::size_t kPartCount = 4;

    std::uint32_t& At(std::size_t colour, std::size_t part) { return m_value[colour * kPartCount + part]; }
    std::uint32_t At(std::size_t colour, std::size_t part) const {
        return m_value[colour * kPartCount + part];
    }

    std::array<std::uint32_t, kColorCount * kPartCount> m_value{};
    const wchar_t* m_key;
    const wchar_t* m_itemKey;
};
