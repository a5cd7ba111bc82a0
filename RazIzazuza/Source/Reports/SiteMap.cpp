/*
 * Turns the crawled site into a saved map: picks a map class for a style, lays the map out, and
 * writes the archive document and its resource folder. Generate names the output in the temporary
 * folder and runs Save, directly or through CMapSaveThread. Save writes the archive under a
 * temporary name, sets the paths, places the resources and renames the archive last. Sub maps
 * point to their parent and use the root map's page setup, counter and start page name. The
 * current map and the list of temporary files are process-wide and released by
 * CMapIconList::CleanUp.
 */
#include "Reports/SiteMap.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <mutex>
#include <vector>

#include "Crawl/CrawlArchive.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/FileModes.h"
#include "Foundation/FileUtil.h"
#include "Foundation/HostInterface.h"
#include "Foundation/NetUtil.h"
#include "Foundation/ObjStream.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"
#include "Linux/WinCompat.h"
#include "Linux/WinFiles.h"
#include "Prefs/Prefs.h"
#include "Reports/BlockedMap.h"
#include "Reports/DrawingContext.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/PageSetup.h"
#include "Reports/SimErrMap.h"
#include "Reports/SimMap.h"

namespace {

constexpr char kSiteMapSource[] = "SiteMap.cpp";
constexpr std::int32_t kResultsFileType = MakeClassId("RIRU");
constexpr std::int32_t kResultsCreator = MakeClassId("Site");
constexpr std::size_t kMaxPath = 1025;

// Owns the map it points to. It is swapped with exchange, so two callers can't both take the same
// old map and delete it twice.
std::atomic<CSiteMap*> g_currentMap{nullptr};
// Counts generated maps in this process.
long g_mapCounter = 0;
// Guards g_tempFiles, which RegisterTempFile fills and CleanUp empties.
std::mutex g_tempFilesLock;
// Each file with the map extension in force when it was registered.
std::vector<std::pair<WideString, WideString>> g_tempFiles;

// Runs the exit clean-up once more when the process ends.
struct CMapIconListAtExit {
    // The object is declared after the map pointer, the lock and the list, so it is destroyed
    // before them and CleanUp can still use all three.
    ~CMapIconListAtExit() { CMapIconList::CleanUp(); }
} s_mapIconListAtExit;

// Widened to 64 bits before the multiplication, since current * 100 would overflow 32 bits above
// 42,949,672. 50 of 200 reports 25; a total of 0 reports nothing.
void ArchiveProgress(unsigned current, unsigned total) {
    if (total != 0) HostSetSubProgress(static_cast<long>(static_cast<std::uint64_t>(current) * 100 / total));
}

CSite* CurrentSite() { return g_theWeb.GetStartSite(); }

CPage* CurrentStartPage() {
    CSite* site = CurrentSite();
    return site ? site->GetStartPage() : nullptr;
}

WideString TempBaseFolder() { return CPrefs::Global().m_tmpDir; }

WideString MapExtension() {
    const WideString& extension = CPrefs::Global().m_htmlExtension.m_value;
    return extension.empty() ? WideString(L".htm") : extension;
}

// The buffer has room for the whole path plus the whole new extension, so the result fits even
// when the path had no extension to replace.
WideString ReplaceExtension(const WideString& path, const WideString& extension) {
    std::vector<wchar_t> buffer(path.size() + extension.size() + 8, L'\0');
    ReplaceFileExtension(path.c_str(), extension.c_str(), buffer.data(), buffer.size());
    return WideString(buffer.data());
}

WideString BaseNameOf(const WideString& path) {
    std::vector<wchar_t> buffer(path.size() + 2, L'\0');
    PathGetBaseName(path.c_str(), buffer.data(), buffer.size());
    return WideString(buffer.data());
}

// Tries every start position and compares lower-cased characters. An empty part is found in any
// text, a longer part in none.
bool ContainsNoCase(const WideString& text, const WideString& part) {
    if (part.empty()) return true;
    if (text.size() < part.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && std::towlower(static_cast<wint_t>(text[at + i])) ==
                                      std::towlower(static_cast<wint_t>(part[i]))) {
            ++i;
        }
        if (i == part.size()) return true;
    }
    return false;
}

