// The 'Page' record of the results document, version 16, and the readers of
// every older version.
#include <algorithm>

#include "Crawl/CrawlArchive.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"

namespace {

// Writes a page to the results document and reads it back from the current or an older layout. The
// fields carry no tags, so Write and Read must keep the same order; Read admits later fields by
// version and fills gaps with defaults or derived values. Links, tree nodes and sites are stored
// as object references, so two pages can end up holding the same object. The release methods
// settle that: passed from page to page, one set of known addresses leaves each shared object with
// a single owner.
CPersistentClassRegistration<CPage> s_pageClass;

// Documents of these builds wrote link collections whose count could run past
// the links actually stored.
constexpr std::int32_t kShortCollFirstBuild = 588;
constexpr std::int32_t kShortCollLastBuild = 604;
// Documents up to this build knew no collapsed tree nodes.
constexpr std::int32_t kExpandedFlagLastBuild = 414;
// The headers record current when pages carried them inline.
constexpr std::int16_t kInlineHeadersVersion = 1;

// Records of version 1 and below store an index where later ones store the status code. An unknown
// index reads as 404, just like index 1.
int StatusFromIndex(std::int16_t index) {
    switch (index) {
    case 0: return kPageStatusUnvisited;
    case 1: return 404;
    case 2: return kPageStatusTimedOut;
    case 3: return kPageStatusHtmlError;
    case 4: return 200;
    default: return 404;
    }
}

template <class TList, class TWriteOne>
void WriteCounted(CObjOStream& stream, TList& list, long size, TWriteOne writeOne) {
    // Counted by walking the list, because the reader takes exactly as many entries as the stored
    // count says. A differing size is only reported, as the walked count can still be written
    // correctly.
    long count = 0;
    for (auto it = list.begin(); it != list.end(); ++it) ++count;
    if (count != size) {
        ReportArchiveError(stream, "CountColl: corrupt collection coll.size=%ld, i=%ld\n", count, size);
    }
    stream.WriteInt(static_cast<std::int32_t>(count));
    long written = 0;
    for (auto it = list.begin(); it != list.end() && written < count; ++it, ++written) writeOne(*it);
    // By now the count is in the stream and cannot be corrected, so a shortfall has to throw.
    if (written != count) {
        ThrowArchiveError(stream, "WriteColl: corrupt collection coll.size=%ld, i=%ld\n", count, written);
    }
}

unsigned char FlagByte(const CPage& page, std::uint16_t bit) {
    return page.TestFlags(bit) ? 1 : 0;
}

}  // namespace

// Appends to the list without clearing it, and keeps null entries, so callers must expect them.
void CPage::ReadColl(CObjIStream& stream, std::vector<CLink*>& list, const ReadCollProgress& progress) {
    std::int32_t count = 0;
    stream.ReadCollCount(count);
    const std::int32_t build = stream.GetHeader().m_buildNumber;
    const bool shortColl = build >= kShortCollFirstBuild && build <= kShortCollLastBuild;
    list.reserve(list.size() + static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        // Remembered so that an object belonging to the next field can be given back to the
        // stream.
        const long at = stream.Tell();
        CPersistentObj* object = stream.ReadObject();
        CLink* link = dynamic_cast<CLink*>(object);
        // For example, with a count of 5 but 3 links stored, the fourth read meets the following
        // field. The stream goes back to where that object began and the list ends with 3 links.
        if (shortColl && !link) {
            ReportArchiveError(stream, "ReadColl: invalid collection size i=%ld, count=%ld\n", static_cast<long>(i),
                               static_cast<long>(count));
            stream.Seek(at);
            return;
        }
        // Outside those builds a null entry is legal; only an object of another class means a
        // corrupt document.
        if (object && !link) throw static_cast<long>(kArchiveCorrupt);
        list.push_back(link);
        if (progress) progress(i, count);
    }
}

