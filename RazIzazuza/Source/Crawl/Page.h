// One crawled address of the web: the page or resource one URL names, with the
// links that lead to it and those found in it, its headers and status, issues,
// titles, content hashes and the bookkeeping of its download. Its site owns it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "Crawl/Issue.h"
#include "Crawl/PageChange.h"
#include "Crawl/PageHeaders.h"
#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Foundation/PooledStringMap.h"
#include "Foundation/StringPool.h"

class CBenchmark;
class CLink;
class CObjIStream;
class CSite;
class CSiteMap;
class CTreePageStruct;
class CValidator;

// One frame of an image: its modal colour and how many pixels have it.
struct CImageFrame {
    std::int32_t m_total = 0;   // the pixel count percentages refer to
    std::int32_t m_pixels = 0;  // pixels of the modal colour
    std::uint32_t m_color = 0;  // 0xFFBBGGRR; 0 when the frame has no colour
};

// Image properties the image validator fills; all zero when made.
struct CPageImageInfo {
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_bitDepth = 0;
    std::int32_t m_loopCount = 0;  // 0 not looping, -1 forever
    std::int32_t m_duration = 0;   // ms of one pass
    bool m_transparent = false;
    bool m_animated = false;
    std::vector<CImageFrame> m_frames;
};

// Called with (index, count) while a collection is read.
using ReadCollProgress = std::function<void(long index, long count)>;

