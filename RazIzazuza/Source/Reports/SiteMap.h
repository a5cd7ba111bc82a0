// The base of every map (error map, blocked-site report, XML and graphical
// maps) and the lifecycle around it: the factory, generation after a crawl,
// the process-wide current map, saving, sub maps, temporary output files and
// thumbnail paths.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Linux/Thread.h"

class CDrawingContext;
class CMapStyle;
class CPage;
struct EngineRect;
class CPageSetup;

// Save flag bits.
enum : long {
    kMapSaveReport = 0x01,
    kMapSaveReportGraphics = 0x02,
    kMapSaveArchive = 0x08,
    kMapSaveFolderMode = 0x10,
    kMapSaveResources = 0x20,
    kMapSaveTemporary = 0x100,
    kMapSaveCopyResources = 0x400,
};

class CSiteMap : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("MapM");
    static constexpr std::int16_t kVersion = 3;
    static constexpr std::int32_t kMaxSubMapDepth = 13;

    // Takes the style (may be null); the root page is the current site's start page.
    explicit CSiteMap(CMapStyle* style = nullptr);
    ~CSiteMap() override;
    CSiteMap(const CSiteMap&) = delete;
    CSiteMap& operator=(const CSiteMap&) = delete;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    bool IsValid() override;
    long CountObjects() override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

    // Builds the map's content from the web.
    virtual void Create() = 0;
    // Writes the map archive and the paths; subclasses then write their report.
    virtual void Save(const WideString& target, long flags, long depth);
    // Save in two steps, for a caller that frees the crawl in between: the
    // first writes everything that reads the web, FinishSave what needs only
    // the files written. The base saves in the first step.
    virtual void SaveFromWeb(const WideString& target, long flags, long depth) { Save(target, flags, depth); }
    virtual void FinishSave() {}
    // Writes a preview and answers its start page.
    virtual WideString GetPreviewPath();
    // Answers 1 when the map laid out a drawing (then GetLayoutBounds sizes the page setup).
    virtual int Layout() { return 0; }
    virtual void GetLayoutBounds(std::int64_t& width, std::int64_t& height) const { width = height = 0; }
    virtual bool HasUserStyle() const { return false; }
    // The report data set (ReportData.cpp).
    virtual void SaveXmlData(const WideString& path, long flags);

    // ---- Lifecycle ----

    // The map class for the style and the current site; the map owns the style.
    // A style no map can be made for throws CMsgError 0xE000A naming it.
    static CSiteMap* NewForStyle(CMapStyle* style);
    // A fresh map in the process temporary area ("<tmp>Quorvane/Map<n><ext>").
    static void Generate(CSiteMap* map, long flags, bool threaded);
    // Installs the map (or none); the previous one is deleted unless it is the
    // same object. Answers the pointer that was current.
    static CSiteMap* SetCurrentMap(CSiteMap* map);
    static CSiteMap* GetCurrentMap();
    // Saves through a worker with flags 0x7F.
    static void SaveTo(CSiteMap* map, const WideString& path);
    // Whether the start page makes a valid local-file link.
    static bool Show(CSiteMap* map, long flags);

    // Observation of SetCurrentMap for callers that watch the crawl's end.

    // ---- Accessors ----

    CPageSetup* GetPageSetup();
    static WideString GetResourceDir(const CSiteMap* map);
    static void SetResourceDir(CSiteMap* map, const WideString& folder);
    const CMapStyle* GetStyle() const { return m_style; }
    CMapStyle* GetStyle() { return m_style; }
    void SetStyle(CMapStyle* style);
    CPage* GetRootPage() const { return m_rootPage; }
    void SetRootPage(CPage* page) { m_rootPage = page; }
    CSiteMap* GetParentMap() const { return m_parent; }
    CSiteMap* GetRootMap();
    // The next sub-map number of the root map (from 1).
    virtual std::int64_t NextSubMapIndex();
    std::int32_t GetSubMapMode() const { return m_subMapMode; }
    void SetSubMapMode(std::int32_t mode) { m_subMapMode = mode; }
    const WideString& GetDocumentPath() const { return m_documentPath; }
    const WideString& GetStartPagePath() const { return m_startPagePath; }

    // "<resource folder or res/...>/<image file name>".
    NarrowString GetThumbnailPath(const CPage* page, long flags) const;
    NarrowString GetPageUrl(const CPage* page) const;
    // By the style's titleStyle.
    NarrowString GetPageLabel(const CPage* page) const;
    static NarrowString GetPageFullTitle(const CPage* page);
    // "map<index>.htm" after the root's start page name; -1 leaves the index out.
    NarrowString GetSubMapPath(std::int64_t index, bool withFolder);
    // Refused (false) in sub-map mode 1 and at the maximum depth.
    bool SaveSubMap(std::int64_t index, CPage* page, long flags, long depth);

    // ---- Drawing helpers of the graphical maps ----

    // Opens a link to the page on the context: a vector context gets the URL
    // as it should read back (its XML layer escapes it).
    virtual void WritePageLink(CDrawingContext* context, CPage* page);
    // A link to sub map `index`, or a disabled one when it is not saved yet.
    void WriteSubMapLink(CDrawingContext* context, std::int64_t index, bool saved);
    // The page's note as a sticky note in the rect (align 0 left, 1 centre,
    // 2 right) when the style shows notes; the note is excluded from later
    // drawing.
    void DrawNote(CDrawingContext* context, const CPage* page, const CMapStyle* style, const EngineRect& rect,
                  int align);

    std::int8_t m_flagByte = 0;
    std::int8_t m_clipped = 0;

