// Joinable named threads. Long-lived loops are stopped by their owner with a flag, a wake-up
// (platform/socket_wake.h) and Join(); nothing is killed or abandoned.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qx {

// Windows-style priorities as the callers pass them: 15 time critical, 2 highest,
// 1 above normal, 0 normal, -1 below normal, -2 lowest, -15 idle.
constexpr int kThreadPriorityNormal = 0;
constexpr int kThreadPriorityTimeCritical = 15;

// Names the calling thread (cut to the 15 characters Linux keeps) and marks it as one of the
// SDK's own: every SDK thread names itself, "qx-..." by convention.
void SetCurrentThreadName(const std::string& name);
// Whether the calling thread is the SDK's (named above, or inside an SdkThreadScope): a stop
// asked on such a thread cannot wait for it, since the stop is what the thread's owner joins.
bool OnSdkThread();
// Marks a thread of a library the SDK drives (GStreamer's, GLib's) as the SDK's while it runs
// SDK code that may call the host.
class SdkThreadScope {
 public:
  SdkThreadScope();
  ~SdkThreadScope();
  SdkThreadScope(const SdkThreadScope&) = delete;
  SdkThreadScope& operator=(const SdkThreadScope&) = delete;
};
// Best effort: maps the priority onto the thread's nice value. Raising it needs privileges
// most processes lack; such a request fails silently and the result says so.
// Where raising is refused the thread goes as high as the process may set, quietly.
bool SetCurrentThreadPriority(int priority);
// The calling thread's nice value.
int CurrentThreadNice();

// Makes the next `count` thread starts fail as if the system had refused them (tests).
void FailThreadStartsForTesting(int count);

// A mutex whose waiter spins a little before it sleeps (glibc's adaptive kind), for a lock
// that two busy threads take for a few instructions each: a sleep and a wake-up at every
// meeting would cost many times the wait.
class AdaptiveMutex {
 public:
  AdaptiveMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~AdaptiveMutex() { pthread_mutex_destroy(&mu_); }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;
  void lock() { pthread_mutex_lock(&mu_); }
  void unlock() { pthread_mutex_unlock(&mu_); }
  bool try_lock() { return pthread_mutex_trylock(&mu_) == 0; }

 private:
  pthread_mutex_t mu_;
};

// Looks at `ready` for up to `budget` before the caller goes to sleep: on a virtual machine a
// wake-up reaches an idle core only after tens of microseconds, so a thread that expects its
// next work that soon spends less watching for it. True as soon as `ready` holds.
template <typename Ready>
bool SpinFor(std::chrono::microseconds budget, Ready ready) {
  const auto end = std::chrono::steady_clock::now() + budget;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    // A thread that waits for this core runs first: the watch must not hold up the work it
    // waits for (without, a loaded machine's set-up took half as long again).
    sched_yield();
  }
}

class Thread {
 public:
  Thread() = default;
  // Starts at once; check joinable() to know whether the start succeeded.
  Thread(std::string name, std::function<void()> body, int priority = kThreadPriorityNormal) {
    Start(std::move(name), std::move(body), priority);
  }
  ~Thread() { Join(); }
  Thread(Thread&&) = default;
  Thread& operator=(Thread&& other) {
    Join();
    thread_ = std::move(other.thread_);
    return *this;
  }

  // The body runs only after the name and the priority were applied. False when the system
  // refused to create a thread (or one is still attached to this object).
  bool Start(std::string name, std::function<void()> body, int priority = kThreadPriorityNormal);
  // Waits for the body to return; does nothing when no thread is attached or when called
  // from the thread itself.
  void Join();
  // Lets the thread run on by itself; the object is empty afterwards.
  void Detach() {
    if (thread_.joinable()) thread_.detach();
  }
  bool joinable() const { return thread_.joinable(); }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::thread thread_;
};

}  // namespace qx
