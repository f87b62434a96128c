// Host events and their delivery. Producers (the core's threads) queue an item and return;
// one dispatcher thread at a time hands the items to the host in queue order, exactly once,
// with no lock held while the host runs. The thread starts when an item arrives and none is
// running, and ends once the queue has stayed empty for a short idle time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxsdk {

// The members only group, meeting and call events use: kept out of line so that the common
// item stays small and cheap to move.
struct CallBackQueueExtras {
  std::string groupId;
  std::string member;
  int confirm = -1;
  std::vector<std::string> members;
  int forbid = 0;
  uint8_t ruleForbid = 0;
  std::string meetingId;
  std::string operation;
  std::string interphoneId;
  int requestControl = 0;
  std::string targetId;
  std::string controller;
  int type = 0;
  std::vector<std::string> contacts;
  int width = 0;
  int height = 0;
};

// One queued host event; owns everything it holds.
struct CallBackQueueItem {
  int code = 0;
  int reason = 0;
  int serial = 0;
  int count = 0;               // records in `records`, or texts in the extras' contacts
  int64_t version = 0;
  uint64_t newestVersion = 0;  // event 372: the server's newest message version
  std::vector<char> payload;   // the record handed to the host, with a trailing zero byte
  std::vector<char> payload2;
  std::vector<char> records;   // `count` fixed-size records back to back
  std::unique_ptr<CallBackQueueExtras> extras;

  CallBackQueueExtras& Extra() {
    if (!extras) extras.reset(new CallBackQueueExtras());
    return *extras;
  }
  void SetPayload(const void* data, size_t len);
  template <class T>
  void SetRecord(const T& record) { SetPayload(&record, sizeof record); }
  template <class T>
  void SetRecords(const std::vector<T>& list) {
    count = static_cast<int>(list.size());
    const char* p = reinterpret_cast<const char*>(list.data());
    records.assign(p, p + list.size() * sizeof(T));
  }
  template <class T>
  T* Payload() { return payload.size() >= sizeof(T) ? reinterpret_cast<T*>(payload.data()) : nullptr; }
  template <class T>
  T* Records() { return count > 0 ? reinterpret_cast<T*>(records.data()) : nullptr; }
};

class EventDispatcher {
 public:
  using Deliver = std::function<void(CallBackQueueItem&)>;
  explicit EventDispatcher(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~EventDispatcher() { Drain(); }
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Queues the item and makes sure a dispatcher thread runs; returns 0.
  int Push(CallBackQueueItem item);
  // Delivers what is queued, then joins the dispatcher thread. From inside a host callback
  // it returns at once (the thread ends on its own after the callback).
  void Drain();
  size_t Pending();
  bool OnDispatcherThread();
  // How long an idle dispatcher waits for the next item before it ends.
  void SetIdleTime(std::chrono::milliseconds idle) { idle_ = idle; }

 private:
  void Run();

  Deliver deliver_;
  std::chrono::milliseconds idle_{20};
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_cv_;
  std::deque<CallBackQueueItem> queue_;
  bool running_ = false;
  bool draining_ = false;
  std::thread::id worker_id_;
  std::mutex start_mu_;  // orders joining the last thread and starting the next
  std::thread thread_;
};

}  // namespace qxsdk
