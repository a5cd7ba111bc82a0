/*
 * Checks the recursive lock, a worker whose body runs on its caller's thread, a worker whose body
 * runs on a queue thread, and the wait during a crawler pause. An asynchronous body that fails
 * leaves a pending error, and the next RunThread throws that error instead of running the body.
 * Asynchronous workers share a live count and a limited table of queues, so the tests depend on
 * how many workers exist at each moment. Gates made from promises hold a body in place where a
 * check would otherwise race with it.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Linux/Thread.h"
#include "Linux/WinCompat.h"
#include "TestFolders.h"
#include "TestHost.h"

using namespace std::chrono_literals;

namespace {

using testsupport::CatchError;
using testsupport::ErrorPtr;

// ---- Locks -----------------------------------------------------------------------------

TEST(CriticalSectionTest, OwnerAndCountFollowRecursiveLocking) {
    CThreadCriticalSection lock;
    EXPECT_TRUE(lock.IsInitialised());
    EXPECT_EQ(lock.GetOwner(), 0u);
    lock.Lock();
    lock.Lock();
    // Two Locks and one Unlock leave a count of 1, so the thread still owns the lock; the owner
    // returns to 0 with the last Unlock.
    lock.Unlock();
    EXPECT_EQ(lock.GetOwner(), GetCurrentThreadId());
    EXPECT_EQ(lock.GetCount(), 1);
    lock.Unlock();
    EXPECT_EQ(lock.GetOwner(), 0u);
    EXPECT_EQ(lock.GetCount(), 0);

    // Released: another thread can take it.
    std::thread([&] {
        // The guard is gone before join returns, so the owner must read 0 again below.
        CThreadLock guard(lock);
        EXPECT_EQ(lock.GetOwner(), GetCurrentThreadId());
    }).join();
    EXPECT_EQ(lock.GetOwner(), 0u);
}

TEST(CriticalSectionTest, ExcludesOtherThreads) {
    CThreadCriticalSection lock;
    long counter = 0;  // plain on purpose: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CThreadLock outer(lock);
                // Taking the lock a second time on the same thread would hang if it were not
                // recursive.
                CThreadLock inner(lock);
                ++counter;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // Four threads of 20,000 steps each make 80,000; an increment lost to a race would leave
    // fewer.
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(lock.GetCount(), 0);
}

TEST(CriticalSectionTest, GuardUnlocksWhenLeftByAnException) {
    CThreadCriticalSection lock;
    try {
        CThreadLock guard(lock);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lock.GetCount(), 0);
    EXPECT_EQ(lock.GetOwner(), 0u);
}

// ---- Synchronous workers ---------------------------------------------------------------

class CCallerWorker : public CWorkerThread {
public:
    void Run() override {
        // Recorded inside the body, because IsRunning is false again by the time RunThread
        // returns.
        m_thread = GetCurrentThreadId();
        m_runningInside = IsRunning();
        // This error is stored, not thrown. RunThread has to throw it once the body has ended and
        // clear the pointer.
        if (m_leaveError) m_pendingError = new CInternalError(0xE000A, "t", 1);
        if (m_throw) throw std::runtime_error("body");
    }
    std::uint32_t m_thread = 0;
    bool m_runningInside = false;
    bool m_leaveError = false;
    bool m_throw = false;
};

TEST(WorkerThreadTest, RunsOnTheCallerAndRethrowsItsPendingError) {
    CCallerWorker worker;
    worker.RunThread();
    EXPECT_EQ(worker.m_thread, GetCurrentThreadId());
    EXPECT_TRUE(worker.m_runningInside);
    EXPECT_FALSE(worker.IsRunning());

    worker.m_leaveError = true;
    // The ErrorPtr now holds the error, so the worker must have let go of its pointer; otherwise
    // the next run could throw the same object again.
    ErrorPtr caught = CatchError([&] { worker.RunThread(); });
    ASSERT_NE(caught.get(), nullptr);
    EXPECT_EQ(caught->GetCode(), 0xE000A);
    EXPECT_EQ(worker.GetPendingError(), nullptr);
    caught.reset();

    worker.m_leaveError = false;
    worker.m_throw = true;
    // An exception thrown by a synchronous body reaches the caller unchanged. The asynchronous
    // worker below turns it into a pending error instead.
    EXPECT_THROW(worker.RunThread(), std::runtime_error);
}

// ---- Asynchronous workers --------------------------------------------------------------

class CAsyncThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // The count spans the whole process: a worker surviving from an earlier test would shift
        // both the queue indexes and the point where the limit is reached.
        ASSERT_EQ(CAsyncThread::GetLiveCount(), 0);
    }
    // An ASSERT that fails leaves the test before its own StopLogging, so the global log is
    // stopped here as well.
    void TearDown() override { g_theLog.StopLogging(); }
};

class CCountingWorker : public CAsyncThread {
public:
    // 0 runs normally, 1 throws std::runtime_error, 2 throws an int, 3 throws a CError*.
    std::atomic<int> m_mode{0};
    std::atomic<int> m_runs{0};
    std::atomic<std::uint32_t> m_thread{0};
    // A plain string, written by the body, so it may be read only after Wait has returned.
    std::string m_threadName;
    std::shared_future<void> m_gate;  // when valid, the body waits on it

    void Run() override {
        m_thread = GetCurrentThreadId();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        m_threadName = name;
        if (m_gate.valid()) m_gate.wait();
        // Counted before the switch can throw, so a failing body counts as one run too.
        ++m_runs;
        switch (m_mode.load()) {
        case 1: throw std::runtime_error("body failed");
        case 2: throw 42;
        case 3: throw static_cast<CError*>(new CReadError(L"/f", 2, "t", 1));
        default: break;
        }
    }
};

// Waits (bounded) until the body has left an error behind.
bool WaitForPendingError(const CAsyncThread& worker) {
    // A thousand steps of 10 ms give up after about ten seconds, so a worker that fails to record
    // its error cannot hang the test.
    for (int i = 0; i < 1000 && !worker.GetPendingError(); ++i) std::this_thread::sleep_for(10ms);
    return worker.GetPendingError() != nullptr;
}

TEST_F(CAsyncThreadTest, BodyRunsOnAnAsyncQueue) {
    CCountingWorker worker;
    // Held until checked: a free body may finish before IsRunning is read.
    std::promise<void> release;
    worker.m_gate = release.get_future().share();
    worker.RunThread();
    EXPECT_TRUE(worker.IsRunning());
    release.set_value();
    worker.Wait();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.m_runs, 1);
    EXPECT_NE(worker.m_thread, GetCurrentThreadId());
    EXPECT_EQ(worker.m_threadName, "Async Queue");
}

TEST_F(CAsyncThreadTest, ThirtyLiveWorkersRefuseToRun) {
    std::vector<std::unique_ptr<CCountingWorker>> workers;
    for (int i = 0; i < 30; ++i) workers.push_back(std::make_unique<CCountingWorker>());
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 30);
    // With thirty alive, each of them is refused, even the first one made: what matters is the
    // live count when RunThread is called, not the order of creation.
    for (auto& worker : workers) {
        try {
            worker->RunThread();
            ADD_FAILURE() << "RunThread queued with 30 live workers";
        } catch (CError* error) {
            EXPECT_EQ(error, CMemFullError::GetSafeError());
            EXPECT_EQ(error->GetCode(), 0xE0003);
            // The refusals all throw the one object that GetSafeError returns, so it goes through
            // CError::Delete; a plain delete would destroy it for the next refusal.
            CError::Delete(error);
        }
    }
    // Which worker goes does not matter. With 29 left, the same objects that were refused now run.
    workers.erase(workers.begin() + 7);
    for (auto& worker : workers) worker->RunThread();
    for (auto& worker : workers) {
        worker->Wait();
        EXPECT_EQ(worker->m_runs, 1);
    }
}

TEST_F(CAsyncThreadTest, AWorkerBeyondTheTableRunsOnceASlotIsFree) {
    std::vector<std::unique_ptr<CCountingWorker>> workers;
    for (int i = 0; i < 31; ++i) workers.push_back(std::make_unique<CCountingWorker>());
    // The table is full when the 31st worker is made, so it gets no queue and reports -1.
    EXPECT_EQ(workers.back()->GetQueueIndex(), -1);
    // Two have to go: 31 less one is 30, which is still refused. RunThread then gives the late
    // worker the first freed queue, index 0.
    workers.erase(workers.begin(), workers.begin() + 2);
    CCountingWorker& late = *workers.back();
    late.RunThread();
    late.Wait();
    EXPECT_EQ(late.m_runs, 1);
    EXPECT_EQ(late.GetQueueIndex(), 0);
}

TEST_F(CAsyncThreadTest, FailedBodyIsRethrownExactlyOnce) {
    // The line is the one recorded in the CInternalError that stands in for a foreign exception.
    // It is unused for mode 3, where the body's own CError is kept with its code of 2.
    struct Case {
        int mode;
        int line;
        const char* logLine;
    } cases[] = {
        {1, 260, "CAsyncThread::RunThread: caught std::exception\n"},
        {2, 255, "CAsyncThread::RunThread: caught unknown exception\n"},
        {3, -1, "CAsyncThread::RunThread: caught CError\n"},
    };
    const testsupport::CTempFolder folder("zen-thread");
    const std::filesystem::path log = folder.Path() / "thread.log";
    for (const Case& c : cases) {
        g_theLog.StartLogging(kLogError, log.wstring().c_str());
        CCountingWorker worker;
        worker.m_mode = c.mode;
        worker.RunThread();
        ASSERT_TRUE(WaitForPendingError(worker));
        EXPECT_TRUE(worker.IsRunning());  // tells the waiter to call Wait
        worker.Wait();
        EXPECT_EQ(worker.m_runs, 1);

        // With the mode back at 0 another run of the body would succeed, so an error caught next
        // can only be the stored one.
        worker.m_mode = 0;
        ErrorPtr caught = CatchError([&] { worker.RunThread(); });
        ASSERT_NE(caught.get(), nullptr) << c.mode;
        if (c.mode == 3) {
            EXPECT_EQ(caught->GetCode(), 2);
        } else {
            EXPECT_NE(dynamic_cast<CInternalError*>(caught.get()), nullptr);
            EXPECT_EQ(caught->GetCode(), 0xE000A);
            EXPECT_STREQ(caught->GetSourceFile(), "RazIzazuza/Source/Mac/Thread");
            EXPECT_EQ(caught->GetLine(), c.line);
        }
        caught.reset();
        // The call that threw did not run the body, so the count stays at 1 until the next
        // RunThread.
        worker.Wait();
        EXPECT_EQ(worker.m_runs, 1) << "the body ran again while the error was thrown";

        worker.RunThread();  // runs normally now
        worker.Wait();
        EXPECT_EQ(worker.m_runs, 2);
        g_theLog.StopLogging();

        std::ifstream in(log, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find(std::string("************ERROR************") + c.logLine), std::string::npos) << bytes;
        EXPECT_NE(bytes.find("CAsyncThread::RunThread rethrowing exception\n"), std::string::npos);
    }
}

TEST_F(CAsyncThreadTest, WorkersMadeAfterADestroyNeverShareAQueue) {
    // Destroying this worker brings the live count back to 1 while `blocked` keeps its queue. An
    // index taken from the count alone would then be 1 for both remaining workers.
    auto first = std::make_unique<CCountingWorker>();
    CCountingWorker blocked;
    first.reset();
    CCountingWorker later;  // the live count is 1 again, as when `blocked` was made
    EXPECT_NE(later.GetQueueIndex(), blocked.GetQueueIndex());

    std::promise<void> release;
    blocked.m_gate = release.get_future().share();
    blocked.RunThread();
    later.RunThread();
    // Waiting on a separate thread lets the test report a failure after ten seconds instead of
    // hanging.
    auto waited = std::async(std::launch::async, [&] { later.Wait(); });
    bool returned = waited.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "Wait on one worker waited for another worker's body";
    EXPECT_EQ(later.m_runs, 1);
    // Still 0, which proves that `blocked` was held at its gate while `later` ran to its end.
    EXPECT_EQ(blocked.m_runs, 0);
    // The gate opens before the final waits: if the two did share a queue, the waiting thread
    // could not finish until then.
    release.set_value();
    blocked.Wait();
    waited.wait();
    EXPECT_EQ(blocked.m_runs, 1);
}

TEST_F(CAsyncThreadTest, WaitWhilePausedReturnsOnceThePauseEnds) {
    testhost::SetCrawlerState(kCrawlerScanning);
    EXPECT_EQ(WaitWhilePaused(), kCrawlerScanning);

    testhost::SetCrawlerState(kCrawlerPaused);
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    std::thread waiter([&] {
        result = WaitWhilePaused();
        done = true;
    });
    // Longer than one 1500 ms step, so the waiter has looked at the state again and found it still
    // paused.
    std::this_thread::sleep_for(1600ms);
    EXPECT_FALSE(done.load());
    auto resumed = std::chrono::steady_clock::now();
    testhost::SetCrawlerState(kCrawlerCancelRequested);
    waiter.join();
    auto took = std::chrono::steady_clock::now() - resumed;
    EXPECT_EQ(result.load(), kCrawlerCancelRequested);
    // One 1500 ms step at most, with room for a loaded machine.
    EXPECT_LT(took, 2500ms);
}

}  // namespace
