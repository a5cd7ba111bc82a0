/*
 * Loads a page into an offscreen view, then either draws it into a PNG or runs a script whose
 * markup goes to a snapshot taker. SaveThumbnail and GetDomSnapshot take the render lock, then
 * call LoadURL, and go on only if it returned true. Loads, renders and scripts reach the view as
 * jobs of m_handoff, whose busy flag is raised before the job is handed over. Renders and scripts
 * answer later in a callback, so each shares a PendingResult with its waiter, which steps until
 * the answer is in or time runs out. LoadURL and RenderThumbnail do not take the lock themselves.
 */
#include "Fetch/Thumbnail.h"

#include <chrono>
#include <exception>
#include <thread>

#include "Check/BitmapFile.h"
#include "Check/Validator.h"
#include "Fetch/HtmlSnapshot.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Validator.h"
#include "Prefs/Prefs.h"

namespace {

std::int64_t PageTimeoutMs() { return CPrefs::Global().m_pageTimeout.m_value; }

// Runs a main-thread job body; an engine error or exception inside ends the
// job with its own log line instead of unwinding into GLib.
template <typename Body>
void RunGuarded(const char* caughtError, const char* caughtOther, Body&& body) {
    try {
        body();
    } catch (CError* error) {
        // The error is thrown by pointer, so it must be deleted here. The rest of the body is
        // skipped, which is why jobs lower their flags after RunGuarded and not inside it.
        g_theLog.Log(kLogInfo, "%s", caughtError);
        CError::Delete(error);
    } catch (const std::exception&) {
        g_theLog.Log(kLogInfo, "%s", caughtOther);
    }
}

// What a render or a script hands back; shared with its completion, which may
// come after the waiter gave up.
struct PendingResult {
    // Guards the fields below, which the waiter and the completion may touch from different
    // threads.
    std::mutex m_lock;
    // True from just before the view is asked until its completion has run. It stays false if the
    // job backs out early, so the waiter then returns at once with the empty result.
    bool m_pending = false;
    // Set by a waiter that gave up. It tells a late completion that nobody will take the image or
    // wants the snapshot.
    bool m_abandoned = false;
    cairo_surface_t* m_image = nullptr;
    bool m_outcome = false;

    bool IsPending() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pending;
    }
};

}  // namespace

CThumbnail::CThumbnail(std::unique_ptr<IOffscreenView> view) : m_view(std::move(view)) {
    if (m_view) m_view->SetLoadEndedHandler([this](bool finished) { OnLoadEnded(finished); });
}

CThumbnail::~CThumbnail() {
    // The handler captures this. m_view is declared first and so destroyed last, and a load ending
    // during that time would reach members already gone.
    if (m_view) m_view->SetLoadEndedHandler({});
}

void CThumbnail::SetSleeper(std::function<void(std::int64_t)> sleeper) { m_sleeper = std::move(sleeper); }

std::unique_lock<std::mutex> CThumbnail::LockRendering() {
    std::unique_lock<std::mutex> lock(m_renderLock, std::defer_lock);
    // Other threads may simply block. The mutex is not recursive, so code running under it must
    // not call LockRendering again on the same thread.
    if (!m_handoff.IsMainThread()) {
        lock.lock();
        return lock;
    }
    // Another thread holding the lock waits for jobs only this thread runs.
    while (!lock.try_lock()) m_handoff.Step();
    return lock;
}

void CThumbnail::OnLoadEnded(bool finished) {
    // The result is stored before m_loading falls, because the wait in LoadURL watches m_loading
    // and reads the result afterwards.
    m_loadFinished = finished;
    m_loading = false;
    m_handoff.SetBusy(false);
}

