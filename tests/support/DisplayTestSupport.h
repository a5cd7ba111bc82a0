// What the rendering tests that need a display share: the skip rule and one
// WebKit renderer per process (its web process starts slowly).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Fetch/Thumbnail.h"
#include "Linux/WebKit/WebKitView.h"
#include "Prefs/Prefs.h"

namespace displaytest {

// Without a display the test skips, except in CI, where it fails.
#define ZEN_REQUIRE_DISPLAY()                                                                       \
    do {                                                                                            \
        const char* display = std::getenv("DISPLAY");                                               \
        if (!display || !*display) {                                                                \
            const char* ci = std::getenv("CI");                                                     \
            if (ci && std::strcmp(ci, "true") == 0) FAIL() << "no DISPLAY: run under xvfb-run";     \
            GTEST_SKIP() << "no DISPLAY: run under xvfb-run -a";                                    \
        }                                                                                           \
    } while (false)

// The process's renderer over the WebKit view, made on first use on the
// calling (main) thread; null when GTK cannot open the display. Header only:
// only display tests link the view.
inline CThumbnail* Renderer() {
    static const std::shared_ptr<IPageRenderer> s_renderer = [] {
        std::shared_ptr<IPageRenderer> renderer = CreateOffscreenRenderer();
        // The web process starts with the first load: not inside a test's time limit.
        if (auto* thumbnail = dynamic_cast<CThumbnail*>(renderer.get())) {
            CPrefsLong& timeout = CPrefs::Global().m_pageTimeout;
            const std::int64_t saved = timeout.m_value;
            timeout.m_value = 30000;
            thumbnail->LoadURL("about:blank", 0);
            timeout.m_value = saved;
        }
        return renderer;
    }();
    return dynamic_cast<CThumbnail*>(s_renderer.get());
}

// A page built by its script: a custom element with a shadow root and a
// light child, an image without alt inserted, an onclick, and an audio
// element put into head.
inline constexpr const char* kScriptBuiltCard =
    "<!DOCTYPE html><html><head><title>C</title></head><body onclick=\"f()\">"
    "<x-card><span>light</span></x-card>"
    "<script>"
    "customElements.define('x-card', class extends HTMLElement { constructor() { super();"
    " this.attachShadow({mode: 'open'}).innerHTML = '<b>shadow</b>'; } });"
    "var i = document.createElement('img'); i.src = 'p.png'; document.body.appendChild(i);"
    "document.head.appendChild(document.createElement('audio'));"
    "</script></body></html>";

}  // namespace displaytest
