#include "Linux/Thread.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Linux/WinCompat.h"

namespace {

constexpr const char* kThreadSource = "RazIzazuza/Source/Mac/Thread";

// One serial queue: a thread made on first use that runs the added bodies in
// order. Stopped and joined when the process ends.
class CSerialQueue {
public:
    CSerialQueue() = default;
    ~CSerialQueue() { Stop(); }
    CSerialQueue(const CSerialQueue&) = delete;
    CSerialQueue& operator=(const CSerialQueue&) = delete;

    void Add(std::function<void()> body) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Loop(); });
        }
        m_bodies.push_back(std::move(body));
        m_work.notify_one();
    }

    // Blocks until every body added so far (and any added meanwhile) has run.
    void WaitAll() {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_idle.wait(guard, [this] { return m_bodies.empty() && !m_busy; });
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
            m_bodies.clear();
            m_work.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void Loop() {
        pthread_setname_np(pthread_self(), "Async Queue");
        std::unique_lock<std::mutex> guard(m_mutex);
        for (;;) {
            m_work.wait(guard, [this] { return m_stop || !m_bodies.empty(); });
            if (m_stop) break;
            std::function<void()> body = std::move(m_bodies.front());
            m_bodies.pop_front();
            m_busy = true;
            guard.unlock();
            body();  // the queued body catches everything itself
            guard.lock();
            m_busy = false;
            if (m_bodies.empty()) m_idle.notify_all();
        }
        m_busy = false;
        m_idle.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_bodies;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// The slot table of the asynchronous workers. Each live worker holds a slot no
// other live worker holds; queues stay in their slots until process exit.
class CQueueTable {
public:
    static CQueueTable& Get() {
        static CQueueTable table;
        return table;
    }

    std::mutex& Mutex() { return m_mutex; }
    std::int64_t& LiveCount() { return m_liveCount; }

    // The lowest free slot with its queue made, or -1 when all are taken.
    // Called under Mutex().
    std::int64_t TakeSlot() {
        for (std::size_t i = 0; i < m_taken.size(); ++i) {
            if (m_taken[i]) continue;
            if (!m_queues[i]) m_queues[i] = std::make_unique<CSerialQueue>();
            m_taken[i] = true;
            return static_cast<std::int64_t>(i);
        }
        return -1;
    }
    void FreeSlot(std::int64_t slot) {
        if (slot >= 0 && slot < CAsyncThread::kQueueSlots) m_taken[static_cast<std::size_t>(slot)] = false;
    }
    CSerialQueue* Queue(std::int64_t slot) {
        if (slot < 0 || slot >= CAsyncThread::kQueueSlots) return nullptr;
        return m_queues[static_cast<std::size_t>(slot)].get();
    }

private:
    CQueueTable() = default;

    std::mutex m_mutex;
    std::int64_t m_liveCount = 0;
    std::array<bool, CAsyncThread::kQueueSlots> m_taken{};
    std::array<std::unique_ptr<CSerialQueue>, CAsyncThread::kQueueSlots> m_queues;
};

// A new CInternalError, or the safe error when even that cannot be had.
CError* NewInternalError(int line) {
    try {
        return new CInternalError(kErrInternal, kThreadSource, line);
    } catch (...) {
        return CMemFullError::GetSafeError(kThreadSource, line);
    }
}

}  // namespace

// ---- CThreadCriticalSection ------------------------------------------------------------

CThreadCriticalSection::CThreadCriticalSection() {
    int rc = pthread_mutexattr_init(&m_attributes);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_mutexattr_init");
    rc = pthread_mutexattr_settype(&m_attributes, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(&m_mutex, &m_attributes);
    if (rc != 0) {
        pthread_mutexattr_destroy(&m_attributes);
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
    }
    m_initialised.store(true, std::memory_order_release);
}

CThreadCriticalSection::~CThreadCriticalSection() {
    if (m_initialised.exchange(false)) {
        pthread_mutex_destroy(&m_mutex);
        pthread_mutexattr_destroy(&m_attributes);
    }
}

void CThreadCriticalSection::Lock() {
    if (!m_initialised.load(std::memory_order_acquire)) return;
    pthread_mutex_lock(&m_mutex);
    m_owner.store(GetCurrentThreadId(), std::memory_order_release);
    m_count.fetch_add(1, std::memory_order_acq_rel);
}

void CThreadCriticalSection::Unlock() {
    if (!m_initialised.load(std::memory_order_acquire)) return;
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) m_owner.store(0, std::memory_order_release);
    pthread_mutex_unlock(&m_mutex);
}

// ---- CWorkerThread ---------------------------------------------------------------------

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread() {
    // An error nobody collected would otherwise leak.
    CError::Delete(m_pendingError.exchange(nullptr));
}

void CWorkerThread::ThreadProc() {
    g_theLog.Log(kLogDetail, "CWorkerThread::ThreadProc IN\n");
    m_running.exchange(1);
    Run();
    g_theLog.Log(kLogDetail, "CWorkerThread::ThreadProc OUT\n");
    m_running.exchange(0);
}

void CWorkerThread::RunThread() {
    g_theLog.Log(kLogDetail, "CWorkerThread::RunThread IN\n");
    ThreadProc();
    if (CError* pending = m_pendingError.exchange(nullptr)) {
        g_theLog.Log(kLogError, "CWorkerThread::RunThread rethrowing exception\n");
        throw pending;
    }
    g_theLog.Log(kLogDetail, "CWorkerThread::RunThread OUT\n");
}

// ---- CAsyncThread ----------------------------------------------------------------------

CAsyncThread::CAsyncThread() {
    CQueueTable& table = CQueueTable::Get();
    std::lock_guard<std::mutex> guard(table.Mutex());
    m_queueIndex = table.TakeSlot();
    ++table.LiveCount();
}

CAsyncThread::~CAsyncThread() {
    // The slot must not pass to another worker while a body of this one runs.
    Wait();
    CQueueTable& table = CQueueTable::Get();
    std::lock_guard<std::mutex> guard(table.Mutex());
    table.FreeSlot(m_queueIndex);
    m_queueIndex = -1;
    --table.LiveCount();
}

std::int64_t CAsyncThread::GetLiveCount() {
    CQueueTable& table = CQueueTable::Get();
    std::lock_guard<std::mutex> guard(table.Mutex());
    return table.LiveCount();
}

void CAsyncThread::RunThread() {
    g_theLog.Log(kLogDetail, "CAsyncThread::RunThread IN\n");
    CQueueTable& table = CQueueTable::Get();
    CSerialQueue* queue = nullptr;
    {
        std::lock_guard<std::mutex> guard(table.Mutex());
        if (table.LiveCount() >= kQueueSlots) throw CMemFullError::GetSafeError(kThreadSource, 244);
        // A worker made while every slot was taken gets one once a slot is free.
        if (m_queueIndex < 0) m_queueIndex = table.TakeSlot();
        queue = table.Queue(m_queueIndex);
    }
    // Each pending error is thrown exactly once, and the body does not run
    // while the caller unwinds.
    if (CError* pending = m_pendingError.exchange(nullptr)) {
        g_theLog.Log(kLogError, "CAsyncThread::RunThread rethrowing exception\n");
        throw pending;
    }
    if (!queue) throw CMemFullError::GetSafeError(kThreadSource, 244);
    // Set before queueing, so a waiter that looks at the flag right after this
    // call always waits for the body.
    m_running.exchange(1);
    queue->Add([this] { QueuedBody(); });
    g_theLog.Log(kLogDetail, "CAsyncThread::RunThread OUT\n");
}

void CAsyncThread::QueuedBody() {
    CError* caught = nullptr;
    try {
        g_theLog.Log(kLogDetail, "CWorkerThread::ThreadProc IN\n");
        Run();
        g_theLog.Log(kLogDetail, "CWorkerThread::ThreadProc OUT\n");
        m_running.exchange(0);
        return;
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CAsyncThread::RunThread: caught CError\n");
        caught = error;
    } catch (const std::exception&) {
        g_theLog.Log(kLogError, "CAsyncThread::RunThread: caught std::exception\n");
        caught = NewInternalError(260);
    } catch (...) {
        g_theLog.Log(kLogError, "CAsyncThread::RunThread: caught unknown exception\n");
        caught = NewInternalError(255);
    }
    // The running flag stays set: the waiter is to call Wait. An error left
    // by an earlier body is kept; a second one is dropped, never leaked.
    CError* expected = nullptr;
    if (!m_pendingError.compare_exchange_strong(expected, caught)) CError::Delete(caught);
}

void CAsyncThread::Wait() {
    m_running.exchange(0);
    CSerialQueue* queue = nullptr;
    {
        CQueueTable& table = CQueueTable::Get();
        std::lock_guard<std::mutex> guard(table.Mutex());
        queue = table.Queue(m_queueIndex);
    }
    if (queue) queue->WaitAll();
}

// ---- Pausing ---------------------------------------------------------------------------

int WaitWhilePaused() {
    int state = HostGetCrawlerState();
    while (state == kCrawlerPaused) {
        Sleep(1500);
        state = HostGetCrawlerState();
    }
    return state;
}
