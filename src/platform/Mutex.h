#pragma once

#include <mutex>

// A mutex the compiler checks. Built with clang and -Wthread-safety, a member marked
// QINGTONG_GUARDED_BY(m) that is touched without m held, or a function marked
// QINGTONG_REQUIRES(m) called without it, is a compile error; other compilers ignore the marks.
// The order in which the program's mutexes may be nested is written in LockOrder.h.

#if defined(__clang__)
#define QINGTONG_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QINGTONG_THREAD_ANNOTATION(x)
#endif

#define QINGTONG_CAPABILITY(x) QINGTONG_THREAD_ANNOTATION(capability(x))
#define QINGTONG_SCOPED_CAPABILITY QINGTONG_THREAD_ANNOTATION(scoped_lockable)
#define QINGTONG_GUARDED_BY(x) QINGTONG_THREAD_ANNOTATION(guarded_by(x))
#define QINGTONG_PT_GUARDED_BY(x) QINGTONG_THREAD_ANNOTATION(pt_guarded_by(x))
#define QINGTONG_REQUIRES(...) QINGTONG_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QINGTONG_EXCLUDES(...) QINGTONG_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QINGTONG_ACQUIRE(...) QINGTONG_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QINGTONG_RELEASE(...) QINGTONG_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QINGTONG_TRY_ACQUIRE(...) QINGTONG_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QINGTONG_ACQUIRED_AFTER(...) QINGTONG_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QINGTONG_NO_THREAD_SAFETY_ANALYSIS QINGTONG_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qingtong {

// std::mutex with the marks above. Usable with std::condition_variable_any.
class QINGTONG_CAPABILITY("mutex") Mutex {
public:
    void lock() QINGTONG_ACQUIRE() { m_mutex.lock(); }
    void unlock() QINGTONG_RELEASE() { m_mutex.unlock(); }
    bool try_lock() QINGTONG_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

// Holds a Mutex for its scope (std::lock_guard the analysis understands). unlock() and
// lock() let a condition_variable_any wait on it.
class QINGTONG_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) QINGTONG_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexLock() QINGTONG_RELEASE()
    {
        if (m_held)
            m_mutex.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() QINGTONG_ACQUIRE()
    {
        m_mutex.lock();
        m_held = true;
    }
    void unlock() QINGTONG_RELEASE()
    {
        m_held = false;
        m_mutex.unlock();
    }

private:
    Mutex& m_mutex;
    bool m_held = true;
};

} // namespace qingtong
