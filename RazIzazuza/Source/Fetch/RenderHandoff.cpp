/*
 * Carries work from any thread to the main thread and lets the caller wait for its outcome. Post
 * wraps a job in a GLib source; when the main context runs it, the job is marked finished and
 * Notify wakes the waiting threads. RunWhileBusy and LoadWhileBusy build on Post and Step, and on
 * the main thread they call the job directly. Waiters share the busy flag and a wake counter, and
 * they test their condition again after each step of at most 100 ms.
 */
#include "Fetch/RenderHandoff.h"

#include <glib.h>

#include <chrono>

#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"

struct CRenderHandoff::PostedJob {
    std::function<void()> m_body;
    std::atomic<bool> m_finished{false};
    // Raw pointer used after the body has run, so the handoff must outlive every job it has
    // posted.
    CRenderHandoff* m_owner = nullptr;
};

namespace {

constexpr std::int64_t kStepMs = 100;

// The finished mark is set before Notify; in the other order a woken waiter could still read false
// and sleep through another step.
gboolean RunPostedJob(gpointer data) {
    auto* job = static_cast<std::shared_ptr<CRenderHandoff::PostedJob>*>(data);
    (*job)->m_body();
    (*job)->m_finished = true;
    (*job)->m_owner->Notify();
    return G_SOURCE_REMOVE;
}

// GLib calls this when it drops the source. It frees just the heap-held shared_ptr, so a poster
// that still holds its own copy can go on asking HasFinished.
void DeletePostedJob(gpointer data) {
    delete static_cast<std::shared_ptr<CRenderHandoff::PostedJob>*>(data);
}

gboolean WakeOnly(gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

CRenderHandoff::CRenderHandoff() : m_mainThread(std::this_thread::get_id()) {}

void CRenderHandoff::SetMainThread(std::thread::id id) { m_mainThread = id; }

bool CRenderHandoff::IsMainThread() const { return std::this_thread::get_id() == m_mainThread; }

void CRenderHandoff::SetBusy(bool busy) {
    m_busy = busy;
    if (!busy) Notify();
}

void CRenderHandoff::Notify() {
    {
        // The count changes under the lock so that a waiter cannot miss it between testing its
        // predicate and falling asleep. A counter, unlike a flag, needs no reset and serves
        // several waiters, each with its own snapshot.
        std::lock_guard<std::mutex> guard(m_waitLock);
        ++m_wakeCount;
    }
    m_wake.notify_all();
}

void CRenderHandoff::Step() {
    if (IsMainThread()) {
        // A timer bounds the iteration when nothing else is pending.
        GMainContext* context = g_main_context_default();
        GSource* timer = g_timeout_source_new(kStepMs);
        g_source_set_callback(timer, WakeOnly, nullptr, nullptr);
        g_source_attach(timer, context);
        g_main_context_iteration(context, TRUE);
        // The timer is removed even if another source ended the iteration; otherwise each step
        // would leave one more timer attached.
        g_source_destroy(timer);
        g_source_unref(timer);
        return;
    }
    std::unique_lock<std::mutex> guard(m_waitLock);
    if (m_pollOnly) {
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        return;
    }
    const std::uint64_t seen = m_wakeCount;
    m_wake.wait_for(guard, std::chrono::milliseconds(kStepMs), [&] { return m_wakeCount != seen; });
}

void CRenderHandoff::StepFor(std::int64_t ms, const std::function<bool()>& done) {
    const std::int64_t end = GetTimeMs() + ms;
    while (!done() && GetTimeMs() < end) Step();
}

std::shared_ptr<CRenderHandoff::PostedJob> CRenderHandoff::Post(std::function<void()> job) {
    auto posted = std::make_shared<PostedJob>();
    posted->m_body = std::move(job);
    posted->m_owner = this;
    // An idle source, never g_main_context_invoke: that may run the job on
    // the posting thread when no thread holds the context at the moment.
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where steady default-priority work could hold the
    // job back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunPostedJob, new std::shared_ptr<PostedJob>(posted), DeletePostedJob);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    g_main_context_wakeup(g_main_context_default());
    return posted;
}

bool CRenderHandoff::HasFinished(const std::shared_ptr<PostedJob>& job) { return !job || job->m_finished.load(); }

void CRenderHandoff::RunWhileBusy(std::function<void()> job) {
    if (IsMainThread()) {
        job();
        while (IsBusy()) Step();
        return;
    }
    const auto posted = Post(std::move(job));
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> guard(m_waitLock);
            // The count is read before the conditions are tested. A Notify that falls between the
            // test and the wait then makes the predicate true at once instead of being lost.
            seen = m_wakeCount;
        }
        if (!IsBusy() && HasFinished(posted)) break;
        std::unique_lock<std::mutex> guard(m_waitLock);
        if (m_pollOnly) {
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        } else {
            m_wake.wait_for(guard, std::chrono::milliseconds(kStepMs), [&] { return m_wakeCount != seen; });
        }
    }
}

void CRenderHandoff::LoadWhileBusy(std::function<void()> load, std::function<void()> stop,
                                   std::function<bool()> isLoading, std::int64_t pageTimeoutMs) {
    std::int64_t deadline = GetTimeMs() + pageTimeoutMs + 2000;
    if (IsMainThread()) {
        load();
        while (IsBusy() || isLoading()) {
            Step();
            if (GetTimeMs() >= deadline && stop) {
                g_theLog.Log(kLogInfo, "loadOnMainThreadWhileBusy timed out\n");
                stop();
                // The view's answers to the stop still arrive.
                StepFor(2000, [&] { return !IsBusy() && !isLoading(); });
                break;
            }
        }
        StepFor(deadline - GetTimeMs(), [&] { return !isLoading(); });
        return;
    }
    const auto posted = Post(std::move(load));
    const auto waiting = [&] { return IsBusy() || !HasFinished(posted); };
    while (waiting()) {
        StepFor(kStepMs, [&] { return !waiting(); });
        if (GetTimeMs() < deadline) continue;
        g_theLog.Log(kLogInfo, "loadOnMainThreadWhileBusy timed out\n");
        if (stop) {
            Post(std::move(stop));
            // With a pageTimeoutMs of 30000 the first deadline is at 32000 ms; the new one gives
            // the stop until about 62000 ms.
            deadline = GetTimeMs() + pageTimeoutMs;
            StepFor(pageTimeoutMs, [&] { return !isLoading(); });
        }
        break;
    }
    StepFor(deadline - GetTimeMs(), [&] { return !isLoading(); });
}
