/*
 * Keeps the places of one problem as a list of keys in the order they arrive, beside an owned map
 * with the text and attributes some of them carry. Adding, merging, moving and loading also keep
 * the greatest place up to date; it is computed, not archived. Merges stop at a fixed number of
 * places, while single additions do not. Saving and loading must handle the fields in the same
 * order.
 */
#include "Crawl/Issue.h"

#include "Crawl/Link.h"
#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"

namespace {

CPersistentClassRegistration<CIssue> s_issueClass;

// The archive's collection checks, for lists of plain values.
template <class TList, class TWriteOne>
void WriteValueColl(CObjOStream& stream, const TList& list, TWriteOne writeOne) {
    // The walked count goes ahead of the values, and the reader loops that often. With too few
    // values it would take the next field for an element, so a shortfall below throws.
    long count = 0;
    for (auto it = list.begin(); it != list.end(); ++it) ++count;
    if (count != static_cast<long>(list.size())) {
        ReportArchiveError(stream, "CountColl: corrupt collection coll.size=%ld, i=%ld\n", count,
                           static_cast<long>(list.size()));
    }
    stream.WriteInt(static_cast<std::int32_t>(count));
    long written = 0;
    for (auto it = list.begin(); it != list.end() && written < count; ++it, ++written) writeOne(*it);
    if (written != count) {
        ThrowArchiveError(stream, "WriteColl: corrupt collection coll.size=%ld, i=%ld\n", count, written);
    }
}

}  // namespace

// Rule and referrer stay shared with the source, as this class does not delete them. Each issue
// deletes its map, so a shared one would be deleted twice.
CIssue::CIssue(const CIssue& other)
    : CPersistentObj(other),
      m_rule(other.m_rule),
      m_referrer(other.m_referrer),
      m_locations(other.m_locations),
      m_texts(other.m_texts),
      m_locData(other.m_locData ? new CLocDataMap(*other.m_locData) : nullptr),
      m_latestPlace(other.m_latestPlace) {}

CIssue& CIssue::operator=(const CIssue& other) {
    if (this == &other) return *this;
    m_rule = other.m_rule;
    m_referrer = other.m_referrer;
    m_locations = other.m_locations;
    m_texts = other.m_texts;
    // Copying before the delete leaves the old map in place if new throws.
    CLocDataMap* copy = other.m_locData ? new CLocDataMap(*other.m_locData) : nullptr;
    DeleteLocationData();
    m_locData = copy;
    m_latestPlace = other.m_latestPlace;
    return *this;
}

CIssue::~CIssue() { DeleteLocationData(); }

void CIssue::DeleteLocationData() {
    delete m_locData;
    m_locData = nullptr;
}

void CIssue::AddLocation(LocationKey key) {
    // Only the last key is compared: adding 7, 7, 9, 7 keeps 7, 9, 7.
    if (!m_locations.empty() && m_locations.back() == key) return;
    m_locations.push_back(key);
    NotePlace(key);
}

void CIssue::AddText(const UtfString& text) { m_texts.push_back(text); }

void CIssue::MergeLocations(const CIssue& other, LocationKey key) {
    if (&other == this) {
        // The lists below grow while they are walked.
        const CIssue copy(other);
        MergeLocations(copy, key);
        return;
    }
    if (other.m_locData) {
        AddLocations(*other.m_locData);
    } else {
        for (const LocationKey otherKey : other.m_locations) {
            if (m_locations.size() < kMergeLimit) AddLocation(otherKey);
            // Zero marks the new place as already listed by the other issue. With places 7 and 9
            // and key 7, this adds 7, 9 and not 7, 9, 7.
            if (otherKey == key) key = 0;
        }
    }
    if (m_locations.size() < kMergeLimit && key != 0) AddLocation(key);
}

