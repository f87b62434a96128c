// Shared by the files of CClientVOQ: the scope of the version lock and the small helpers of
// the handlers.
#pragma once

#include <mutex>

#include "events/callback_queue.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {

inline const char* OrNull(const char* s) { return s ? s : "null"; }

// Holds the version lock. Host callbacks never run under it: they are queued for the
// delivery threads.
class VersionScope {
 public:
  explicit VersionScope(std::recursive_mutex& mu) : lock_(mu) {}
  VersionScope(const VersionScope&) = delete;
  VersionScope& operator=(const VersionScope&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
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

}  // namespace qxsdk