// With equal lengths the search has only position 0 to try, so containing means being equal.
bool EqualsNoCase(const WideString& a, const WideString& b) {
    return a.size() == b.size() && ContainsNoCase(a, b);
}

// Decides in GetPageLabel whether a title stands alone: 200 or 302 passes, 404 does not and gets
// the URL added.
bool IsGoodStatus(int status) { return (status >= 200 && status <= 399) || (status >= 1000 && status <= 1004); }

// Falls back to the link's raw text when the URL can't be parsed; a page without its own link
// gives an empty string.
NarrowString SerializeUrl(const CPage* page, int flags) {
    const CLink* link = page ? page->GetOwnLink() : nullptr;
    if (!link) return {};
    CUrlParser url(link->GetUrlText());
    if (!url.IsUsable()) return link->GetUrlText();
    return UtfAsString(CUrlParser::Serialize(url, flags));
}

// GetThumbnailPath looks in the temporary folder while this flag is set, so it must be cleared
// only after the thumbnails have been moved.
void ClearTempFlags() {
    g_theWeb.ForEachPage([](CPage* page) { page->SetFlags(CPage::kFlagTempResources, false); });
}

// A code of 0 becomes EIO, so the error never reports success as its cause. Thrown as a pointer,
// like the other errors here.
void ThrowCopyError(int code, const WideString& destination) {
    throw new CWriteError(destination.c_str(), code != 0 ? code : EIO, kSiteMapSource, __LINE__);
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------

CSiteMap::CSiteMap(CMapStyle* style) : m_style(style), m_rootPage(CurrentStartPage()) {}

// Each map owns its style, but the page setup belongs to the root map; sub maps only borrow the
// pointer, so they must not delete it.
CSiteMap::~CSiteMap() {
    delete m_style;
    if (!m_parent) delete m_pageSetup;
}

// Takes ownership of the new style. Without the comparison, setting the present style again would
// delete it and keep a dangling pointer.
void CSiteMap::SetStyle(CMapStyle* style) {
    if (style == m_style) return;
    delete m_style;
    m_style = style;
}

// ---- Archive --------------------------------------------------------------------------

void CSiteMap::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CSiteMap::Read\n");
    // The reads must follow the order in Write: web, two bytes, style, page setup. A change on one
    // side needs the same change on the other.
    const std::int16_t version = stream.GetVersion(this);
    ReadObjectInto(stream, g_theWeb);
    char byte = 0;
    stream.ReadByte(byte);
    m_flagByte = static_cast<std::int8_t>(byte);
    stream.ReadByte(byte);
    m_clipped = static_cast<std::int8_t>(byte);
    SetStyle(ReadObjectRef<CMapStyle>(stream));
    // Archives before version 3 hold no page setup, so the map keeps the one it has.
    if (version >= 3) {
        CPageSetup* setup = ReadObjectRef<CPageSetup>(stream);
        if (setup != m_pageSetup) {
            // Same ownership rule as in the destructor: a sub map's setup is the root's and stays
            // alive.
            if (!m_parent) delete m_pageSetup;
            m_pageSetup = setup;
        }
    }
    // Reading the web can change the start page, so the pointer taken at construction is fetched
    // again.
    m_rootPage = CurrentStartPage();
}

void CSiteMap::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CSiteMap::Write\n");
    stream.WriteObject(&g_theWeb);
    stream.WriteByte(static_cast<unsigned char>(m_flagByte));
    stream.WriteByte(static_cast<unsigned char>(m_clipped));
    stream.WriteObject(m_style);
    // GetPageSetup creates a setup when there is none, so this slot is always filled, while the
    // style before it may be null.
    stream.WriteObject(GetPageSetup());
}

