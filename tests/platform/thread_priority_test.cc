// Thread priorities: a time-critical thread goes as high as the process may set, and where
// raising is refused it stops quietly at that limit.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/thread.h"

namespace {

// In a child without CAP_SYS_NICE and with RLIMIT_NICE at `limit`: the nice value a
// time-critical thread gets, or 100 + a step that failed.
int NiceOfTimeCriticalThreadUnder(rlim_t limit) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return 100;
  const pid_t child = fork();
  if (child == 0) {
    close(pipefd[0]);
    int result = 101;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
      data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
      data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
      data[CAP_SYS_NICE / 32].inheritable &= ~(1u << (CAP_SYS_NICE % 32));
      rlimit r;
      getrlimit(RLIMIT_NICE, &r);
      r.rlim_cur = limit;
      if (syscall(SYS_capset, &header, data) != 0) {
        result = 102;
      } else if (setrlimit(RLIMIT_NICE, &r) != 0) {
        result = 103;
      } else {
        qx::Thread t("qx-priority", [&] { result = qx::CurrentThreadNice(); }, qx::kThreadPriorityTimeCritical);
        t.Join();
      }
    }
    (void)!write(pipefd[1], &result, sizeof result);
    _exit(0);
  }
  close(pipefd[1]);
  int result = 104;
  if (read(pipefd[0], &result, sizeof result) != sizeof result) result = 105;
  close(pipefd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

TEST(ThreadPriority, TimeCriticalFallsBackToTheLimitTheProcessMaySet) {
  // The table's nice values are counted from 0; a run under nice(1) starts elsewhere.
  if (getpriority(PRIO_PROCESS, 0) != 0) GTEST_SKIP() << "the test starts at nice 0 only";
  struct Case {
    rlim_t limit;
    int nice;
  };
  // RLIMIT_NICE N allows nice values down to 20 - N; 0 allows nothing above where we stand.
  const Case cases[] = {{25, -5}, {30, -10}, {40, -20}, {0, 0}, {20, 0}};
  // Raising the hard limit needs a privilege containers often lack: such rows cannot be set up.
  rlimit hard;
  ASSERT_EQ(0, getrlimit(RLIMIT_NICE, &hard));
  int skipped = 0;
  for (const Case& c : cases) {
    if (c.limit > hard.rlim_max) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(c.nice, NiceOfTimeCriticalThreadUnder(c.limit)) << "limit " << c.limit;
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " rows need RLIMIT_NICE above its hard limit " << hard.rlim_max;
}

TEST(ThreadPriority, NormalThreadsKeepTheProcesssValue) {
  int nice = 100;
  qx::Thread t("qx-normal", [&] { nice = qx::CurrentThreadNice(); });
  t.Join();
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice);
}

}  // namespace
