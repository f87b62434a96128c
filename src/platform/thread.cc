#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace qx {

namespace {
thread_local bool t_named = false;
thread_local int t_scopes = 0;
}  // namespace

void SetCurrentThreadName(const std::string& name) {
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
  t_named = true;
}

bool OnSdkThread() { return t_named || t_scopes > 0; }

SdkThreadScope::SdkThreadScope() { ++t_scopes; }
SdkThreadScope::~SdkThreadScope() { --t_scopes; }

namespace {
// A new thread inherits its creator's nice value, so "normal" means the process's own value as
// it was at load time, not "leave alone".
const int g_baseNice = getpriority(PRIO_PROCESS, 0);
}  // namespace

bool SetCurrentThreadPriority(int priority) {
  // Windows' 15 / -15 are the extremes; the steps in between scale to nice 5 per step.
  int nice_value = priority >= 15 ? -20 : priority <= -15 ? 19 : g_baseNice - 5 * priority;
  if (nice_value < -20) nice_value = -20;
  if (nice_value > 19) nice_value = 19;
  pid_t tid = pid_t(syscall(SYS_gettid));
  if (priority == kThreadPriorityNormal && getpriority(PRIO_PROCESS, id_t(tid)) == nice_value)
    return true;
  if (setpriority(PRIO_PROCESS, id_t(tid), nice_value) == 0) return true;
  // Refused: as high as RLIMIT_NICE lets an unprivileged process go (its soft limit N allows
  // nice values down to 20 - N), when that is above where the thread stands.
  rlimit limit;
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  const int allowed = 20 - static_cast<int>(limit.rlim_cur > 40 ? 40 : limit.rlim_cur);
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, id_t(tid));
  if (errno == 0 && allowed > nice_value && allowed < current) setpriority(PRIO_PROCESS, id_t(tid), allowed);
  return false;
}

int CurrentThreadNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, id_t(pid_t(syscall(SYS_gettid))));
}

namespace {
std::atomic<int> g_failStarts{0};
}  // namespace

void FailThreadStartsForTesting(int count) { g_failStarts.store(count); }

bool Thread::Start(std::string name, std::function<void()> body, int priority) {
  if (thread_.joinable() || !body) return false;
  for (int left = g_failStarts.load(); left > 0;)
    if (g_failStarts.compare_exchange_weak(left, left - 1)) return false;
  try {
    thread_ = std::thread([name = std::move(name), body = std::move(body), priority] {
      if (!name.empty()) SetCurrentThreadName(name);
      SetCurrentThreadPriority(priority);
      body();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

}  // namespace qx