bool CThumbnail::LoadURL(const char* url, int cachePolicy) {
    const std::string address = url ? url : "";
    const CUrlParser parsed(address.c_str());
    const NarrowString href = UtfAsString(parsed.m_href);
    if (UtfAsString(parsed.m_scheme) == "file" && !href.empty() && href.back() == '/') return false;
    if (!m_view) return false;

    const std::int64_t timeout = PageTimeoutMs();
    auto taken = std::make_shared<std::atomic<bool>>(false);
    // Cleared first, so the success of an earlier page cannot count for this one.
    m_loadFinished = false;
    m_handoff.SetBusy(true);
    auto load = [this, address, cachePolicy, timeout, taken] {
        bool started = false;
        RunGuarded("CCreateHTMLImage::LoadURL changesBlock caught CError\n",
                   "CCreateHTMLImage::LoadURL loadBlock caught NSException\n", [&] {
                       // Raised before Load: if the load ended within the call, OnLoadEnded's
                       // false would otherwise be overwritten.
                       m_loading = true;
                       started = m_view->Load(address, cachePolicy, timeout);
                   });
        *taken = started;
        // A refused load, or one that threw, has no end to wait for, so the flags are lowered
        // here.
        if (!started) {
            m_loading = false;
            m_handoff.SetBusy(false);
        }
    };
    auto stop = [this] {
        RunGuarded("CCreateHTMLImage::LoadURL stopBlock caught CError\n",
                   "CCreateHTMLImage::LoadURL stopBlock caught NSException\n", [&] { m_view->Stop(); });
        m_loading = false;
        m_handoff.SetBusy(false);
    };
    m_handoff.LoadWhileBusy(load, stop, [this] { return m_loading.load(); }, timeout);
    // Still busy means that neither the load's end, a refusal nor the stop job lowered the flag.
    // It is lowered here so the next request does not start busy.
    if (m_handoff.IsBusy()) {
        g_theLog.Log(kLogInfo, "CCreateHTMLImage::LoadURL %hs timed out\n", address.c_str());
        m_handoff.SetBusy(false);
    }
    // A failed navigation was taken by the view but not finished, so it gives false; a refused URL
    // fails on the first test.
    return taken->load() && m_loadFinished.load() && !m_loading.load();
}

cairo_surface_t* CThumbnail::RenderThumbnail(int width, int height) {
    if (!m_view || width <= 0 || height <= 0) return nullptr;
    auto result = std::make_shared<PendingResult>();
    m_handoff.SetBusy(true);
    m_handoff.RunWhileBusy([this, result, width, height] {
        RunGuarded("CCreateHTMLImage::RenderThumbnail caught CError\n",
                   "CCreateHTMLImage::RenderThumbnail caught NSException\n", [&] {
                       if (m_view->IsLoading()) return;
                       {
                           // Marked pending before Render, so a completion that runs at once is
                           // not overwritten by a later true.
                           std::lock_guard<std::mutex> guard(result->m_lock);
                           result->m_pending = true;
                       }
                       CRenderHandoff* handoff = &m_handoff;
                       m_view->Render(width, height, [result, handoff](cairo_surface_t* image) {
                           {
                               std::lock_guard<std::mutex> guard(result->m_lock);
                               result->m_pending = false;
                               if (result->m_abandoned) {
                                   if (image) cairo_surface_destroy(image);
                               } else {
                                   result->m_image = image;
                               }
                           }
                           // Called after the lock is released, so the woken waiter can take it
                           // straight away.
                           handoff->Notify();
                       });
                   });
        // The job ends once the render has been requested; the image itself is awaited below.
        m_handoff.SetBusy(false);
    });
    if (m_handoff.IsBusy()) {
        g_theLog.Log(kLogInfo, "CCreateHTMLImage::RenderThumbnail timed out\n");
        m_handoff.SetBusy(false);
    }
    m_handoff.StepFor(PageTimeoutMs() + 2000, [&] { return !result->IsPending(); });
    std::lock_guard<std::mutex> guard(result->m_lock);
    // Decided under the lock the completion uses: either the image is already here and goes to the
    // caller, or the completion will find the mark and destroy it.
    if (result->m_pending) result->m_abandoned = true;
    return result->m_image;
}

EngineImageHandle CThumbnail::SaveThumbnail(const char* url, const wchar_t* path) {
    const auto lock = LockRendering();
    const int width = static_cast<int>(CPrefs::Global().m_thumbWidth.m_value);
    const int height = static_cast<int>(CPrefs::Global().m_thumbHeight.m_value);
    if (!LoadURL(url, 0)) return nullptr;
    cairo_surface_t* image = RenderThumbnail(width, height);
    if (!image) return nullptr;
    try {
        CPngFile(image).Save(path ? WideString(path) : WideString());
    } catch (CError* error) {
        CError::Delete(error);
        // The caller gets an image only if its file was written; otherwise it is released here and
        // there is nothing to free.
        cairo_surface_destroy(image);
        return nullptr;
    }
    return image;
}

