// One site of a crawl: everything reachable under one start link. Only the
// members link classification reads exist so far; the pages, robots.txt, the
// title index, admission and the stored record are still to come.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Foundation/PersistentObj.h"

class CLink;

// What alias resolution has learnt about a site.
enum SiteAliasMode : std::int32_t {
    kAliasUntested = 0,
    kAliasConfirmed = 1,  // candidates are taken without asking the server
    kAliasRefused = 2,    // no further candidates are tried
};

class CSite : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("Site");
    static constexpr std::int16_t kVersion = 6;

    // Keeps a copy of the start link with its own kind; letter case in URLs is
    // ignored until the start page's server says otherwise.
    explicit CSite(const CLink& start);
    ~CSite() override;
    CSite(const CSite&) = delete;
    CSite& operator=(const CSite&) = delete;

    CLink* GetStartLink() const { return m_startLink.get(); }

    bool IgnoresUrlCase() const { return m_ignoreUrlCase; }
    void SetIgnoresUrlCase(bool ignore) { m_ignoreUrlCase = ignore; }

    // Read and written by link building on any thread.
    std::int32_t GetAliasMode() const { return m_aliasMode.load(std::memory_order_acquire); }
    void SetAliasMode(std::int32_t mode) { m_aliasMode.store(mode, std::memory_order_release); }

    // STAND-IN until sites learn domains, additional domains and folder scope:
    // same scheme code and the same host, letter case ignored.
    bool IsLinkOnSite(const CLink* link) const;
    // STAND-IN until robots.txt rules arrive: nothing is blocked.
    bool IsBlockedByRobots(const CLink* link) const;

    // The stored site record is not written yet: both throw the archive's
    // internal-error code rather than write or read a partial record.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

private:
    std::unique_ptr<CLink> m_startLink;
    bool m_ignoreUrlCase = true;
    std::atomic<std::int32_t> m_aliasMode{kAliasUntested};
};
