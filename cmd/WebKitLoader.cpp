/*
 * Chooses the page renderer while the program runs. If an environment variable names a display,
 * the WebKit module is searched for on disk, its factory function is looked up by name, and the
 * view it makes is wrapped in the thumbnail renderer. A step that yields nothing leads to the null
 * renderer, so the caller always gets an object to call.
 */
#include "WebKitLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Fetch/Thumbnail.h"
#include "Foundation/DebugLog.h"

namespace {

constexpr const char* kModuleName = "libZentropeWebKit.so";

std::string ProgramFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    const std::string program(path, static_cast<std::size_t>(length));
    // Keeps the slash: "/usr/bin/prog" gives "/usr/bin/", to which the module name is appended
    // directly.
    return program.substr(0, program.rfind('/') + 1);
}

// Beside the program, where it is installed, then where the build made it.
void* OpenModule() {
    const std::string folder = ProgramFolder();
    std::string candidates[] = {folder + kModuleName, folder + "../lib/zentrope/" + kModuleName,
#ifdef ZEN_WEBKIT_MODULE
                                ZEN_WEBKIT_MODULE
#endif
    };
    for (const std::string& candidate : candidates) {
        // Absent files are passed over silently; only a module that is there but fails to load
        // reaches the log.
        if (candidate.empty() || access(candidate.c_str(), R_OK) != 0)
            continue;
        if (void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        g_theLog.Log(kLogInfo, "CBrowserControl::Init cannot load %hs: %hs\n", candidate.c_str(), dlerror());
    }
    return nullptr;
}

std::shared_ptr<IPageRenderer> NoRenderer() {
    g_theLog.Log(kLogInfo, "CBrowserControl::Init no display: pages are not rendered\n");
    return std::make_shared<CNullRenderer>();
}

}  // namespace

std::shared_ptr<IPageRenderer> LoadOffscreenRenderer() {
    // GTK opens no display without one of these; the module stays unloaded.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset.
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return NoRenderer();
    // Loaded once and kept: GTK cannot be unloaded.
    static void* const s_module = OpenModule();
    using CreateView = IOffscreenView* (*)(int, int);
    // The first search's result is kept even when null, so a failed load is not tried again.
    auto create = s_module ? reinterpret_cast<CreateView>(dlsym(s_module, "ZenCreateWebKitView")) : nullptr;
    IOffscreenView* view = create ? create(1024, 768) : nullptr;
    if (!view)
        return NoRenderer();
    return std::make_shared<CThumbnail>(std::unique_ptr<IOffscreenView>(view));
}