protected:
    void SetPaths(const WideString& target, bool folderMode);
    void SaveResources(const WideString& target, long flags);

    WideString m_documentPath;
    WideString m_startPagePath;
    WideString m_resourceDir;
    NarrowString m_relativeResourceDir = "res";
    CMapStyle* m_style = nullptr;
    CPage* m_rootPage = nullptr;
    CSiteMap* m_parent = nullptr;
    std::int64_t m_subMapCounter = 0;
    CPageSetup* m_pageSetup = nullptr;
    std::int32_t m_maxDepth = kMaxSubMapDepth;
    std::int32_t m_subMapMode = 0;

private:
    void WriteArchive(const WideString& target, long flags, WideString& tempPath);
};

// The map folder of a target: in folder mode the target's folder + its name
// without extension ('#' and '%' made '_'), else the target's folder without
// its trailing slash.
WideString GetMapFolder(const WideString& target, bool folderMode);

// The "MapExtension" preference, ".htm" when it is empty.
WideString GetMapExtension();
// The path with its extension (from the last '.') replaced by `extension`.
WideString ReplacePathExtension(const WideString& path, const WideString& extension);
// The folder part of a path, ending in "/", or "" for a bare name.
WideString DirectoryOf(const WideString& path);
// The last component of a path (as POSIX basename).
WideString FileNameOf(const WideString& path);

// Registers a file for deletion at exit (with its sibling map files), unless
// it lies inside the process temporary folder.
void RegisterTempFile(const WideString& path);
// Empties the process temporary thumbnail folder; the folder stays.
void ClearTempThumbnails();

// The exit clean-up: the current map and the registered temporary files.
// Runs from the engine's shut-down and again at process exit; the second run
// finds nothing left.
class CMapIconList {
public:
    static void CleanUp();
};

class CMapSaveThread : public CWorkerThread {
public:
    CMapSaveThread(CSiteMap* map, WideString path, long flags, long depth)
        : m_map(map), m_path(std::move(path)), m_flags(flags), m_depth(depth) {}
    void Run() override;

private:
    CSiteMap* m_map;
    WideString m_path;
    long m_flags;
    long m_depth;
};
