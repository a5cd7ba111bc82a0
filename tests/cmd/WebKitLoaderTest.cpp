// Without a display the command-line program never maps WebKitGTK or GTK:
// the offscreen renderer is the null one, and the WebKit module stays
// unloaded (tens of megabytes of libraries on every crawl otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "WebKitLoader.h"

namespace {

bool IsMapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos)
            return true;
    }
    return false;
}

TEST(WebKitLoaderTest, WithoutADisplayTheViewIsNeverLoaded) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const auto renderer = LoadOffscreenRenderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_FALSE(renderer->CanShowMimeType("text/html"));
    EXPECT_FALSE(IsMapped("libZentropeWebKit"));
    EXPECT_FALSE(IsMapped("libwebkit2gtk"));
    EXPECT_FALSE(IsMapped("libgtk-3"));
}

}  // namespace