void CPage::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CPage::Write '%hs'\n", m_title.c_str());
    CThreadLock guard(g_theWeb.GetMutex());
    WriteColl(stream, m_linksIn);
    WriteColl(stream, m_linksOut);
    stream.WriteObject(m_treeNode.get());
    stream.WriteObject(m_site);
    stream.WriteObject(m_ownLink.get());
    stream.WriteObject(m_baseLink.get());
    // The single bytes stay although the whole flag word follows later: Read takes these flags
    // from here in every version, and records before version 14 have no flag word.
    stream.WriteByte(FlagByte(*this, kFlagTaken));
    stream.WriteByte(FlagByte(*this, kFlagFollowLinks));
    stream.WriteByte(FlagByte(*this, kFlagVisible));
    stream.WriteInt(m_depth);
    stream.WriteShort(static_cast<std::int16_t>(m_headers.GetStatus()));
    // Thumbnails stay files beside the document.
    stream.WriteEmptyBitmap();
    stream.WritePooledString(m_title);
    stream.WritePooledString(m_shortTitle);
    stream.WriteUtfString(m_headers.GetStatusText().Get());
    stream.WriteInt64(m_headers.GetLastModified());
    stream.WriteInt64(m_headers.GetExpires());
    stream.WriteByte(FlagByte(*this, kFlagRecheck));
    stream.WriteInt(m_resourceNumber);
    stream.WriteInt(m_pageId);
    stream.WriteByte(FlagByte(*this, kFlagTreeParent));
    stream.WritePooledString(m_summaryText);
    stream.WriteObject(&m_headers);
    WriteCounted(stream, m_issues, static_cast<long>(m_issues.size()), [&stream](CIssue& issue) { stream.WriteObject(&issue); });
    stream.WritePooledString(m_expectedMimeType);
    WriteCounted(stream, m_meta, static_cast<long>(m_meta.Size()), [&stream](const auto& entry) {
        stream.WritePooledString(entry.first);
        stream.WritePooledString(entry.second);
    });
    stream.WriteUtfString(m_importedData);
    stream.WriteUtfString(m_notes);
    stream.WriteLong(m_flags);
    stream.WriteBytes(m_contentHash);
    WriteCounted(stream, m_changes, static_cast<long>(m_changes.size()), [&stream](CChange& change) { stream.WriteObject(&change); });
    stream.WriteBytes(m_textHash);
}

void CPage::ReadHeadersInline(CObjIStream& stream) {
    // The body follows in place; the headers reader learns its layout from the
    // table, so the page's own record is entered there under the old version.
    TocEntry entry;
    entry.m_classId = CPageHeaders::kClassId;
    entry.m_version = kInlineHeadersVersion;
    CToc& toc = stream.GetToc();
    const long index = toc.AddEntry(entry);
    // The entry must be bound to m_headers before the read below, since a version is looked up by
    // object, as CPage::Read does for itself.
    toc.SetObject(*toc.GetEntry(index), &m_headers);
    m_headers.Read(stream);
}

// The own link keeps a target it already has. Incoming links are pointed here without a test,
// because being in this list means leading to this page.
void CPage::AssignOwnLinkTarget() {
    if (m_ownLink && !m_ownLink->m_targetPage) m_ownLink->m_targetPage = this;
    for (CLink* link : m_linksIn) {
        if (link) link->m_targetPage = this;
    }
}

