// The process-wide style-sheet cache: keys by text and encoding, copies that
// share the parsed rules, records with an owner node left out, and eviction
// of the least recently used entries (earlier store first on a tie) once the
// sizes pass the budget, under a clock the test steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "CssSelect/CssRule.h"
#include "Foundation/Charset.h"
#include "Foundation/DateTime.h"
#include "Linux/XmlDoc.h"

namespace {

using Sheet = CCssEngineTypes::CssStyleSheet;

std::int64_t g_now = 0;
std::int64_t TestClock() { return g_now; }

class CssCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousClock = SetWallClockSource(&TestClock);
        g_now = 1'000'000;
        CCssEngine::ClearStyleSheetCache();
        m_engine.SetEnabled(true);
    }
    void TearDown() override {
        CCssEngine::ClearStyleSheetCache();
        SetWallClockSource(m_previousClock);
    }

    // A record of `size` bytes by its own estimate, pushed as the engine's last.
    Sheet& Push(std::uint64_t size = 0, int rules = 1) {
        Sheet sheet;
        for (int i = 0; i < rules; ++i)
            sheet.Write().m_rules.push_back(std::make_shared<CCssEngineTypes::CssStyleRule>(1));
        sheet.m_memorySize = size;
        m_engine.GetStyleSheets().push_back(sheet);
        return m_engine.GetStyleSheets().back();
    }

    static std::vector<std::string> Keys() {
        CThreadLock guard(g_cssStyleSheetCacheLock);
        std::vector<std::string> keys;
        for (const auto& entry : g_cssStyleSheetCache.Entries()) keys.push_back(entry.first);
        return keys;
    }

    static std::uint64_t Total() {
        CThreadLock guard(g_cssStyleSheetCacheLock);
        return g_cssStyleSheetCache.GetTotalSize();
    }

    CCssEngine m_engine;
    WallClockSource m_previousClock = nullptr;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST_F(CssCacheTest, AHitAppendsACopySharingTheRules) {
    const Sheet& stored = Push(0, 3);
    CCssEngine::CacheStyleSheet(&m_engine, "http://h.test/a.css", kCharsetUtf8);

    CCssEngine page;
    page.SetEnabled(true);
    EXPECT_FALSE(CCssEngine::FindCachedStyleSheet(&page, "http://h.test/a.css", kCharsetWindows1252));
    EXPECT_TRUE(page.GetStyleSheets().empty());
    ASSERT_TRUE(CCssEngine::FindCachedStyleSheet(&page, "http://h.test/a.css", kCharsetUtf8));
    ASSERT_EQ(page.GetStyleSheets().size(), 1u);
    const Sheet& copy = page.GetStyleSheets()[0];
    EXPECT_EQ(copy.m_contents.get(), stored.m_contents.get());
    EXPECT_EQ(copy.Read().m_rules.size(), 3u);
    EXPECT_EQ(Keys(), std::vector<std::string>{"http://h.test/a.cssUTF-8"});
    // The estimate is computed on the store: the record and its three rules.
    EXPECT_EQ(copy.m_memorySize, sizeof(Sheet) + 3 * CCssEngineTypes::CssStyleRule(1).GetMemorySize());
    EXPECT_EQ(copy.m_lastUse, 1'000'000u);

    // Writing the page's copy leaves the cached rules alone.
    page.GetStyleSheets()[0].Write().m_rules.clear();
    CCssEngine other;
    other.SetEnabled(true);
    ASSERT_TRUE(CCssEngine::FindCachedStyleSheet(&other, "http://h.test/a.css", kCharsetUtf8));
    EXPECT_EQ(other.GetStyleSheets()[0].Read().m_rules.size(), 3u);
}