// A missing page setup or style counts as valid; only one that exists can fail the check.
bool CSiteMap::IsValid() {
    return g_theWeb.IsValid() && (!m_pageSetup || m_pageSetup->IsValid()) && (!m_style || m_style->IsValid());
}

// Gives WriteArchive the total for its progress display, so it counts what Write stores: the web,
// this map (the 1), the page setup and the style if there is one.
long CSiteMap::CountObjects() {
    return g_theWeb.CountObjects() + 1 + GetPageSetup()->CountObjects() + (m_style ? m_style->CountObjects() : 0);
}

// ---- Lifecycle ------------------------------------------------------------------------

CSiteMap* CSiteMap::NewForStyle(CMapStyle* style) {
    // Takes ownership at once, so the style is freed if the throw at the end is reached; each
    // successful branch releases it to the new map.
    std::unique_ptr<CMapStyle> owned(style);
    CSite* site = CurrentSite();
    // A blocked site is tested first and wins over the kind of the style, even when the style is
    // missing.
    if (site && site->IsBlocked()) return new CBlockedMap(owned.release());
    if (owned && owned->GetMapKind() == -1) return new CErrMap(owned.release());
    if (owned && owned->GetMapKind() == 6) return new CSimMap(owned.release());
    if (owned && owned->GetMapKind() == -2) return new CSimErrMap(owned.release());
    // The other map classes are not part of this engine yet: the caller gets a
    // message naming the style instead of an out-of-memory report.
    NarrowString message = "No map can be made for ";
    if (owned) {
        message += "the map style \"" + WideToUtf8(owned->GetStyleName()) + "\" (kind " +
                   std::to_string(owned->GetMapKind()) + ").";
    } else {
        message += "a missing map style.";
    }
    throw new CMsgError(message.c_str(), kArchiveInternalError, kSiteMapSource, __LINE__);
}

// Deletes the map that was current unless it is the same one, so setting the current map again
// leaves it alive. Null just drops the present map.
CSiteMap* CSiteMap::SetCurrentMap(CSiteMap* map) {
    CSiteMap* previous = g_currentMap.exchange(map);
    if (previous && previous != map) delete previous;
    return previous;
}

CSiteMap* CSiteMap::GetCurrentMap() { return g_currentMap.load(); }

void CSiteMap::Generate(CSiteMap* map, long flags, bool threaded) {
    if (!map) return;
    const WideString base = TempBaseFolder();
    CreateDirectory((base + L"Quorvane").c_str());
    // Each call gets its own number and so its own file names: Map1, Map2 and so on.
    const long n = ++g_mapCounter;
    map->m_documentPath = base + L"Quorvane/Map" + std::to_wstring(n) + CPrefs::Global().m_docExtension;
    map->m_startPagePath = ReplaceExtension(map->m_documentPath, MapExtension());
    CPageSetup* setup = map->GetPageSetup();
    // Reset first, because GrowRect only enlarges and the rectangle would otherwise keep the
    // extent of an earlier layout. The bounds are taken over only when Layout returns 1.
    setup->ResetRect();
    if (map->Layout() == 1) {
        std::int64_t width = 0;
        std::int64_t height = 0;
        map->GetLayoutBounds(width, height);
        setup->GrowRect(width, height);
    }
    long saveFlags = 0x17F;
    // Drops just bit 0x8 from the flags, and only when the caller passes 0x800000 and the web has
    // more than 100 pages; exactly 100 keeps 0x17F.
    if ((flags & 0x800000) && g_theWeb.GetPageCount(-1) > 100) saveFlags = 0x177;
    // A copy, because Save takes its target by reference and SetPaths assigns m_documentPath
    // during the call; passing the member itself would change the target midway.
    const WideString target = map->m_documentPath;
    if (threaded) {
        CMapSaveThread worker(map, target, saveFlags, 0);
        worker.RunThread();
    } else {
        map->Save(target, saveFlags, 0);
    }
    Show(map, 0x200);
}

