#include "foundation/batch_end.h"

#include <utility>
#include <vector>

namespace qx {

namespace {
thread_local bool t_more = false;
thread_local std::vector<std::pair<void (*)(void*), void*>>* t_deferred = nullptr;
}  // namespace

void SetMoreWaiting(bool more) { t_more = more; }

bool MoreWaiting() { return t_more; }

void AtBatchEnd(void (*fn)(void*), void* arg) {
  if (t_deferred == nullptr) {
    // One list per thread, kept for the thread's life (threads that batch are few and long).
    thread_local std::vector<std::pair<void (*)(void*), void*>> list;
    t_deferred = &list;
  }
  t_deferred->emplace_back(fn, arg);
}

void EndBatch() {
  t_more = false;
  if (t_deferred == nullptr || t_deferred->empty()) return;
  // A call may put off more work; it is on the next batch's list.
  std::vector<std::pair<void (*)(void*), void*>> calls;
  calls.swap(*t_deferred);
  for (auto& c : calls) c.first(c.second);
  calls.clear();
  if (t_deferred->empty()) t_deferred->swap(calls);  // keep the storage
}

}  // namespace qx
