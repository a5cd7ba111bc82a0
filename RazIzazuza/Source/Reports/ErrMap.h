// The error-map report: one dashboard page per report category made from the
// report data set, with the view-source pages of the pages that need them.
#pragma once

#include <memory>
#include <vector>

#include "Reports/SiteMap.h"

class CErrMap : public CSiteMap {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("ErrM");

    explicit CErrMap(CMapStyle* style = nullptr);
    ~CErrMap() override;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    void Create() override {}
    void Save(const WideString& target, long flags, long depth) override;
    // The archive, the data set and the view-source pages; the dashboards
    // wait for FinishSave, unless the skyscraper map needs the web for them.
    void SaveFromWeb(const WideString& target, long flags, long depth) override;
    void FinishSave() override;
    bool HasUserStyle() const override { return true; }

    // Writes the view-source pages of the pages, while the check runs or the
    // host is busy with this save.
    void SaveViewSource(const std::vector<CPage*>& pages);

private:
    struct PendingReport;
    // The "MAP" dashboard turned into a skyscraper error map framed by it.
    void SaveSkyscraperMap(const WideString& dashboard, long flags, long depth, long step);

    std::unique_ptr<PendingReport> m_pending;
};