class CPage : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("Page");
    static constexpr std::int16_t kVersion = 16;

    // Page flags. Read and written only through TestFlags and SetFlags.
    enum : std::uint16_t {
        kFlagTaken = 0x0001,            // taken for visiting
        kFlagFollowLinks = 0x0002,      // the page's links are followed
        kFlagVisible = 0x0004,          // counts in maps, tree, titles, statistics
        kFlagRecheck = 0x0008,          // recheck requested
        kFlagTreeParent = 0x0010,       // may act as a parent in the site tree
        kFlagXml = 0x0020,              // XML markup
        kFlagRecollect = 0x0040,        // waits for a second visit
        kFlagThumbnail = 0x0080,        // a thumbnail was captured
        kFlagRedirectAlias = 0x0100,
        kFlagHidden = 0x0200,           // not visible even with kFlagVisible
        kFlagExpanded = 0x0400,         // expanded in the desktop site tree
        kFlagStaleViewSource = 0x0800,
        kFlagTempResources = 0x1000,    // thumbnail and view source in this process's folder
        kFlagViewSource = 0x2000,       // a view-source file was written
        kFlagsNew = 0x1416,
    };

    // Download states.
    enum : std::uint8_t {
        kDownloadNone = 0,
        kDownloadInProgress = 1,
        kDownloadDone = 2,
    };

    // Thumbnail handles besides an image in memory.
    static constexpr std::int64_t kNoThumbnail = 0;
    static constexpr std::int64_t kThumbnailOnDisk = -1;

    // Longest link element (in characters) the cache keeps.
    static constexpr std::size_t kMaxLinkElementLength = 2047;

    // An empty page for the archive reader.
    CPage();
    // The page for a link: its own link is a copy of the link (kind 2, 3, 10,
    // 11, 12, 13, 16 and 17 kept, 9 otherwise) whose target is this page, its
    // base link a copy of kind 5; the depth is the link's, plus one unless the
    // link is a frame. A user-created link (kind 8) gives status 1003.
    CPage(CSite* site, const CLink& link);
    // Deletes the links out, the tree node, own and base link; releases an
    // in-memory thumbnail. Links in are not owned.
    ~CPage() override;
    CPage(const CPage&) = delete;
    CPage& operator=(const CPage&) = delete;

    // ---- Flags and download state (under the web mutex) --------------------------

    // True when any of the bits is set.
    bool TestFlags(std::uint16_t bits) const;
    void SetFlags(std::uint16_t bits, bool on);
    std::uint16_t GetFlags() const;
    std::uint8_t GetDownloadState() const;
    // State 0 also empties the local file name.
    void SetDownloadState(std::uint8_t state);
    // The same reads for a caller that holds the web mutex already, so a
    // walk over many pages locks once.
    bool TestFlagsHeld(std::uint16_t bits) const { return (m_flags & bits) != 0; }
    std::uint8_t GetDownloadStateHeld() const { return m_downloadState; }
    // The site whose count of pages waiting for a second visit includes this
    // page (its own site once the site listed it), or null.
    CSite* GetCountingSite() const { return m_countingSite; }
    void SetCountingSite(CSite* site) { m_countingSite = site; }

    // ---- Site, links and tree node -------------------------------------------------

    CSite* GetSite() const { return m_site; }
    // True when the page has no site or its site is the web's start site.
    bool IsOnStartSite() const;
    CLink* GetOwnLink() const { return m_ownLink.get(); }
    // The base against which the page's links are resolved.
    CLink* GetBaseLink() const { return m_baseLink.get(); }
    // Takes the link; the previous base link is deleted.
    void SetBaseLink(CLink* link);
    const std::vector<CLink*>& GetLinksIn() const { return m_linksIn; }
    // Records a link whose target is this page (not owned).
    void AddLinkIn(CLink* link);
    // Deletes every link in without a from page (links no page owns) and
    // leaves null in its place.
    void DeleteOrphanLinksIn();
    // Anchor names (normalised key, name as written) of the page check, and
    // how many links in that check annotated. A fragment link that arrives
    // later is checked against these after the crawl, without a second visit.
    using AnchorTable = std::map<WideString, WideString>;
    void KeepCheckedAnchors(const AnchorTable& anchors);
    const AnchorTable* GetCheckedAnchors() const { return m_checkedAnchors.get(); }
    std::size_t GetCheckedLinksInCount() const { return m_checkedLinksIn; }
    void NoteLateFragmentLink() { m_lateFragmentLinks = true; }
    bool HasLateFragmentLinks() const { return m_lateFragmentLinks; }
    void DropCheckedAnchors();
    const std::vector<CLink*>& GetLinksOut() const { return m_linksOut; }
    // Appends a link found in this page; the page owns it from now on.
    void AppendLinkOut(CLink* link);
    CTreePageStruct* GetTreeNode() const { return m_treeNode.get(); }
    // A null node changes nothing; otherwise the current node is deleted and
    // the page takes the given one.
    void SetTreeNode(CTreePageStruct* node);

    // ---- Record fields ---------------------------------------------------------------

    std::int32_t GetDepth() const { return m_depth; }
    void SetDepth(std::int32_t depth) { m_depth = depth; }
    std::int32_t GetPageId() const { return m_pageId; }
    void SetPageId(std::int32_t id) { m_pageId = id; }
    std::int32_t GetResourceNumber() const { return m_resourceNumber; }
    void SetResourceNumber(std::int32_t number) { m_resourceNumber = number; }

    // The texts only; changing a title through the title rules also keeps the
    // site's title index.
    const CPooledString& GetTitle() const { return m_title; }
    void SetTitleText(const char* text) { m_title.Assign(text); }
    const CPooledString& GetShortTitle() const { return m_shortTitle; }
    void SetShortTitleText(const char* text) { m_shortTitle.Assign(text); }
    // The document-type text the link extractor read; the HTML5 check reads
    // it to choose how to check the page. Not stored in documents.
    const CPooledString& GetDoctype() const { return m_doctype; }
    void SetDoctypeText(const char* text) { m_doctype.Assign(text); }
    const CPooledString& GetSummaryText() const { return m_summaryText; }
    void SetSummaryText(const char* text) { m_summaryText.Assign(text); }
    const CPooledString& GetExpectedMimeType() const { return m_expectedMimeType; }
    // Only while no type is expected yet.
    void SetExpectedMimeType(const char* type);
    // The expected type when set and free of "*", else the headers' type.
    const CPooledString& GetEffectiveMimeType() const;

    // Under the web mutex.
    CPageHeaders GetHeaders() const;
    // Every field of the given headers; a charset the page had is offered
    // again with its priority, so a stronger one stays.
    void SetHeaders(const CPageHeaders& headers);
    // Direct access for the thread that owns the page at the moment.
    CPageHeaders& Headers() { return m_headers; }
    const CPageHeaders& Headers() const { return m_headers; }
    int GetStatus() const { return m_headers.GetStatus(); }

    std::vector<CIssue>& GetIssues() { return m_issues; }
    // The view-source files no longer match the issue list (flag 0x800);
    // logged when the flag changes.
    void SetViewSourceDirty(bool dirty);
    const std::vector<CIssue>& GetIssues() const { return m_issues; }
    // Locations of all issues whose key carries `nibble` in the top four bits
    // of its upper half (0: source, 0x10000000: rendered DOM).
    long CountIssueLocations(std::uint32_t nibble) const;
    std::vector<CChange>& GetChanges() { return m_changes; }
    const std::vector<CChange>& GetChanges() const { return m_changes; }

    const CPooledStringMap& GetMeta() const { return m_meta; }
    void SetMeta(const char* name, const char* value);
    const UtfString& GetImportedData() const { return m_importedData; }
    void SetImportedData(const UtfString& xml) { m_importedData = xml; }
    const UtfString& GetNotes() const { return m_notes; }
    void SetNotes(const UtfString& notes) { m_notes = notes; }

    // Handle 0: none; -1: only its file; else an image in memory.
    std::int64_t GetThumbnailImage() const { return m_thumbnail; }
    void SetThumbnailImage(std::int64_t image);

    // Headers' last-modified time within the preferences' NewPageDays.
    bool IsNew() const;

    CBenchmark* GetBenchmark(bool create);
    CPageImageInfo* GetImageInfo(bool create);

    // ---- Hashes and duplicates ----------------------------------------------------------

    bool HasContentHash() const;
    std::vector<unsigned char> GetContentHash() const;
    std::vector<unsigned char> GetTextHash() const;
    // Makes `bytes` exactly 8 bytes long and stores the value little-endian,
    // under the web mutex.
    void SetContentHash(std::uint64_t value, std::vector<unsigned char>& bytes);
    void SetContentHash(std::uint64_t value);
    void SetTextHash(std::uint64_t value);
    // Additive djb2 over the local copy's signed bytes; 5381 (and a log line)
    // when the copy cannot be opened.
    void HashLocalFile();
    // Two failed pages, equal content hashes (none included), or equal
    // non-empty text hashes.
    bool IsDuplicateOf(const CPage& other) const;

    // ---- Addresses ----------------------------------------------------------------------

    // The URL of the page that holds the own link; null when none.
    const char* GetReferrerUrl() const;
    UtfString GetUrlWithoutFragment() const;
    // The URL relative to the folder of the site's start address; the whole
    // URL when it lies elsewhere.
    UtfString GetRelativeUrl() const;

    // ---- Caches and the local copy ----------------------------------------------------------

    const UtfString& GetLinkElement() const { return m_linkElement; }
    EngineTimestamp GetLinkElementTime() const { return m_linkElementTime; }
    // Kept only up to kMaxLinkElementLength characters; longer ones empty the cache.
    void SetLinkElement(const UtfString& xml, EngineTimestamp time);
    // Empties the cache when its time lies more than 60 seconds before now.
    void ExpireLinkElement(EngineTimestamp now);
    // The same under the web mutex the caller holds.
    void ExpireLinkElementHeld(EngineTimestamp now);
    WideString GetLocalFileName() const;
    void SetLocalFileName(const WideString& name);

    // ---- Sizes and the thumbnail count ---------------------------------------------------------

    long Sizeof() const;
    // Thumbnails held in memory over the whole web, counted again.
    static void RecountThumbnailImages();
    static long GetThumbnailImageCount();
    static void ResetThumbnailImageCount();

    // ---- Titles, redirects and outgoing links ----------------------------------------------

    // Trimmed; cut to 255 bytes of valid UTF-8; keeps the site's title index
    // and, when needed, the short title. Empty or unchanged text does nothing.
    void SetTitle(const char* text);
    // Cuts the text to at most `length` bytes.
    static void TruncateTitle(CPooledString& text, std::size_t length);
    // Derives the short title from the URL (off-site pages) or the title.
    void SetShortTitle();
    // The part of the title a long short title is made from.
    UtfString GetTitleBase() const;
    // Records a redirect (HTTP, meta refresh, or an accepted canonical link):
    // the page known for the target, or null when the page took the new
    // address. Targets IsRedirectTargetAllowed refuses are ignored (null).
    CPage* SetRedirectURL(const char* url, bool canonical);
    // Only a scheme the crawl fetches can take a page's place; file: and
    // upload: only as the start address allows (a site must not move a page
    // onto the local disk).
    static bool IsRedirectTargetAllowed(const CLink& target);
    // Hands every link in over to the target; the page's list is emptied.
    void MoveLinksIn(CPage* target);
    // The own link's URL holds "LogOff" or "Logout.aspx".
    bool IsLogoutUrl() const;
    // Filters the link and files it as a link out (the page owns it), asking
    // the web to admit its target; a refused link is deleted and `link` set
    // to null. limit 0 means depth 12. The page for the target, or null.
    CPage* AddLinkOut(CLink*& link, long limit);
    // Links out of that kind and locality (255: any locality).
    long CountMatchingLinksOut(int kind, int locality) const;
    // Smallest depth among the links in; 0 when there are none.
    long GetMinInLinkDepth() const;
    // Keep-pages mode only: drops the links out not found again in this visit.
    void RemoveStaleLinksOut();
    // Unlinks the link out from its target, the link hash and the tree; deletes it.
    void RemoveLinkOut(CLink* link);
    // Pairs links out of equal label text whose targets differ (0x10 -> 0x20).
    bool MarkSameTextLinks();
    // After the crawl: canonical checks and redirects, unvisited status, and
    // default texts for empty titles and status text.
    void FixupLinks();

    // ---- Persistence -------------------------------------------------------------------------

    // ---- Visit ----------------------------------------------------------------------

    // Fetches the page once through the browser control; the caller that
    // finds download state 0 fetches, a waiting caller polls until the
    // fetch ends, a non-waiting one leaves the state alone.
    void Download(bool wait);
    // The crawl thread's half of a visit: status, parse, check, clean-up.
    // Throws CError subclasses to end the visit early.
    void Collect(CValidator* validator);
    // Deletes the downloaded copy when it lies in the temporary folder; the
    // page then counts as not downloaded.
    void DeleteLocalCopy();
    // The page a redirect of this page to url would make this page an alias
    // of, when its download has ended or runs on another thread that does
    // not wait for this one; null otherwise. A page given back must be
    // passed to WaitForRedirectTarget.
    CPage* GetAnsweredRedirectTarget(const char* url);
    // Waits until the fetch of target has ended.
    void WaitForRedirectTarget(CPage* target);

