// The preferences store reading its file, then every kind of entry asked for.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Linux/PrefsStore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-prefs");
    // fopen does not create folders, so the store's folder must exist before the first input is
    // written.
    std::filesystem::create_directories(PrefsStoreFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input goes to the store's own path instead of a scratch file, because PrefsStoreOpen is
    // given no path.
    const std::string file = PrefsStoreFile();
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    // Any other result ends the run before the readers, which need an opened store.
    if (PrefsStoreOpen(nullptr) != kPrefsStoreOpened) return 0;
    std::int64_t number = 0;
    NarrowString text;
    std::vector<NarrowString> texts;
    std::vector<std::pair<NarrowString, std::int64_t>> pairs;
    std::vector<std::pair<NarrowString, NarrowString>> entries;
    // One fixed key for each kind of reader; the results are dropped, since only the reading is
    // under test.
    PrefsStoreReadInteger("PageDelay", number);
    PrefsStoreReadText("UserAgentString", text);
    PrefsStoreReadTextArray("Blocked URL List", texts);
    PrefsStoreReadPairArray("RecentScans", pairs);
    PrefsStoreReadDict("Rule States", entries);
    PrefsStoreClose();
    std::remove((file + ".bad").c_str());
    return 0;
}
