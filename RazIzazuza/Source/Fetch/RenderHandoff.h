// Handing work to the main thread and waiting for it, over GLib's default main
// context. The main thread waits by iterating the context in steps of at most
// 100 ms; other threads post their jobs to it and wait on a condition
// variable, in steps of at most 100 ms, woken when a job or a load ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CRenderHandoff {
public:
    // The constructing thread is the main thread until SetMainThread.
    CRenderHandoff();
    void SetMainThread(std::thread::id id);
    bool IsMainThread() const;

    // Set while a load or a job is handed over; clearing it wakes the waiters.
    void SetBusy(bool busy);
    bool IsBusy() const { return m_busy.load(); }
    // Wakes every waiter to look at its condition again.
    void Notify();

    // Runs the job on the main thread, then waits while busy (and, off the
    // main thread, while the job has not finished). No time limit.
    void RunWhileBusy(std::function<void()> job);
    // Starts the load on the main thread and waits while busy or loading; at
    // now + pageTimeout + 2000 ms it logs the time-out and runs stop. The
    // wait ends by pageTimeout + 4 s on the main thread and by
    // 2 × pageTimeout + 2 s elsewhere. isLoading must be safe on any thread.
    void LoadWhileBusy(std::function<void()> load, std::function<void()> stop, std::function<bool()> isLoading,
                       std::int64_t pageTimeoutMs);

    // Main thread: one iteration of the main context, at most 100 ms.
    // Elsewhere: one wait of at most 100 ms, cut short by Notify.
    void Step();
    // Steps until done answers true or ms have passed.
    void StepFor(std::int64_t ms, const std::function<bool()>& done);

    // Posts a job to the main context; it never runs on the posting thread.
    // The answer tells when it has finished.
    struct PostedJob;
    std::shared_ptr<PostedJob> Post(std::function<void()> job);
    static bool HasFinished(const std::shared_ptr<PostedJob>& job);

    // Fixed 100 ms polls instead of wake-ups (for comparing the two).
    void SetPollOnly(bool pollOnly) { m_pollOnly = pollOnly; }

private:
    std::thread::id m_mainThread;
    std::atomic<bool> m_busy{false};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    std::uint64_t m_wakeCount = 0;
    bool m_pollOnly = false;
};