private:
    // After a fetch that made this page an alias: the page it now stands for
    // takes the copy when nobody has fetched it yet.
    void HandOverRedirectCopy(const CPageHeaders& headers);

public:
    // Applies a status code with its texts (1002 only on the start site in
    // crawl kind 4, over 200).
    void SetStatus(int code);
    void Check(CValidator* validator);
    void RunParseThread(CValidator* validator);
    bool GetCheckScriptedChanges(CValidator* validator);
    // The link extractor over the local copy at path: base, canonical,
    // refresh and parameter links, meta directives, charset, title, anchors.
    // A fixed location (not 0) is given to every link made.
    void ParseFile(const wchar_t* path, CValidator* check, std::int32_t fixedLine = 0,
                   std::int32_t fixedColumn = 0);
    // Where the view-source file of view 1 (".view.htm") or 2 (".dom.htm")
    // lies: the process's temporary resource folder while the page's
    // resources are kept there or no map is given, else the map's.
    WideString GetViewSourceFileNames(const CSiteMap* map, int view) const;
    // Writes the view-source file of the given view, unless replace is false
    // and a current one exists; answers its path, empty when it could not be
    // put in place.
    WideString SaveViewSource(CValidator* validator, int view, bool replace);
    // The downloaded file is still on disk.
    bool HasLocalCopy() const;
    // The page's image file name: a document icon for its MIME type, the
    // thumbnail ("<id>.png" once captured, else "<id>.gif"), or its status
    // icon when the status is not good and status icons are wanted.
    NarrowString GetImageFileName(bool statusIcons) const;
    // folder + the page's image file name (no status icons).
    WideString GetThumbnailFilePath(const WideString& folder) const;
    // HasThumbnailFile of the current site map.
    bool HasThumbnailFile() const;

    // ---- Thumbnail images (PageThumbnail.cpp) ----------------------------------------------

    // An image with the file it stands for; the image stays its holder's.
    struct ImageRecord {
        void* m_image = nullptr;
        WideString m_path;
        WideString m_text;
    };
    // Past this many images in memory, a reload releases every page's first.
    static constexpr long kMaxThumbnailImages = 300;
    // The thumbnail and its file; a released image is loaded back.
    ImageRecord GetThumbnailInfo();
    // The document icon for the type, the thumbnail, or the status icon.
    ImageRecord GetDisplayImage(bool statusIcons);
    // Writes the display image as PNG at folder + image file name; nothing
    // without an image.
    void SaveThumbnail(const WideString& folder);
    // Whether the map's thumbnail file of the page exists and is not empty.
    bool HasThumbnailFile(const CSiteMap* map) const;
    // Marks a page whose thumbnail the map holds as a file (handle -1).
    void AttachThumbnailFile(const CSiteMap* map);
    // Destroys the page's image (handle -1 after); ForEachPage callbacks.
    void ReleaseThumbnailImage();
    bool HasThumbnailImage() const;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    long CountObjects() override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    void ReleaseCreated(const CObjIStream& stream) override;

    // After a document is read: gives up every reference to an object that
    // `owned` already holds, so that nothing is deleted twice, and adds the
    // objects it keeps.
    void ReleaseShared(std::unordered_set<const void*>& owned);
    // The same for the start page's links without a from page, which the
    // web deletes when it is cleared.
    void ReleaseSharedOrphans(std::unordered_set<const void*>& owned);
    // Adds what the page owns beyond ReleaseShared: links in without a from
    // page and its issues' location data.
    void AddHeldObjects(std::unordered_set<const void*>& owned) const;
    // Drops every pointer to an object about to be freed.
    void ForgetObjects(const std::unordered_set<const void*>& freed);

    // A counted collection of link references; see PageRecord.cpp for the
    // quirk of builds 588 to 604.
    static void ReadColl(CObjIStream& stream, std::vector<CLink*>& list, const ReadCollProgress& progress = {});

