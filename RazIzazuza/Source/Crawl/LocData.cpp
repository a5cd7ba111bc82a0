/*
 * Stores the text and attributes kept for places in a page, and moves entries to new keys under a
 * caller's rule. Saving puts the entry count first, then a key and a datum per entry in unsigned
 * key order; loading takes that layout or the version 1 layout, which holds only texts. Loading
 * replaces what the map held and resets an entry before filling it, so a repeated key keeps
 * nothing of its earlier values.
 */
#include "Crawl/LocData.h"

#include <unordered_set>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"

namespace {
CPersistentClassRegistration<CLocData> s_locDataClass;
CPersistentClassRegistration<CLocDataMap> s_locDataMapClass;
}  // namespace

void CLocData::Reset() {
    m_text.clear();
    m_first = kDefaultFirst;
    m_second = kDefaultSecond;
}

bool CLocData::IsDefault() const {
    return m_text.empty() && m_first == kDefaultFirst && m_second == kDefaultSecond;
}

void CLocData::Read(CObjIStream& stream) {
    // A version below 1 leaves the members as they are, so a caller that wants defaults must call
    // Reset first.
    if (stream.GetVersion(this) < 1) return;
    stream.ReadUtfString(m_text);
    stream.ReadByte(m_first);
    stream.ReadByte(m_second);
}

void CLocData::Write(CObjOStream& stream) {
    stream.WriteUtfString(m_text);
    stream.WriteByte(m_first);
    stream.WriteByte(m_second);
}

const CLocData* CLocDataMap::Find(LocationKey key) const {
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

void CLocDataMap::MoveKeys(const std::function<LocationKey(LocationKey)>& move) {
    struct Moving {
        LocationKey to;
        Map::node_type node;
    };
    std::vector<Moving> moving;
    // Entries that change key all leave the map before one is put back, so a shift of 1 to 2 and 2
    // to 3 can't collide with itself.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const LocationKey to = move(it->first);
        if (to == it->first) {
            ++it;
            continue;
        }
        // Taken first because extract invalidates `it`.
        const auto next = std::next(it);
        moving.push_back({to, m_entries.extract(it)});
        it = next;
    }
    if (moving.empty()) return;
    // Taken in ascending order of old keys: an entry placed by an earlier one
    // stays; one that kept its key stays when that key is the lesser.
    std::unordered_set<LocationKey> placed;
    const CLocationKeyLess less;
    for (Moving& entry : moving) {
        const LocationKey from = entry.node.key();
        const auto found = m_entries.find(entry.to);
        if (found == m_entries.end()) {
            entry.node.key() = entry.to;
            m_entries.insert(std::move(entry.node));
            placed.insert(entry.to);
        } else if (!placed.count(entry.to) && less(from, entry.to)) {
            // With 5 and 9 both moving to a kept 7, 5 is the lesser and its datum replaces that of
            // 7; 9 then finds 7 in `placed` and is dropped with its node.
            found->second = entry.node.mapped();
            placed.insert(entry.to);
        }
    }
}

void CLocDataMap::Read(CObjIStream& stream) {
    const std::int16_t version = stream.GetVersion(this);
    // Cleared before the version test, so an unknown version yields an empty map.
    m_entries.clear();
    if (version != 1 && version != 2) return;
    std::int32_t count = 0;
    stream.ReadCollCount(count);
    // A key and at least a reference (version 2) or a text length (version 1).
    stream.CheckRemaining(count, 12);
    for (std::int32_t i = 0; i < count; ++i) {
        LocationKey key = 0;
        stream.ReadInt64(key);
        CLocData& entry = m_entries[key];
        if (version == 1) {
            UtfString text;
            stream.ReadUtfString(text);
            entry.Reset();
            entry.SetText(text);
        } else {
            // The stored datum is read into the map's own entry; a repeated key
            // overwrites the earlier one's values.
            entry.Reset();
            stream.ReadObject(&entry);
        }
    }
}

void CLocDataMap::Write(CObjOStream& stream) {
    const long count = static_cast<long>(m_entries.size());
    stream.WriteInt(static_cast<std::int32_t>(count));
    long written = 0;
    for (auto it = m_entries.begin(); it != m_entries.end() && written < count; ++it, ++written) {
        stream.WriteInt64(it->first);
        stream.WriteObject(&it->second);
    }
    // The count is already in the stream, so fewer entries than announced would make a reader take
    // later data for entries.
    if (written != count) {
        ThrowArchiveError(stream, "WriteMap: corrupt collection coll.size=%ld, i=%ld\n", count, written);
    }
}
