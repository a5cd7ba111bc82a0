// The error-map report and the blocked-site report: the maps a check makes.
// Their report pages come with the report templates; until then a save writes
// the results document and its paths only.
#pragma once

#include "Reports/SiteMap.h"

class CErrMap : public CSiteMap {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("ErrM");

    explicit CErrMap(CMapStyle* style = nullptr) : CSiteMap(style) {}

    PersistentClassId GetClassId() const override { return kClassId; }
    void Create() override {}
    void Save(const WideString& target, long flags, long depth) override;
    bool HasUserStyle() const override { return true; }
};

class CBlockedMap : public CSiteMap {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("BlkM");

    explicit CBlockedMap(CMapStyle* style = nullptr) : CSiteMap(style) {}

    PersistentClassId GetClassId() const override { return kClassId; }
    void Create() override {}
    void Save(const WideString& target, long flags, long depth) override;
};