// 0x7F is Generate's value without bit 0x100, which matters to the resource test in Save: 0x7F &
// 0x120 gives 0x20, while 0x17F & 0x120 gives 0x120.
void CSiteMap::SaveTo(CSiteMap* map, const WideString& path) {
    CMapSaveThread worker(map, path, 0x7F, 0);
    worker.RunThread();
}

bool CSiteMap::Show(CSiteMap* map, long) {
    if (!map || map->m_startPagePath.empty()) return false;
    // Only the desktop program displays the page; the engine checks the link.
    return CUrlParser::FromLocalPath(map->m_startPagePath).IsUsable();
}

// Keeps a thrown CError pointer in m_pendingError instead of letting it leave the method. The
// error object is not deleted here.
void CMapSaveThread::Run() {
    try {
        m_map->Save(m_path, m_flags, m_depth);
    } catch (CError* error) {
        m_pendingError.store(error);
    }
}

// ---- Saving ---------------------------------------------------------------------------

void CSiteMap::WriteArchive(const WideString& target, long flags, WideString& tempPath) {
    // Leaves tempPath empty whenever no usable archive exists, and Save relies on that to skip the
    // rename. The temporary file is made in the target's own folder, so the later rename stays
    // within one folder.
    const long count = CountObjects();
    WideString folder = DirectoryOf(target);
    if (folder.size() > kMaxPath) folder.resize(kMaxPath);
    if (folder.empty()) folder = L"./";
    // GetTempFileName wants room for 512 characters at least.
    std::vector<wchar_t> buffer(std::max<std::size_t>(512, folder.size() + 64), L'\0');
    if (GetTempFileName(folder.c_str(), L"SIT", 0, buffer.data()) == 0) {
        // Saved before anything else runs, since later calls may overwrite errno.
        const int code = errno;
        // A temporary save goes on without an archive; any other save reports the failure by
        // throwing.
        if (flags & kMapSaveTemporary) {
            g_theLog.Log(kLogError, "CSiteMap::Save failed errCode=%ld\n", static_cast<long>(code));
            return;
        }
        throw new CWriteError(target.c_str(), code != 0 ? code : EIO, kSiteMapSource, __LINE__);
    }
    tempPath = buffer.data();
    CObjOStream stream(kResultsFileType, kResultsCreator);
    try {
        stream.Open(tempPath.c_str(), count, &ArchiveProgress);
        HostSetProgressRange(0, 30);
        stream.WriteObject(this);
        stream.Close();
        return;
    } catch (long code) {
        // The stream is discarded before the file is deleted, so nothing more is written to it.
        stream.Discard();
        g_theLog.Log(kLogError, "CSiteMap::Save failed errCode=%ld\n", code);
        if (!DeleteFile(tempPath.c_str())) {
            g_theLog.Log(kLogError, "CSiteMap::Save failed to remove temp file GetLastError=%ld\n",
                         static_cast<long>(GetLastError()));
        }
        // Cleared so that Save neither renames nor deletes a file that was already dealt with
        // here.
        tempPath.clear();
        if (flags & kMapSaveTemporary) return;
        throw new CWriteError(target.c_str(), code, kSiteMapSource, __LINE__);
    } catch (...) {
        stream.Discard();
        DeleteFile(tempPath.c_str());
        tempPath.clear();
        if (flags & kMapSaveTemporary) return;
        throw;
    }
}

