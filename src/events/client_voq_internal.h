// Shared by the files of CClientVOQ: the scope of the version lock, which holds back the host
// calls made under it, and the small helpers of the handlers.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "events/callback_queue.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {

inline const char* OrNull(const char* s) { return s ? s : "null"; }

// Holds the version lock. Direct host calls made while the outermost scope of a thread is
// open wait until it closes, so no SDK lock is held while the host runs.
class VersionScope {
 public:
  explicit VersionScope(std::recursive_mutex& mu);
  ~VersionScope();
  VersionScope(const VersionScope&) = delete;
  VersionScope& operator=(const VersionScope&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  std::vector<std::function<void()>> calls_;
  bool outer_ = false;
};

// The hash a received message's lane is chosen by: its group, or the pair of its accounts,
// as the record holds them.
size_t ConversationHash(const MessageRecord& m);
size_t ConversationHash(const char* sender, const char* receiver, bool group);

// Gives the delivered texts this dispatcher holds back to the response thread's pool; an
// idle lane (`idle`) also trims what the pool keeps after a burst.
void ReturnPushedTexts(bool idle);

// A queue item for the result of request `serial`.
CallBackQueueItem ResultItem(int code, unsigned int serial, int reason);

// Runs now, or after the version lock is released when one is held on this thread.
void CallHost(std::function<void()> call);

}  // namespace qxsdk
