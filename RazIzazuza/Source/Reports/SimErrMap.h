// The skyscraper error map: towers measure a page's issues (critical in red
// at the foot, the rest in orange above, none a grey plot) and link to the
// page's view-source page. Stored as a skyscraper map.
#pragma once

#include "Reports/SimMap.h"

class CSimErrCell : public CSimCell {
public:
    void Draw(CDrawingContext* context, CSimMap& map) override;
    NarrowString GetTooltip(CSimMap& map, const NarrowString& text) override;
    // 4 an issue up to 200; counts the issues on the way.
    std::int16_t GetLevel(long size) override;
    void Reset() override;

    std::int16_t m_critical = 0;
    std::int16_t m_other = 0;
    std::int16_t m_criticalLevel = 0;
    std::uint8_t m_overLimit = 0;
};

class CSimErrMap : public CSimMap {
public:
    explicit CSimErrMap(CMapStyle* style = nullptr) : CSimMap(style) {}

    // To the page's source view when one was written, else to the page.
    void WritePageLink(CDrawingContext* context, CPage* page) override;
    void DrawCells(CDrawingContext* context) override;
    // No sub maps of its own.
    std::int64_t NextSubMapIndex() override { return 0; }
    CSimCell* NewCell() override { return new CSimErrCell(); }
    NarrowString GetCellUrl(const CPage* page) const override;
};