// The target is replaced only by the rename at the end. If setting the paths or saving the
// resources throws, the temporary archive is deleted and an earlier document at the target stays
// as it was.
void CSiteMap::Save(const WideString& target, long flags, long) {
    WideString tempPath;
    if (flags & kMapSaveArchive) WriteArchive(target, flags, tempPath);
    try {
        SetPaths(target, (flags & kMapSaveFolderMode) != 0);
        // True only when the resource bit is set and the other bit of 0x120 is not.
        if ((flags & 0x120) == kMapSaveResources) SaveResources(target, flags);
    } catch (...) {
        if (!tempPath.empty()) DeleteFile(tempPath.c_str());
        throw;
    }
    // The temporary name was made private; the document is the user's file.
    if (!tempPath.empty()) chmod(ToNativePath(tempPath).c_str(), UserFileMode(false));
    if (!tempPath.empty() && !CNetUtil::RenameTempFile(tempPath.c_str(), target.c_str())) {
        // Read before DeleteFile, which can change the last error.
        const int code = GetLastError();
        DeleteFile(tempPath.c_str());
        if (!(flags & kMapSaveTemporary)) {
            throw new CWriteError(target.c_str(), code != 0 ? code : EIO, kSiteMapSource, __LINE__);
        }
    }
}

// The archive and the start page share the target's base name. In folder mode the page goes into a
// folder of that name instead, which is created here because the page can't be written without it.
void CSiteMap::SetPaths(const WideString& target, bool folderMode) {
    m_documentPath = ReplaceExtension(target, CPrefs::Global().m_docExtension);
    if (folderMode) {
        const WideString folder = GetMapFolder(target, true);
        CreateDirectory(folder.c_str());
        m_startPagePath = folder + L"/map.htm";
    } else {
        m_startPagePath = ReplaceExtension(target, MapExtension());
    }
}

WideString GetMapFolder(const WideString& target, bool folderMode) {
    WideString folder = DirectoryOf(target);
    if (folderMode) {
        WideString name = BaseNameOf(target);
        for (wchar_t& c : name) {
            // In a URL # starts a fragment and % an escape, so links into a folder with these
            // characters would break. "Plan#2" becomes "Plan_2".
            if (c == L'#' || c == L'%') c = L'_';
        }
        return folder + name;
    }
    while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
    return folder.empty() ? WideString(L".") : folder;
}

// Places the resources in "res" beside the map or inside its folder. Copy mode leaves the sources
// and m_resourceDir untouched; otherwise the thumbnails are moved and the map adopts the new
// folder.
void CSiteMap::SaveResources(const WideString& target, long flags) {
    const WideString destination = GetMapFolder(target, (flags & kMapSaveFolderMode) != 0) + L"/res/";
    const WideString thumbnails = CPrefs::Global().m_tmpResourceDir;
    if (flags & kMapSaveCopyResources) {
        if (!m_resourceDir.empty()) {
            if (int code = CopyFiles(m_resourceDir.c_str(), destination.c_str()); code != 0) {
                ThrowCopyError(errno, destination);
            }
        }
        if (int code = CopyFiles(thumbnails.c_str(), destination.c_str()); code != 0) ThrowCopyError(errno, destination);
        ApplyUserModes(ToNativePath(destination).c_str());
        return;
    }
    // A sub map moves nothing and takes over the root map's folder, which holds the files for the
    // whole tree of maps.
    if (m_parent) {
        m_resourceDir = GetRootMap()->m_resourceDir;
        return;
    }
    bool keep = false;
    // Three cases: no folder yet needs only the new thumbnails; a different folder has its old
    // files copied first; the same folder gets the new thumbnails alone and keeps its present
    // spelling, which may differ in case.
    if (m_resourceDir.empty()) {
        if (MoveFiles(thumbnails.c_str(), destination.c_str()) != 0) ThrowCopyError(errno, destination);
    } else if (!EqualsNoCase(m_resourceDir, destination)) {
        if (CopyFiles(m_resourceDir.c_str(), destination.c_str()) != 0) ThrowCopyError(errno, destination);
        if (MoveFiles(thumbnails.c_str(), destination.c_str()) != 0) ThrowCopyError(errno, destination);
    } else {
        if (MoveFiles(thumbnails.c_str(), destination.c_str()) != 0) ThrowCopyError(errno, destination);
        keep = true;
    }
    // Reached only after every move has succeeded, so no page is pointed at the new folder before
    // its thumbnail is there.
    ClearTempFlags();
    if (!keep) m_resourceDir = destination;
    // The copies kept the private temporary folder's mode.
    ApplyUserModes(ToNativePath(destination).c_str());
}

