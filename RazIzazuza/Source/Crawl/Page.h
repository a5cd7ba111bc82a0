// One crawled address: the page or resource a URL names, with the links that
// lead to it. Only the members link classification reads exist so far; the
// links out, headers, issues, titles, hashes, flags and the stored record are
// still to come.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Foundation/PersistentObj.h"

class CLink;
class CSite;

class CPage : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("Page");
    static constexpr std::int16_t kVersion = 16;

    // The page for a link: its own link is a copy of the link (kind 2, 3, 10,
    // 11, 12, 13, 16 and 17 kept, 9 otherwise) whose target is this page, its
    // base link a copy of kind 5; the depth is the link's, plus one unless the
    // link is a frame.
    CPage(CSite* site, const CLink& link);
    ~CPage() override;
    CPage(const CPage&) = delete;
    CPage& operator=(const CPage&) = delete;

    CSite* GetSite() const { return m_site; }
    CLink* GetOwnLink() const { return m_ownLink.get(); }
    // The base against which the page's links are resolved.
    CLink* GetBaseLink() const { return m_baseLink.get(); }
    // Takes the link; the previous base link is deleted.
    void SetBaseLink(CLink* link);
    const std::vector<CLink*>& GetLinksIn() const { return m_linksIn; }
    // Records a link whose target is this page (not owned).
    void AddLinkIn(CLink* link);
    std::int32_t GetDepth() const { return m_depth; }

    // The stored page record is not written yet: both throw the archive's
    // internal-error code rather than write or read a partial record.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

private:
    std::vector<CLink*> m_linksIn;
    CSite* m_site = nullptr;
    std::unique_ptr<CLink> m_ownLink;
    std::unique_ptr<CLink> m_baseLink;
    std::int32_t m_depth = 0;
};