TEST_F(CssCacheTest, WhatIsNotStoredOrNotHandedOut) {
    // A record of an element (an owner node) stays the page's own.
    CXmlDoc doc;
    doc.LoadXML("<doc><style/></doc>");
    Push().m_owner = doc.SelectSingleNode(L"/doc/style");
    ASSERT_FALSE(m_engine.GetStyleSheets().back().m_owner.IsNull());
    CCssEngine::CacheStyleSheet(&m_engine, "qvx-cache-hash:1", kCharsetUtf8);
    EXPECT_TRUE(Keys().empty());

    // A disabled engine's last record is not the sheet it was asked about.
    m_engine.GetStyleSheets().clear();
    Push();
    m_engine.SetEnabled(false);
    CCssEngine::CacheStyleSheet(&m_engine, "qvx-cache-hash:2", kCharsetUtf8);
    EXPECT_TRUE(Keys().empty());
    CCssEngine empty;
    empty.SetEnabled(true);
    CCssEngine::CacheStyleSheet(&empty, "qvx-cache-hash:3", kCharsetUtf8);
    EXPECT_TRUE(Keys().empty());

    // Found, but a disabled engine takes nothing.
    m_engine.SetEnabled(true);
    CCssEngine::CacheStyleSheet(&m_engine, "qvx-cache-hash:2", kCharsetUtf8);
    CCssEngine disabled;
    disabled.SetEnabled(false);
    EXPECT_TRUE(CCssEngine::FindCachedStyleSheet(&disabled, "qvx-cache-hash:2", kCharsetUtf8));
    EXPECT_TRUE(disabled.GetStyleSheets().empty());

    CCssEngine::ClearStyleSheetCache();
    EXPECT_TRUE(Keys().empty());
    EXPECT_EQ(Total(), 0u);
}

// 11 entries of 1 MiB, one millisecond apart: storing the eleventh finds 10
// MiB, within budget; the twelfth finds 11 MiB and evicts the oldest. An
// entry that was hit counts as used when it was hit.
TEST_F(CssCacheTest, TheLeastRecentlyUsedGoFirstUntilWithinBudget) {
    for (int i = 0; i < 11; ++i) {
        Push(kMiB);
        CCssEngine::CacheStyleSheet(&m_engine, "s" + std::to_string(i), kCharsetUtf8);
        ++g_now;
    }
    EXPECT_EQ(Keys().size(), 11u);
    EXPECT_EQ(Total(), 11 * kMiB);

    CCssEngine page;
    page.SetEnabled(true);
    ASSERT_TRUE(CCssEngine::FindCachedStyleSheet(&page, "s0", kCharsetUtf8));
    ++g_now;
    // Three stores of 3 MiB: each evicts down to 10 MiB first.
    Push(3 * kMiB);
    CCssEngine::CacheStyleSheet(&m_engine, "big1", kCharsetUtf8);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"s2UTF-8", "s3UTF-8", "s4UTF-8", "s5UTF-8", "s6UTF-8", "s7UTF-8",
                                                "s8UTF-8", "s9UTF-8", "s10UTF-8", "s0UTF-8", "big1UTF-8"}));
    EXPECT_EQ(Total(), 13 * kMiB);
    ++g_now;
    Push(kMiB);
    CCssEngine::CacheStyleSheet(&m_engine, "next", kCharsetUtf8);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"s5UTF-8", "s6UTF-8", "s7UTF-8", "s8UTF-8", "s9UTF-8", "s10UTF-8",
                                                "s0UTF-8", "big1UTF-8", "nextUTF-8"}));
    EXPECT_EQ(Total(), 11 * kMiB);
}

TEST_F(CssCacheTest, TiesGoByStoreAndAClockSetBackStillOrders) {
    // Same millisecond: the earlier store goes first, even after a hit.
    for (const char* key : {"a", "b", "c"}) {
        Push(4 * kMiB);
        CCssEngine::CacheStyleSheet(&m_engine, key, kCharsetUtf8);
    }
    CCssEngine page;
    page.SetEnabled(true);
    ASSERT_TRUE(CCssEngine::FindCachedStyleSheet(&page, "a", kCharsetUtf8));
    EXPECT_EQ(Keys(), (std::vector<std::string>{"aUTF-8", "bUTF-8", "cUTF-8"}));

    // A clock set back: the entry used "earlier" goes first.
    g_now -= 500;
    ASSERT_TRUE(CCssEngine::FindCachedStyleSheet(&page, "c", kCharsetUtf8));
    EXPECT_EQ(Keys(), (std::vector<std::string>{"cUTF-8", "aUTF-8", "bUTF-8"}));
    Push(kMiB);
    CCssEngine::CacheStyleSheet(&m_engine, "d", kCharsetUtf8);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"dUTF-8", "aUTF-8", "bUTF-8"}));

    // A store under a known key replaces the entry and its size.
    Push(2 * kMiB);
    CCssEngine::CacheStyleSheet(&m_engine, "a", kCharsetUtf8);
    EXPECT_EQ(Total(), 7 * kMiB);
    EXPECT_EQ(Keys().size(), 3u);
}

}  // namespace