WideString CSiteMap::GetPreviewPath() {
    // Save redirects m_startPagePath to the preview through SetPaths, so the map's own value is
    // put aside and restored afterwards.
    const WideString remembered = m_startPagePath;
    const WideString base = TempBaseFolder();
    CreateDirectory((base + L"Quorvane").c_str());
    Save(base + L"Quorvane/TmpPreview" + MapExtension(), 0x301, 0);
    const WideString preview = m_startPagePath;
    m_startPagePath = remembered;
    return preview;
}

// ---- Accessors ------------------------------------------------------------------------

CPageSetup* CSiteMap::GetPageSetup() {
    // Created once on the root map and then cached here, so all maps of a tree share one setup. A
    // sub map needs m_parent set before the first call, or it would make its own.
    if (!m_pageSetup) {
        CSiteMap* root = GetRootMap();
        if (!root->m_pageSetup) root->m_pageSetup = new CPageSetup();
        m_pageSetup = root->m_pageSetup;
    }
    return m_pageSetup;
}

WideString CSiteMap::GetResourceDir(const CSiteMap* map) { return map ? map->m_resourceDir : WideString(); }

void CSiteMap::SetResourceDir(CSiteMap* map, const WideString& folder) {
    if (map) map->m_resourceDir = folder;
}

CSiteMap* CSiteMap::GetRootMap() {
    CSiteMap* map = this;
    while (map->m_parent) map = map->m_parent;
    return map;
}

// The counter lives on the root, so nested sub maps never get the same index and their file names
// don't collide.
std::int64_t CSiteMap::NextSubMapIndex() { return ++GetRootMap()->m_subMapCounter; }

// The temporary flag is tested first, since such a thumbnail has not reached the resource folder
// yet. After that, bit 0x100 selects the full path and its absence the relative one.
NarrowString CSiteMap::GetThumbnailPath(const CPage* page, long flags) const {
    if (!page) return {};
    const bool statusIcons = m_style && m_style->m_showErrors.m_value != 0;
    const NarrowString name = page->GetImageFileName(statusIcons);
    if (page->TestFlags(CPage::kFlagTempResources)) return WideToUtf8(CPrefs::Global().m_tmpResourceDir) + name;
    if (flags & 0x100) return WideToUtf8(m_resourceDir) + name;
    return m_relativeResourceDir + "/" + name;
}

// Url style 1 gives the relative URL, any other the link's text as it stands. Without a style or
// an own link the result is empty.
NarrowString CSiteMap::GetPageUrl(const CPage* page) const {
    if (!page || !m_style || !page->GetOwnLink()) return {};
    if (m_style->m_urlStyle.m_value == 1) return UtfAsString(page->GetRelativeUrl());
    return page->GetOwnLink()->GetUrlText();
}

NarrowString CSiteMap::GetPageFullTitle(const CPage* page) {
    return page ? NarrowString(page->GetTitle().c_str()) : NarrowString();
}

