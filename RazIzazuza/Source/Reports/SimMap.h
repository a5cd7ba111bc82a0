// The skyscraper map: the site tree as a city seen from above at an angle.
// Every page is a tower on a square plot, children stand in rows along two
// edges of their parent's plot, and plots halve with every level.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Reports/DrawingContext.h"
#include "Reports/ImageMap.h"

class CSimMap;

class CSimCell {
public:
    virtual ~CSimCell() = default;

    virtual void Draw(CDrawingContext* context, CSimMap& map);
    // The alt text of the cell's area.
    virtual NarrowString GetTooltip(CSimMap& map, const NarrowString& text);
    // The tower's height before the style's scale.
    virtual std::int16_t GetLevel(long size);
    // Zero again, keeping the kind of cell.
    virtual void Reset();

    CPage* m_page = nullptr;
    CSimCell* m_next = nullptr;
    long m_firstChild = 0;
    long m_lastChild = 0;
    // 0 none, -1 link back to the parent map, n > 0 the sub map of the branch.
    long m_subMapIndex = 0;
    long m_descendants = 0;
    CSimCell* m_parent = nullptr;
    long m_cursorAX = 0;
    long m_cursorAY = 0;
    long m_cursorBX = 0;
    long m_cursorBY = 0;
    long m_index = 0;
    long m_order = 0;
    long m_x = 0;
    long m_y = 0;
    long m_w = 0;
    long m_h = 0;
    long m_step = 0;
    long m_depth = 0;
    std::uint8_t m_side = 0;
    std::uint8_t m_placed = 0;
};

class CSimMap : public CImageMap {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("SimM");
    static constexpr std::int16_t kVersion = 3;
    static constexpr long kMaxCells = 15000;
    static constexpr long kMaxGrid = 7499;
    // Deeper levels have plots of size 0: the layout never recurses further.
    static constexpr long kMaxLayoutDepth = 64;

    explicit CSimMap(CMapStyle* style = nullptr);
    ~CSimMap() override;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

    void Create() override;
    void Save(const WideString& target, long flags, long depth) override;
    // Builds the tree, lays it out and draws it.
    virtual void Redraw();
    void DrawCells(CDrawingContext* context) override;
    virtual CSimCell* NewCell();
    virtual NarrowString GetCellUrl(const CPage* page) const;
    long GetPrintPageCount() const;

    // A tower: left and right faces, and the top face (outlined on request).
    void DrawTower(CDrawingContext* context, long x, long y, long w, long h, DrawColor color, bool top, bool outline);
    // The marker of a cell with a sub-map index.
    void DrawSubMapMarker(CDrawingContext* context, const CSimCell& cell);
    // The 2:1 projection of grid (gx, gy) at height z.
    long ScreenX(double gx, double gy) const;
    long ScreenY(double gx, double gy, double z) const;

    CSimCell* GetCell(long index) const { return index >= 0 && index < kMaxCells ? m_cells[index].get() : nullptr; }
    long GetCellCount() const { return m_cellCount; }
    long GetWidth() const { return m_width; }
    long GetHeight() const { return m_height; }

protected:
    // Every placed cell, back to front.
    void DrawBuckets(CDrawingContext* context);
    void DrawRootLabel(CDrawingContext* context);
    void DrawChildLabels(CDrawingContext* context);

private:
    void BuildTree();
    bool PlaceCell(CSimCell& cell, long x, long y, int side, long size, long depth);
    void LayoutCell(CSimCell& cell, long x, long y, int side, long size, long depth);
    EngineRect ChildLabelRect(CDrawingContext* context, const CSimCell& cell);
    void DrawChildLabel(CDrawingContext* context, const CSimCell& cell, bool front);
    void AddCellLink(const CSimCell& cell);
    NarrowString GetTooltip(const CSimCell& cell, const NarrowString& text);

    std::vector<std::unique_ptr<CSimCell>> m_cells;
    std::vector<CSimCell*> m_bucketHeads;
    std::vector<CSimCell*> m_bucketTails;
    long m_cellCount = 0;
    long m_maxXW = 0;
    long m_maxYW = 0;
    long m_maxH = 0;
    long m_maxDiag = 0;
    long m_width = 0;
    long m_height = 0;
    long m_xOffset = 0;
};
