// The engine's recursive lock, its scope guards, and the worker objects whose
// bodies run either on the caller or on a serial "Async Queue".
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class CError;

// Recursive mutex that records its owner and depth for inspection. The
// constructor throws std::system_error when the mutex cannot be set up: a lock
// that silently protects nothing is worse than no engine at all.
class CThreadCriticalSection {
public:
    CThreadCriticalSection();
    virtual ~CThreadCriticalSection();
    CThreadCriticalSection(const CThreadCriticalSection&) = delete;
    CThreadCriticalSection& operator=(const CThreadCriticalSection&) = delete;

    void Lock();
    void Unlock();

    bool IsInitialised() const { return m_initialised.load(std::memory_order_acquire); }
    // GetCurrentThreadId of the holder, 0 when free.
    std::uint64_t GetOwner() const { return m_owner.load(std::memory_order_acquire); }
    int GetCount() const { return m_count.load(std::memory_order_acquire); }

private:
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_attributes;
    std::atomic<bool> m_initialised{false};
    std::atomic<std::uint64_t> m_owner{0};
    std::atomic<std::int32_t> m_count{0};
};

// Scope guard: holds the lock from construction to destruction. Also the
// locking policy of the engine's string pool.
class CThreadLock {
public:
    explicit CThreadLock(CThreadCriticalSection& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CThreadLock() { m_lock.Unlock(); }
    CThreadLock(const CThreadLock&) = delete;
    CThreadLock& operator=(const CThreadLock&) = delete;

private:
    CThreadCriticalSection& m_lock;
};


// A unit of work. RunThread runs the body on the calling thread and rethrows a
// CError* the body left pending.
class CWorkerThread {
public:
    CWorkerThread();
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // The body.
    virtual void Run() = 0;
    // Answered 0 by every worker; the machinery never asks.
    virtual long GetThreadKind() { return 0; }

    void RunThread();

    bool IsRunning() const { return m_running.load() != 0; }
    // The error kept for the waiter, or null. The worker still owns it.
    CError* GetPendingError() const { return m_pendingError.load(); }

protected:
    // Runs the body with the running flag set and the IN/OUT lines logged.
    void ThreadProc();

    std::atomic<unsigned char> m_running{0};
    std::atomic<CError*> m_pendingError{nullptr};
};

// A worker whose body runs on a serial queue of its own. At most 30 slots
// exist; while 30 or more workers are alive RunThread throws the safe error.
class CAsyncThread : public CWorkerThread {
public:
    static constexpr int kQueueSlots = 30;

    CAsyncThread();
    ~CAsyncThread() override;

    // Queues the body and returns at once; first throws (exactly once) an
    // error left pending by an earlier body.
    void RunThread();
    // Clears the running flag and blocks until every body queued on this
    // worker's slot has finished.
    void Wait();

    // The slot this worker's bodies run on, or -1 when it holds none.
    std::int64_t GetQueueIndex() const { return m_queueIndex; }
    // How many CAsyncThread objects are alive.
    static std::int64_t GetLiveCount();

private:
    void QueuedBody();

    std::int64_t m_queueIndex = -1;
};

// Sleeps in 1500 ms steps while the crawler-host state is 6 (paused); answers
// the last state read.
int WaitWhilePaused();
