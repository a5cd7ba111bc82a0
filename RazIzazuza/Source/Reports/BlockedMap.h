// The blocked-site report: the one page a check makes when its start page
// could not be crawled at all.
#pragma once

#include "Reports/SiteMap.h"

class CBlockedMap : public CSiteMap {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("BlkM");

    explicit CBlockedMap(CMapStyle* style = nullptr) : CSiteMap(style) {}

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    void Create() override {}
    void Save(const WideString& target, long flags, long depth) override;
};
