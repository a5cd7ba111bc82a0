/*
 * Saves and loads rule classes with their categories, and keeps it clear which class owns which
 * category object. A class holds its categories by pointer in an id-ordered map and deletes them
 * when it goes. They enter that map in two ways: AddCategory stores a copy of the caller's record,
 * while CRuleClass::Read adopts the objects the stream hands it, once the whole body has been
 * checked. Both ways set the owner mark, and Read relies on it to refuse an object that already
 * has an owner. ReleaseCreated lets go of the stream's own objects, so the destructor leaves them
 * alone.
 */
#include "Prefs/RuleClass.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"

namespace {

CPersistentClassRegistration<CRuleCategory> s_categoryClass;
CPersistentClassRegistration<CRuleClass> s_ruleClassClass;

// The low 16 bits of a 32-bit field, the high ones kept.
void SetLowHalf(std::int32_t& field, std::int16_t value) {
    // The value goes through an unsigned 16-bit type so that its sign cannot spill into the kept
    // half: 0x00010002 with 5 gives 0x00010005, and 0 with -1 gives 0x0000FFFF.
    field = static_cast<std::int32_t>((static_cast<std::uint32_t>(field) & 0xFFFF0000u) |
                                      static_cast<std::uint16_t>(value));
}

}  // namespace

bool CRuleIdLess::operator()(const std::string& a, const std::string& b) const {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // The cast fixes the order on platforms where plain char is unsigned as well. Byte 0xC3
        // counts as -61 and so sorts before "A", which is 65.
        const auto x = static_cast<signed char>(a[i]);
        const auto y = static_cast<signed char>(b[i]);
        if (x != y) return x < y;
    }
    // Ids of equal length and content give false both ways, which std::map needs to see them as
    // one key. "ACC" comes before "ACC2".
    return a.size() < b.size();
}

std::int32_t NormalizeRuleState(long state) {
    // The range is tested on the long, before narrowing. With a 64-bit long, 4294967296 becomes 2;
    // narrowed first it would have passed as 0.
    return state >= 0 && state <= 5 ? static_cast<std::int32_t>(state) : kRuleClassDisabled;
}

// ---- CRuleCategory ----------------------------------------------------------------------

void CRuleCategory::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CRuleCategory::Read\n");
    std::int16_t state = 0;
    stream.ReadShort(state);
    SetLowHalf(m_state, state);
    stream.ReadShort(m_maxPriority);
    stream.ReadString(m_categoryId);
    // A body older than version 2 has no version bounds, so both fields keep the values they had
    // before the read.
    if (stream.GetVersion(this) >= 2) stream.ReadDouble(m_versionFrom).ReadDouble(m_versionTo);
}

void CRuleCategory::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CRuleCategory::Write\n");
    // The order and widths must match Read. The full name and the earliest and latest versions are
    // not stored; they come from the rule files.
    stream.WriteShort(static_cast<std::int16_t>(m_state)).WriteShort(m_maxPriority);
    stream.WriteString(m_categoryId);
    stream.WriteDouble(m_versionFrom).WriteDouble(m_versionTo);
}

// ---- CRuleClass -------------------------------------------------------------------------

CRuleClass::~CRuleClass() {
    for (auto& entry : m_categories) delete entry.second;
}

CRuleCategory* CRuleClass::AddCategory(const CRuleCategory& category) {
    auto found = m_categories.find(category.m_categoryId);
    if (found != m_categories.end()) {
        if (found->second) return found->second;
        // An id a document left without category: the new one fills it.
        found->second = new CRuleCategory(category);
        // Copying a record does not copy its owner mark, so the stored copy has to be marked here.
        found->second->m_ownerMark.Set();
        return found->second;
    }
    auto copy = std::make_unique<CRuleCategory>(category);
    CRuleCategory* stored = copy.get();
    m_categories.emplace(category.m_categoryId, copy.release());
    stored->m_ownerMark.Set();
    return stored;
}

CRuleCategory* CRuleClass::FindCategory(const std::string& categoryId) const {
    auto found = m_categories.find(categoryId);
    return found == m_categories.end() ? nullptr : found->second;
}

CRuleCategory* CRuleClass::FindCategory(const char* categoryId) const {
    return FindCategory(std::string(categoryId ? categoryId : ""));
}

void CRuleClass::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CRuleClass::Read\n");
    std::int16_t state = 0;
    stream.ReadShort(state);
    SetLowHalf(m_state, state);
    stream.ReadString(m_classId);
    std::int32_t count = 0;
    stream.ReadInt(count);
    if (count > 0) stream.CheckRemaining(count, 8);  // an id's length and a reference at least

    // Nothing is adopted before the body is complete, so a failed read leaves
    // every object it met to the stream alone.
    std::vector<std::pair<std::string, CRuleCategory*>> pairs;
    // Catches an object named twice within this body. The owner mark cannot do that, because it is
    // set only after the loop has ended.
    std::unordered_set<const CPersistentObj*> seen;
    for (std::int32_t i = 0; i < count; ++i) {
        std::string id;
        stream.ReadString(id);
        CPersistentObj* object = stream.ReadObject();
        CRuleCategory* category = nullptr;
        if (object) {
            category = dynamic_cast<CRuleCategory*>(object);
            // A writer names each category once; a second mention, or one
            // another class already owns, would give the object two owners.
            if (!category || !seen.insert(category).second) throw static_cast<long>(kArchiveCorrupt);
            // A marked category is accepted only when this class already holds it under the same
            // id, as when a body is read into the class again. The map is still untouched here, so
            // the lookup sees the state before this read.
            if (category->m_ownerMark.IsSet() && FindCategory(id) != category) {
                throw static_cast<long>(kArchiveCorrupt);
            }
        }
        pairs.emplace_back(std::move(id), category);
    }

    // The last entry of a repeated id wins. With ("A", first) and ("A", second) the first is
    // inserted, then moved to m_replaced as the second takes its place. A later null empties the
    // entry in the same way.
    for (auto& [id, category] : pairs) {
        auto found = m_categories.find(id);
        if (found == m_categories.end()) {
            m_categories.emplace(id, category);
        } else {
            // The stream still lists the replaced object: it lives as long as
            // the class, so nothing is left pointing at freed memory.
            if (found->second && found->second != category) m_replaced.emplace_back(found->second);
            found->second = category;
        }
        if (category) category->m_ownerMark.Set();
    }
}

void CRuleClass::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CRuleClass::Write\n");
    stream.WriteShort(static_cast<std::int16_t>(m_state));
    stream.WriteString(m_classId);
    stream.WriteInt(static_cast<std::int32_t>(m_categories.size()));
    for (auto& [id, category] : m_categories) {
        stream.WriteString(id);
        stream.WriteObject(category);
    }
}

void CRuleClass::ReleaseCreated(const CObjIStream& stream) {
    // Erasing an entry does not delete its category, because the map holds plain pointers. What
    // stays in the map is still deleted by the destructor.
    std::erase_if(m_categories, [&stream](const auto& entry) { return stream.IsCreated(entry.second); });
    for (std::unique_ptr<CRuleCategory>& category : m_replaced) ReleaseIfCreated(stream, category);
}