bool CThumbnail::GetDomSnapshot(const char* url, CValidator* validator) {
    const auto lock = LockRendering();
    const std::string address = url ? url : "";
    // Only a page that loaded may be read: never an error page or the page
    // before it.
    if (!LoadURL(url, 1)) return false;
    std::int64_t delay = CPrefs::Global().m_domReadyDelay.m_value;
    // Zero lets the page decide: 2000 ms for a script-heavy one, none for others. A preference of
    // 500 waits 500 ms for both, and a negative one does not wait.
    if (delay == 0) delay = IsScriptHeavyPage(validator) ? 2000 : 0;
    if (delay > 0) {
        if (m_sleeper) m_sleeper(delay);
        else if (m_handoff.IsMainThread()) m_handoff.StepFor(delay, [] { return false; });
        else std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (!m_view) return false;

    const bool isHtml5 = validator && CHtml5Validator::IsHtml5(validator->GetPage());
    auto result = std::make_shared<PendingResult>();
    m_handoff.SetBusy(true);
    m_handoff.RunWhileBusy([this, result, validator, isHtml5, address] {
        RunGuarded("CThumbnail::GetDomSnapshot changesBlock caught CError\n",
                   "CThumbnail::GetDomSnapshot changesBlock caught NSException\n", [&] {
                       if (m_view->IsLoading()) return;
                       {
                           std::lock_guard<std::mutex> guard(result->m_lock);
                           result->m_pending = true;
                       }
                       IOffscreenView* view = m_view.get();
                       CRenderHandoff* handoff = &m_handoff;
                       view->EvaluateScript(CHtmlSnapshot::GetShadowDomScript(), [=](bool ok,
                                                                                   const std::string& html) {
                           bool outcome = false;
                           bool abandoned = false;
                           {
                               std::lock_guard<std::mutex> guard(result->m_lock);
                               // Read under the lock, but the lock is not held while the taker
                               // works, so the waiter's polling is not blocked. An abandoned
                               // snapshot is not taken, as the caller and its validator may be
                               // gone.
                               abandoned = result->m_abandoned;
                           }
                           if (!ok || html.empty()) {
                               g_theLog.Log(kLogInfo, "CThumbnail::GetDomSnapshot %hs mainFrameDocument=nil\n",
                                            address.c_str());
                           } else if (!abandoned) {
                               RunGuarded("CThumbnail::GetDomSnapshot changesBlock caught CError\n",
                                          "CThumbnail::GetDomSnapshot changesBlock caught NSException\n", [&] {
                                              std::unique_ptr<CWebViewHtmlSnapshot> taker(
                                                  CWebViewHtmlSnapshot::Create({true, view, html}, validator));
                                              outcome = taker->GetDomSnapshot(isHtml5);
                                          });
                           }
                           {
                               std::lock_guard<std::mutex> guard(result->m_lock);
                               // Outcome and pending change together, so a waiter that sees
                               // pending false reads the final outcome.
                               result->m_outcome = outcome;
                               result->m_pending = false;
                           }
                           handoff->Notify();
                       });
                   });
        m_handoff.SetBusy(false);
    });
    m_handoff.StepFor(PageTimeoutMs() + 2000, [&] { return !result->IsPending(); });
    std::lock_guard<std::mutex> guard(result->m_lock);
    if (result->m_pending) result->m_abandoned = true;
    return result->m_outcome;
}

bool CThumbnail::CanShowMimeType(const char* mimeType) {
    if (!m_view || !mimeType) return false;
    const std::string type = mimeType;
    // Starts as false, so an answer that does not arrive counts as no.
    auto shown = std::make_shared<std::atomic<bool>>(false);
    m_handoff.RunWhileBusy([this, type, shown] { *shown = m_view->CanShowMimeType(type.c_str()); });
    return shown->load();
}

void CThumbnail::SetViewSize(int width, int height) {
    m_viewWidth = width;
    m_viewHeight = height;
    if (!m_view) return;
    m_handoff.RunWhileBusy([this, width, height] { m_view->SetViewSize(width, height); });
}

void CThumbnail::SetImageSize(int width, int height) {
    m_imageWidth = width;
    m_imageHeight = height;
}

void CThumbnail::ApplyPrefs() {
    if (!m_view) return;
    m_handoff.RunWhileBusy([this] {
        CPrefs& prefs = CPrefs::Global();
        OffscreenSettings settings;
        settings.m_javaScript = prefs.m_runJavaScript.m_value != 0;
        // The view's own agent, once per process, so libcurl can send it too.
        static std::atomic<bool> s_agentStored{false};
        // exchange returns the former value, so one caller stores the agent, even among several
        // CThumbnail objects.
        if (!s_agentStored.exchange(true)) prefs.SetWebViewUserAgent(0, Utf8ToWide(m_view->GetUserAgent()).c_str());
        if (prefs.m_userAgent.m_value != 0) settings.m_userAgent = WideToUtf8(prefs.GetUserAgent(-1));
        m_view->ApplySettings(settings);
    });
}