NarrowString CSiteMap::GetPageLabel(const CPage* page) const {
    if (!page) return {};
    const std::int64_t style = m_style ? m_style->m_titleStyle.m_value : 0;
    const NarrowString shortUrl = SerializeUrl(page, CUrlParser::UrlSerializeDecoded);
    switch (style) {
        case 0:
        case 1: {
            NarrowString label = style == 0 ? page->GetShortTitle().c_str() : page->GetTitle().c_str();
            // The URL is added to the title of a page with a bad status, so a 404 page titled "Not
            // found" can still be told from others.
            if (!IsGoodStatus(page->GetStatus())) label += " " + shortUrl;
            return label;
        }
        case 2: return shortUrl;
        case 4: return SerializeUrl(page, CUrlParser::UrlSerializeDecoded | CUrlParser::UrlSerializeScheme);
        default: {
            NarrowString label = page->GetShortTitle().c_str();
            // The URL is added only if neither text contains the other: title "news" with a URL
            // ending in "/news" stays "news". An empty title stays empty.
            if (!label.empty() && shortUrl.find(label) == NarrowString::npos &&
                label.find(shortUrl) == NarrowString::npos) {
                label += " " + shortUrl;
            }
            return label;
        }
    }
}

// Builds on the root map's start page even when called on a sub map. With "Site.htm" and the
// extension ".htm", index 3 gives "Site3.htm"; index -1 adds no number and names the root map's
// page.
NarrowString CSiteMap::GetSubMapPath(std::int64_t index, bool withFolder) {
    CSiteMap* root = GetRootMap();
    NarrowString name = "map";
    NarrowString folder;
    if (!root->m_startPagePath.empty()) {
        name = WideToUtf8(BaseNameOf(root->m_startPagePath));
        folder = WideToUtf8(DirectoryOf(root->m_startPagePath));
    }
    if (index != -1) name += std::to_string(index);
    name += WideToUtf8(MapExtension());
    return withFolder ? folder + name : name;
}

bool CSiteMap::SaveSubMap(std::int64_t index, CPage* page, long flags, long depth) {
    // Returns false without writing anything when sub maps are off or the depth limit is reached,
    // which also ends the recursion through Save.
    if (m_subMapMode == 1 || depth >= m_maxDepth) return false;
    const NarrowString path = GetSubMapPath(index, true);
    HostShowStatusById(50063, FileNameOf(Utf8ToWide(path)).c_str());
    // The style is cloned because every map deletes its own; the sub map itself is freed on return
    // or on a throw.
    std::unique_ptr<CSiteMap> sub(NewForStyle(m_style ? m_style->Clone() : nullptr));
    // These fields must be set before Create: the constructor chose the site's start page, and
    // GetRootMap needs the parent.
    sub->m_rootPage = page;
    sub->m_parent = this;
    // Mode 1 makes the first test above fail in the sub map, so a temporary save goes only one
    // level down.
    sub->m_subMapMode = (flags & kMapSaveTemporary) ? 1 : m_subMapMode;
    sub->Create();
    // Clears bits 0x8, 0x10 and 0x20: 0x7F becomes 0x47. With 0x20 gone, the masked resource test
    // in Save sees at most 0x100.
    sub->Save(Utf8ToWide(path), flags & ~0x38L, depth + 1);
    return true;
}

void CSiteMap::WritePageLink(CDrawingContext* context, CPage* page) {
    if (!context || !page) return;
    const NarrowString url = GetPageUrl(page);
    const NarrowString label = GetPageLabel(page);
    NarrowString href = url;
    // Only non-vector output gets the URL escaped for HTML; a vector context receives it
    // unchanged.
    if (!context->IsVector()) {
        const CLink* link = page->GetOwnLink();
        href = UtfAsString(UrlToHtml(url.c_str(), link ? link->GetScheme() : 0));
    }
    context->BeginLink(href.c_str(), label.c_str(), {{L"target", "_top"}});
}

void CSiteMap::WriteSubMapLink(CDrawingContext* context, std::int64_t index, bool saved) {
    if (!context) return;
    const NarrowString label = "Link to sub map " + std::to_string(index);
    const NarrowString href =
        saved ? GetSubMapPath(index, false)
              : "javascript:alert(\"To improve editing performance this link is disabled until the Save button is used.\")";
    context->BeginLink(href.c_str(), label.c_str(), {});
}

