// A clone tests on its own: no test, script or build file reads data from a
// folder beside the repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(SelfContainedTest, NothingReadsTheSharedFolderBesideTheClone) {
    // Spelt in pieces, so that this file does not find itself.
    const std::vector<std::string> outside = {std::string("../") + "shared", std::string("/work/") + "shared"};
    const fs::path root = ZEN_SOURCE_DIR;
    std::vector<fs::path> files = {root / "CMakeLists.txt"};
    for (const char* folder : {"tests", "scripts", "cmd", "RazIzazuza", "tools", "bench"}) {
        if (!fs::is_directory(root / folder)) continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || entry.file_size() > 4 * 1024 * 1024) continue;
            const std::string path = entry.path().string();
            if (path.find("/tests/data/third_party/") != std::string::npos) continue;
            files.push_back(entry.path());
        }
    }
    std::vector<std::string> found;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& name : outside) {
            if (text.find(name) != std::string::npos) found.push_back(fs::relative(file, root).string() + ": " + name);
        }
    }
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
    EXPECT_GT(files.size(), 100u);
}

}  // namespace
