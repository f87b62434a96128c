// Work a thread can put off until the end of the batch it is working through. The response
// thread handles received frames one at a time; what one frame makes for another thread (a
// wake-up of the thread that delivers it) is better made once for the frames read together
// than once for each. The thread that works in batches says, per item, whether more wait
// behind it, and runs what was put off when its queue is empty.
#pragma once

namespace qx {

// On this thread: whether more items wait behind the one being handled (false on any thread
// that does not work in batches).
void SetMoreWaiting(bool more);
bool MoreWaiting();
// Runs `fn(arg)` on this thread at its batch's end; only while MoreWaiting() (the caller does
// the work at once otherwise). The caller keeps one such call per arg.
void AtBatchEnd(void (*fn)(void*), void* arg);
// The batch ended: runs what was put off, oldest first, and clears MoreWaiting().
void EndBatch();

}  // namespace qx
