// Places in a page (the 64-bit location key) and the text and attributes a
// few of an issue's places carry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"

// Location key: line in the low 32 bits, column in the high 32 bits, whose
// bit 28 marks a place in the rendered DOM rather than the downloaded source.
using LocationKey = std::int64_t;

inline constexpr std::uint32_t kLocationDomFlag = 0x10000000;
inline constexpr std::uint32_t kLocationColumnMask = 0x0FFFFFFF;
// Where site-wide and link-check rules place the links they add.
inline constexpr LocationKey kLocationLine1Column1 = (static_cast<LocationKey>(1) << 32) | 1;

inline LocationKey MakeLocationKey(std::uint32_t line, std::uint32_t column, bool inDom = false) {
    const std::uint64_t high = inDom ? (column | kLocationDomFlag) : column;
    return static_cast<LocationKey>((high << 32) | line);
}
inline std::uint32_t GetLocationLine(LocationKey key) { return static_cast<std::uint32_t>(key); }
inline std::uint32_t GetLocationColumn(LocationKey key) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(key) >> 32) & kLocationColumnMask;
}
inline bool IsDomLocation(LocationKey key) {
    return (static_cast<std::uint32_t>(static_cast<std::uint64_t>(key) >> 32) & kLocationDomFlag) != 0;
}
// The key's place in reading order, whatever its flags: the line (as a signed
// number), then the column.
inline std::int64_t GetLocationPlace(LocationKey key) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(key)) * (std::int64_t{1} << 32) +
           GetLocationColumn(key);
}

// Keys order as unsigned 64-bit numbers: DOM places follow source places.
struct CLocationKeyLess {
    bool operator()(LocationKey a, LocationKey b) const {
        return static_cast<std::uint64_t>(a) < static_cast<std::uint64_t>(b);
    }
};

class CLocData : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("LoDa");
    static constexpr std::int16_t kVersion = 1;
    static constexpr std::uint8_t kDefaultFirst = 2;
    static constexpr std::uint8_t kDefaultSecond = 100;

    CLocData() = default;
    explicit CLocData(const UtfString& text) : m_text(text) {}
    CLocData(const CLocData&) = default;
    CLocData& operator=(const CLocData&) = default;
    ~CLocData() override = default;

    // Empty text, default attributes.
    void Reset();
    // True when the text is empty and both attributes have their defaults.
    bool IsDefault() const;

    const UtfString& GetText() const { return m_text; }
    void SetText(const UtfString& text) { m_text = text; }
    std::uint8_t GetFirstAttribute() const { return m_first; }
    std::uint8_t GetSecondAttribute() const { return m_second; }
    void SetAttributes(std::uint8_t first, std::uint8_t second) {
        m_first = first;
        m_second = second;
    }

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    bool IsPersistent() const override { return false; }

private:
    UtfString m_text;
    std::uint8_t m_first = kDefaultFirst;
    std::uint8_t m_second = kDefaultSecond;
};

// Location key to datum, in unsigned key order; owns its entries.
class CLocDataMap : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("LocN");
    static constexpr std::int16_t kVersion = 2;
    using Map = std::map<LocationKey, CLocData, CLocationKeyLess>;

    CLocDataMap() = default;
    CLocDataMap(const CLocDataMap& other) = default;
    CLocDataMap& operator=(const CLocDataMap& other) = default;
    ~CLocDataMap() override = default;

    // The entry of the key, made with the defaults when missing.
    CLocData& operator[](LocationKey key) { return m_entries[key]; }
    const CLocData* Find(LocationKey key) const;
    void Erase(LocationKey key) { m_entries.erase(key); }
    // Gives every entry the key `move` answers for its own. Where several
    // land on one key, the entry of the least old key stays. Entries that keep
    // their keys are neither copied nor moved.
    void MoveKeys(const std::function<LocationKey(LocationKey)>& move);
    void Clear() { m_entries.clear(); }
    std::size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    const Map& GetEntries() const { return m_entries; }
    Map::const_iterator begin() const { return m_entries.begin(); }
    Map::const_iterator end() const { return m_entries.end(); }

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    long CountObjects() override { return 1 + static_cast<long>(m_entries.size()); }
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

private:
    Map m_entries;
};
