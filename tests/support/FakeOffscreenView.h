// A web view without a display for the offscreen renderer: pages are given
// as their script result and colour; loads, pictures and script results
// arrive through GLib's default main context like a real view's.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Fetch/OffscreenView.h"

struct FakeViewPage {
    // What the shadow-DOM script evaluates to; empty: no markup.
    std::string m_scriptResult;
    // The picture: one colour (ARGB).
    std::uint32_t m_colour = 0xFFFFFFFF;
    bool m_fails = false;
    bool m_neverEnds = false;
};

class CFakeOffscreenView : public IOffscreenView {
public:
    // Shared with the test, which keeps reading it after the renderer took
    // the view.
    struct Record {
        std::mutex m_lock;
        std::map<std::string, FakeViewPage> m_pages;
        std::vector<std::string> m_loads;
        std::vector<std::string> m_scripts;
        int m_stops = 0;
        int m_renders = 0;
        // Calls made off the thread that made the view, and loads begun
        // while another was still running.
        int m_wrongThread = 0;
        int m_overlaps = 0;
        OffscreenSettings m_settings;
        int m_settingsApplied = 0;
        int m_viewWidth = 1024;
        int m_viewHeight = 768;
        std::set<std::string> m_shownTypes{"text/html", "text/plain", "application/xhtml+xml", "image/svg+xml",
                                           "image/png", "application/pdf"};
    };

    CFakeOffscreenView();
    explicit CFakeOffscreenView(std::shared_ptr<Record> record);
    std::shared_ptr<Record> GetRecord() const { return m_record; }

    void SetLoadEndedHandler(LoadEndedHandler handler) override;
    bool Load(const std::string& url, int cachePolicy, long timeoutMs) override;
    bool IsLoading() override;
    void Stop() override;
    void Render(int width, int height, RenderedHandler done) override;
    void EvaluateScript(const std::string& script, ScriptHandler done) override;
    bool CanShowMimeType(const char* mimeType) override;
    void ApplySettings(const OffscreenSettings& settings) override;
    std::string GetUserAgent() override { return "FakeView/1.0"; }
    void SetViewSize(int width, int height) override;

private:
    void CheckThread();

    std::shared_ptr<Record> m_record;
    std::thread::id m_thread;
    LoadEndedHandler m_loadEnded;
    std::shared_ptr<std::atomic<int>> m_generation = std::make_shared<std::atomic<int>>(0);
    bool m_loading = false;
    std::string m_current;
};