void CPage::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CPage::Read\n");
    // A record with a higher version number is read as the current version.
    const std::int16_t version = std::min<std::int16_t>(stream.GetVersion(this), kVersion);
    CThreadLock guard(g_theWeb.GetMutex());

    // Defaults for what a record may lack; the recheck byte, for instance, exists only from
    // version 5 on.
    unsigned char taken = 0, follow = 1, visible = 1, recheck = 0, treeParent = 1;
    int status = 200;

    m_linksIn.clear();
    // Outgoing links belong to the page and are deleted, while the incoming list is merely
    // emptied.
    for (CLink* link : m_linksOut) delete link;
    m_linksOut.clear();
    ReadColl(stream, m_linksIn);
    ReadColl(stream, m_linksOut);
    // Drops the null entries ReadColl keeps. The incoming list is not treated this way, which is
    // why loops over it test each link.
    m_linksOut.erase(std::remove(m_linksOut.begin(), m_linksOut.end(), nullptr), m_linksOut.end());
    // The archive may give the same object to several pages, so ownership through these pointers
    // is provisional until ReleaseShared has run.
    m_treeNode.reset(ReadObjectRef<CTreePageStruct>(stream));
    m_site = ReadObjectRef<CSite>(stream);
    m_ownLink.reset(ReadObjectRef<CLink>(stream));
    m_baseLink.reset(ReadObjectRef<CLink>(stream));
    stream.ReadByte(taken).ReadByte(follow).ReadByte(visible);
    stream.ReadInt(m_depth);
    std::int16_t storedStatus = 0;
    stream.ReadShort(storedStatus);
    stream.SkipBitmap();
    m_thumbnail = kNoThumbnail;
    stream.ReadPooledString(m_title);
    stream.ReadPooledString(m_shortTitle);

    status = version <= 1 ? StatusFromIndex(storedStatus) : storedStatus;
    // Without a text, a failed status takes the table's text for now; a stored text or the short
    // title may replace it below.
    m_headers.SetStatus(status, nullptr);
    if (version >= 3) {
        std::string text;
        stream.ReadString(text);
        m_headers.SetStatusText(text.c_str());
    } else if (status != 200) {
        // Records before version 3 have no status text, so the short title stands in for any
        // status but 200.
        m_headers.SetStatusText(m_shortTitle.c_str());
    }

    // Only version 4 has these two values. They must still be consumed, or every later field would
    // be read from the wrong place.
    if (version == 4) {
        long ignored = 0;
        stream.ReadLong(ignored).ReadLong(ignored);
    }
    if (version >= 5) {
        EngineTimestamp time = 0;
        stream.ReadInt64(time);
        m_headers.SetLastModified(time);
        stream.ReadInt64(time);
        m_headers.SetExpires(time);
        stream.ReadByte(recheck);
    }
    if (version >= 6) stream.ReadInt(m_resourceNumber);
    if (version >= 7) {
        stream.ReadInt(m_pageId);
    } else {
        // Older documents numbered pages as they were read.
        CSite* counter = g_theWeb.GetStartSite() ? g_theWeb.GetStartSite() : m_site;
        // The id is 0 when there is neither a start site nor a site of the page's own to number
        // it.
        m_pageId = counter ? static_cast<std::int32_t>(counter->NextPageId()) : 0;
    }

    if (version < 8) {
        // Before version 8 the byte had the opposite sense: a stored 1 gives 0 here. The
        // tree-parent flag, not stored then, takes the same inverted value.
        follow = follow ? 0 : 1;
        treeParent = follow;
    } else {
        stream.ReadByte(treeParent);
        stream.ReadPooledString(m_summaryText);
    }

    if (version >= 8) {
        // Version 8 alone holds the body of the headers in place; from version 9 on they are an
        // object record of their own.
        if (version == 8) {
            ReadHeadersInline(stream);
        } else {
            ReadObjectInto(stream, m_headers);
        }
        std::int32_t count = 0;
        stream.ReadCollCount(count);
        m_issues.clear();
        // Sized first: the archive keeps the address of each issue it fills.
        m_issues.resize(static_cast<std::size_t>(count));
        for (CIssue& issue : m_issues) ReadObjectInto(stream, issue);
    }
    if (version >= 10) stream.ReadPooledString(m_expectedMimeType);
    if (version >= 11) {
        std::int32_t count = 0;
        stream.ReadCollCount(count);
        m_meta.Clear();
        for (std::int32_t i = 0; i < count; ++i) {
            CPooledString name, value;
            stream.ReadPooledString(name).ReadPooledString(value);
            // Assigned through the returned entry, so the value is set once the name is in the
            // map.
            m_meta.Emplace(name).first->second = value;
        }
    }
    if (version >= 12) stream.ReadUtfString(m_importedData);
    if (version >= 13) stream.ReadUtfString(m_notes);
    if (version >= 14) {
        long flags = 0;
        stream.ReadLong(flags);
        // Replaces the whole word, including the bits that also have bytes of their own; those are
        // set again at the end.
        m_flags = static_cast<std::uint16_t>(flags);
        if (stream.GetHeader().m_buildNumber <= kExpandedFlagLastBuild) m_flags |= kFlagExpanded;
    }
    if (version >= 15) {
        stream.ReadBytes(m_contentHash);
        std::int32_t count = 0;
        stream.ReadCollCount(count);
        m_changes.clear();
        m_changes.resize(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < m_changes.size(); ++i) {
            ReadObjectInto(stream, m_changes[i]);
            // The number is the position in the list, counted from 0, whatever the record held.
            m_changes[i].SetNumber(static_cast<std::int32_t>(i));
        }
    }
    if (version >= 16) stream.ReadBytes(m_textHash);

    AssignOwnLinkTarget();
    // Comes after the flag word, which would otherwise overwrite these bits. For records without
    // that word, the bytes are the only source.
    SetFlags(kFlagTaken, taken != 0);
    SetFlags(kFlagFollowLinks, follow != 0);
    SetFlags(kFlagVisible, visible != 0);
    SetFlags(kFlagTreeParent, treeParent != 0);
    SetFlags(kFlagRecheck, recheck != 0);
    // After the whole word is in: a reopened document's files lie beside it,
    // not in this process's temporary folder.
    SetFlags(kFlagTempResources, false);
}

