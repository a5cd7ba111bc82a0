// The fixture of tests that crawl through the engine's own browser control:
// the control set up, the crawl test environment started with its debug log
// in the fixture's folder, and both undone after each test.
#pragma once

#include <gtest/gtest.h>

#include "CrawlTestEnv.h"
#include "MinimalBrowserControl.h"
#include "TestFolders.h"

namespace crawltest {

template <class TControl = CMinimalBrowserControl>
class CCrawlFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }
    void SetUp() override {
        ASSERT_TRUE(m_control.Init());
        m_env.Start(&m_control, m_folder.Path() / "run.log");
    }
    void TearDown() override {
        m_env.Stop();
        m_control.Term();
    }

    testsupport::CTempFolder m_folder{"zen-crawl"};
    TControl m_control;
    CCrawlTestEnv m_env;
};

}  // namespace crawltest
