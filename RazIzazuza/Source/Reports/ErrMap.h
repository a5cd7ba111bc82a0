// The error-map report: one dashboard page per report category made from the
// report data set, with the view-source pages of the pages that need them.
#pragma once

#include <vector>

#include "Reports/SiteMap.h"

class CErrMap : public CSiteMap {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("ErrM");

    explicit CErrMap(CMapStyle* style = nullptr) : CSiteMap(style) {}

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    void Create() override {}
    void Save(const WideString& target, long flags, long depth) override;
    bool HasUserStyle() const override { return true; }

    // Writes the view-source pages of the pages, while the check runs or the
    // host is busy with this save.
    void SaveViewSource(const std::vector<CPage*>& pages);

private:
    // The "MAP" dashboard turned into a skyscraper error map framed by it.
    void SaveSkyscraperMap(const WideString& dashboard, long flags, long depth, long step);
};