// Draws nothing when the style turns notes off or the page has none. Otherwise it measures the
// text first, as the box is sized from the text and not from the given rectangle.
void CSiteMap::DrawNote(CDrawingContext* context, const CPage* page, const CMapStyle* style, const EngineRect& rect,
                        int align) {
    if (!context || !page || !style || style->m_noteStyle.m_value == 0 || page->GetNotes().empty()) return;
    const char* note = reinterpret_cast<const char*>(page->GetNotes().c_str());
    EngineRect text = rect;
    context->MeasureText(note, &text, true);
    const std::int64_t measured = text.right - text.left;
    if (align == 2) {
        // Shifts the text to the right edge: with a right edge of 100 and text spanning 0 to 40,
        // it moves by 60 to 60 to 100.
        OffsetRect(&text, rect.right - text.right, 0);
    } else if (align == 1) {
        text.left = rect.left + (rect.right - rect.left - measured) / 2;
    }
    EngineRect box = text;
    InflateRect(&box, 2, 2);
    context->SetBrush(0x80FFFF);
    context->SetPen(1, 1, 0x808080);
    context->Rectangle(&box);
    context->DrawText(note, &text, align | 0x10);
    // Must come last: once the box is cut out of the clip region, later drawing can't cover the
    // note, but neither could the note itself be drawn.
    context->ExcludeClipRect(&box);
}

WideString GetMapExtension() { return MapExtension(); }

WideString ReplacePathExtension(const WideString& path, const WideString& extension) {
    return ReplaceExtension(path, extension);
}

// Callers handle the empty result themselves: WriteArchive uses "./" and GetMapFolder ".".
WideString DirectoryOf(const WideString& path) {
    std::vector<wchar_t> buffer(path.size() + 2, L'\0');
    PathGetDirectory(path.c_str(), buffer.data(), buffer.size());
    WideString folder(buffer.data());
    // A name without a folder lies in the working folder.
    if (folder == path) folder.clear();
    return folder;
}

WideString FileNameOf(const WideString& path) {
    std::vector<wchar_t> buffer(path.size() + 2, L'\0');
    PathGetFileName(path.c_str(), buffer.data(), buffer.size());
    return WideString(buffer.data());
}

// ---- Temporary files ------------------------------------------------------------------

void RegisterTempFile(const WideString& path) {
    // Files under the temporary base folder are not listed, so CleanUp does not delete them one by
    // one.
    if (ContainsNoCase(path, TempBaseFolder())) return;
    std::lock_guard<std::mutex> guard(g_tempFilesLock);
    g_tempFiles.emplace_back(path, MapExtension());
}

void ClearTempThumbnails() {
    const WideString& folder = CPrefs::Global().m_tmpResourceDir;
    if (!folder.empty()) EmptyFolder(folder.c_str());
}

void CMapIconList::CleanUp() {
    // Exchanging in null makes a second run harmless, which matters because the exit object calls
    // this again.
    delete g_currentMap.exchange(nullptr);
    std::vector<std::pair<WideString, WideString>> files;
    {
        std::lock_guard<std::mutex> guard(g_tempFilesLock);
        // Swapping empties the shared list under the lock, so the slow deletions below run without
        // holding it and no entry is handled twice.
        files.swap(g_tempFiles);
    }
    for (const auto& [file, mapExtension] : files) {
        DeleteFile(file.c_str());
        // Removes the companions that share the base name, using the map extension stored at
        // registration because the preference may have changed since. For "a.x" with ".htm" that
        // is a.x, a.htm, a.map, a.gif and so on; the results are ignored, as not every companion
        // need exist.
        for (const WideString& extension : {mapExtension, WideString(L".map"), WideString(L".gif"),
                                            WideString(L".png"), WideString(L".jpg"), WideString(L".bmp")}) {
            DeleteFile(ReplaceExtension(file, extension).c_str());
        }
    }
}
