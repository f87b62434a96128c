// The imitation senders of video calls without camera: one joinable thread each.
#include "call/call_imitation.h"

#include <chrono>

#include "call/call_codes.h"
#include "call/call_media.h"
#include "foundation/trace.h"

namespace qx::call {

std::string CallImitationSenders::Packet(int payloadType, const std::string& prefix) {
  std::string packet = prefix;
  packet.push_back(static_cast<char>(0x80));
  packet.push_back(static_cast<char>((payloadType | 0x80) & 0xff));
  packet.append(18, '\0');
  return packet;
}

int CallImitationSenders::SendOne(const Target& t, int* waitMs) {
  // The call is looked up first, so that nothing is sent for a call that has ended.
  const int wait = waitOf_(t.callId);
  if (wait < 0) return ERR_CALL_BAD_ARGUMENT;
  *waitMs = wait;
  const std::string packet = Packet(t.payloadType, t.prefix);
  const int ret = calls_.Streams().SendRtpPacket(t.channel, packet, t.port, t.ip);
  if (ret != 0) QX_TRACE_ERR("sendImitateMediaPaketProcess,sendImitateMediaPaket,ret=%d\n", ret);
  return 0;
}

void CallImitationSenders::Run(const Target& target) {
  int waitMs = 200;
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    // Taken before the call is looked up: a call that ends while this sender sends still
    // wakes it, rather than leaving it to its 20 s wait.
    const uint64_t round = round_;
    g.unlock();
    const int ret = SendOne(target, &waitMs);
    g.lock();
    if (ret != 0) break;
    wake_.wait_for(g, std::chrono::milliseconds(waitMs),
                            [&] { return stop_ || round_ != round; });
  }
}

void CallImitationSenders::Wake() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++round_;
  }
  wake_.notify_all();
}

void CallImitationSenders::Start(const Target& target) {
  std::lock_guard<std::mutex> g(lock_);
  if (stop_) return;
  // Senders whose call ended are joined here, so that their number stays that of the calls.
  for (auto it = senders_.begin(); it != senders_.end();) {
    if ((*it)->done) {
      (*it)->thread.Join();
      it = senders_.erase(it);
    } else {
      ++it;
    }
  }
  auto entry = std::make_unique<Sender>();
  Sender* raw = entry.get();
  QX_TRACE_INFO("<%-64s>imitation packets to %s:%d,payload=%d", target.callId.c_str(), target.ip.c_str(), target.port,
                target.payloadType);
  if (!raw->thread.Start("qx-call-imitate", [this, target, raw] {
        Run(target);
        raw->done = true;
      }))
    return;
  senders_.push_back(std::move(entry));
}

size_t CallImitationSenders::Count() {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (const auto& t : senders_) n += t->done ? 0 : 1;
  return n;
}

void CallImitationSenders::Stop(bool forGood) {
  std::vector<std::unique_ptr<Sender>> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    threads.swap(senders_);
  }
  wake_.notify_all();
  for (auto& t : threads) t->thread.Join();
  std::lock_guard<std::mutex> g(lock_);
  stop_ = forGood;
}

}  // namespace qx::call