void CIssue::AddLocations(const CLocDataMap& data) {
    for (const auto& entry : data) {
        if (m_locations.size() >= kMergeLimit) break;
        m_locations.push_back(entry.first);
        NotePlace(entry.first);
    }
    if (!m_locData) m_locData = new CLocDataMap();
    // The test comes after the keys went in: 497 places plus 2 keys make 499 and the data is
    // copied, but 498 plus 2 reach 500 and it is not.
    if (m_locations.size() < kMergeLimit) {
        for (const auto& [key, datum] : data) {
            if (datum.IsDefault()) continue;
            (*m_locData)[key] = datum;
            NotePlace(key);
        }
    }
    // The map was created before it was known whether an entry has data; readers expect null when
    // none has.
    if (m_locData->Empty()) DeleteLocationData();
}

int CIssue::GetLocation(LocationKey key, CLocData& out) const {
    out.Reset();
    const CLocData* datum = m_locData ? m_locData->Find(key) : nullptr;
    if (!datum) return 0;
    out = *datum;
    // Bit 0 tells data from no data even when the attribute is 0. An attribute of 3 gives 3 * 256
    // + 1 = 769.
    return (datum->GetSecondAttribute() << 8) | 1;
}

long CIssue::CountObjects() { return m_locData ? 1 + m_locData->CountObjects() : 1; }

void CIssue::Write(CObjOStream& stream) {
    stream.WriteObject(IssueRuleToObject(m_rule));
    stream.WriteObject(m_referrer);
    WriteValueColl(stream, m_locations, [&stream](LocationKey key) { stream.WriteInt64(key); });
    WriteValueColl(stream, m_texts, [&stream](const UtfString& text) { stream.WriteUtfString(text); });
    stream.WriteObject(m_locData);
}

void CIssue::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CIssue::Read\n");
    const std::int16_t version = stream.GetVersion(this);
    // Clearing comes before the version test, so an archive below version 1 yields an empty issue
    // and no leftovers.
    m_rule = nullptr;
    m_referrer = nullptr;
    m_locations.clear();
    m_texts.clear();
    DeleteLocationData();
    m_latestPlace = kNoPlace;
    if (version < 1) return;

    m_rule = IssueObjectToRule(stream.ReadObject());
    CPersistentObj* referrer = stream.ReadObject();
    m_referrer = dynamic_cast<CLink*>(referrer);
    // A null object is a valid referrer; an object of another class means a corrupt archive.
    if (referrer && !m_referrer) throw static_cast<long>(kArchiveCorrupt);

    std::int32_t count = 0;
    stream.ReadCollCount(count);
    // Each key takes 8 bytes, so the count is checked before memory is reserved for it.
    stream.CheckRemaining(count, 8);
    m_locations.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        LocationKey key = 0;
        stream.ReadInt64(key);
        m_locations.push_back(key);
    }
    stream.ReadCollCount(count);
    m_texts.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        UtfString text;
        stream.ReadUtfString(text);
        m_texts.push_back(std::move(text));
    }
    // Version 1 archives hold no map, and m_locData stays null from the reset above.
    if (version >= 2) {
        CPersistentObj* data = stream.ReadObject();
        m_locData = dynamic_cast<CLocDataMap*>(data);
        if (data && !m_locData) throw static_cast<long>(kArchiveCorrupt);
    }
    FindLatestPlace();
}

void CIssue::MoveLocations(const std::function<LocationKey(LocationKey)>& move) {
    for (LocationKey& key : m_locations) key = move(key);
    // The map's keys must move by the same function, or GetLocation would no longer find the data
    // of a moved place.
    if (m_locData) m_locData->MoveKeys(move);
    FindLatestPlace();
}

void CIssue::FindLatestPlace() {
    // NotePlace can only raise the value, so a move to smaller places needs a fresh start from the
    // lowest one.
    m_latestPlace = kNoPlace;
    for (const LocationKey key : m_locations) NotePlace(key);
    if (m_locData)
        for (const auto& entry : *m_locData) NotePlace(entry.first);
}

void CIssue::ReleaseCreated(const CObjIStream& stream) {
    // Forgets the map without deleting it, so this issue's destructor leaves an object the stream
    // created alone.
    if (stream.IsCreated(m_locData)) m_locData = nullptr;
    if (stream.IsCreated(m_referrer)) m_referrer = nullptr;
}
