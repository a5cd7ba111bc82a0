#include "Linux/BrowserControl.h"

#include <atomic>

namespace {
std::atomic<int> g_prefsInitCount{0};
}  // namespace

void CBrowserControl::OnPrefsInit() {
    ++g_prefsInitCount;
}

int CBrowserControl::GetPrefsInitCount() {
    return g_prefsInitCount.load();
}