private:
    void ReadHeadersInline(CObjIStream& stream);
    void AssignOwnLinkTarget();

    std::vector<CLink*> m_linksIn;
    std::vector<CLink*> m_linksOut;
    std::unique_ptr<CTreePageStruct> m_treeNode;
    CSite* m_site = nullptr;
    std::unique_ptr<CLink> m_ownLink;
    std::unique_ptr<CLink> m_baseLink;
    CPooledString m_title;
    CPooledString m_shortTitle;
    CPooledString m_summaryText;
    CPooledString m_doctype;
    CPooledString m_expectedMimeType;
    std::int64_t m_thumbnail = kNoThumbnail;
    std::int32_t m_resourceNumber = 0;
    std::int32_t m_depth = 0;
    std::int32_t m_pageId = 0;
    std::uint16_t m_flags = kFlagsNew;
    CPageHeaders m_headers;
    std::vector<CIssue> m_issues;
    CPooledStringMap m_meta;
    UtfString m_importedData;
    UtfString m_notes;
    std::vector<unsigned char> m_contentHash;
    std::vector<unsigned char> m_textHash;
    std::vector<CChange> m_changes;
    EngineTimestamp m_linkElementTime = 0;
    std::unique_ptr<CBenchmark> m_benchmark;
    std::unique_ptr<CPageImageInfo> m_imageInfo;
    UtfString m_linkElement;
    WideString m_localFileName;
    std::uint8_t m_downloadState = kDownloadNone;
    bool m_lateFragmentLinks = false;
    CSite* m_countingSite = nullptr;
    std::unique_ptr<AnchorTable> m_checkedAnchors;
    std::size_t m_checkedLinksIn = 0;
};

// View source is always available.
bool IsViewSourceEnabled();
// Whether view-source pages are written only for pages with issues, the ones
// a report links to; otherwise every page gets one.
void SetViewSourceForIssuesOnly(bool issuesOnly);
bool IsViewSourceForIssuesOnly();