// Adds up the page and what it holds. Incoming links are left out, since a link is counted by the
// page that lists it as outgoing.
long CPage::CountObjects() {
    long count = 1;
    for (CLink* link : m_linksOut) {
        if (link) count += link->CountObjects();
    }
    if (m_treeNode) count += m_treeNode->CountObjects();
    if (m_ownLink) count += m_ownLink->CountObjects();
    if (m_baseLink) count += m_baseLink->CountObjects();
    // The headers, which Write stores as an object of their own.
    count += 1;
    for (CIssue& issue : m_issues) count += issue.CountObjects();
    for (CChange& change : m_changes) count += change.CountObjects();
    return count;
}

namespace {

// Keeps a single reference when `owned` does not hold the object yet.
template <class T>
void KeepFirstOwner(std::unique_ptr<T>& pointer, std::unordered_set<const void*>& owned) {
    // A failed insert means another holder already owns the object. Releasing gives up the pointer
    // without deleting; letting both owners keep it would free the object twice.
    if (pointer && !owned.insert(pointer.get()).second) (void)pointer.release();
}

}  // namespace

// Needs the same set for each page in turn: the first one to name an object keeps it. Erasing a
// link from the list does not delete it, so a link listed twice in one page also keeps just its
// first entry.
void CPage::ReleaseShared(std::unordered_set<const void*>& owned) {
    CThreadLock guard(g_theWeb.GetMutex());
    std::erase_if(m_linksOut, [&owned](CLink* link) { return !owned.insert(link).second; });
    KeepFirstOwner(m_treeNode, owned);
    KeepFirstOwner(m_ownLink, owned);
    KeepFirstOwner(m_baseLink, owned);
}

// Records objects that no outgoing list or owning pointer accounts for: incoming links without a
// source page, and the location data of issues.
void CPage::AddHeldObjects(std::unordered_set<const void*>& owned) const {
    CThreadLock guard(g_theWeb.GetMutex());
    for (const CLink* link : m_linksIn)
        if (link && !link->m_fromPage) owned.insert(link);
    for (const CIssue& issue : m_issues)
        if (issue.GetLocationData()) owned.insert(issue.GetLocationData());
}

// Compares addresses and never follows them, so it also works when the objects in the set are
// already gone.
void CPage::ForgetObjects(const std::unordered_set<const void*>& freed) {
    CThreadLock guard(g_theWeb.GetMutex());
    std::erase_if(m_linksIn, [&freed](CLink* link) { return freed.count(link) != 0; });
    for (CIssue& issue : m_issues)
        if (freed.count(issue.GetReferrer())) issue.SetReferrer(nullptr);
}

// Reads each link's source page, so the links must still be alive. The first page to list an
// orphan keeps it; later entries become null and keep their place in the list.
void CPage::ReleaseSharedOrphans(std::unordered_set<const void*>& owned) {
    CThreadLock guard(g_theWeb.GetMutex());
    for (CLink*& link : m_linksIn) {
        if (link && !link->m_fromPage && !owned.insert(link).second) link = nullptr;
    }
}

// Goes through both link lists and the owning pointers, then lets each issue do the same for its
// own. The site is left alone, as the page only refers to it.
void CPage::ReleaseCreated(const CObjIStream& stream) {
    CThreadLock guard(g_theWeb.GetMutex());
    ReleaseIfCreated(stream, m_linksOut);
    ReleaseIfCreated(stream, m_linksIn);
    ReleaseIfCreated(stream, m_treeNode);
    ReleaseIfCreated(stream, m_ownLink);
    ReleaseIfCreated(stream, m_baseLink);
    for (CIssue& issue : m_issues) issue.ReleaseCreated(stream);
}
