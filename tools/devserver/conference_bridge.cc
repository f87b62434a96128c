#include "devserver/conference_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "engine/gst_line.h"
#include "platform/socket_io.h"
#include "platform/socket_wake.h"

namespace qx::devserver {

namespace {

// The mix runs at opus's own rate, so members in opus hear each other at full band; G.711
// legs are resampled to and from it in their lines.
constexpr int kRate = 48000;
constexpr size_t kFrame = kRate / 50;        // 20 ms
constexpr size_t kMaxQueued = kRate / 5;     // 200 ms: older audio is dropped, not delayed
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kMaxLate = std::chrono::milliseconds(200);
constexpr uint64_t kTickNs = 20000000;
constexpr const char* kRawCaps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";
// A pipeline that falls behind (a busy machine starves its streaming thread) drops its oldest
// buffers past 200 ms, as the mix drops a member's oldest audio: otherwise its appsrc queues
// seconds, and a member hears every change of the mix (a speak right taken) that much later.
constexpr const char* kBoundedQueue = " leaky-type=downstream max-time=200000000 ";

struct CodecLine {
  const char* encoding;
  int clock_rate;
  const char* decode;  // depayloader named "depay" and decoder
  const char* encode;  // encoder and payloader (the payload type is appended)
  std::initializer_list<const char*> elements;
};

const CodecLine kCodecs[] = {
    {"PCMU", 8000, "rtppcmudepay name=depay ! mulawdec", "audio/x-raw,rate=8000 ! mulawenc ! rtppcmupay",
     {"rtppcmudepay", "mulawdec", "mulawenc", "rtppcmupay"}},
    {"PCMA", 8000, "rtppcmadepay name=depay ! alawdec", "audio/x-raw,rate=8000 ! alawenc ! rtppcmapay",
     {"rtppcmadepay", "alawdec", "alawenc", "rtppcmapay"}},
    {"OPUS", 48000, "rtpopusdepay name=depay ! opusdec", "opusenc frame-size=20 ! rtpopuspay",
     {"rtpopusdepay", "opusdec", "opusenc", "rtpopuspay"}},
};

// Opus runs a 48 kHz RTP clock whatever its rtpmap says (RFC 7587); older hosts write the rate
// they encode at there (opus/16000) and still stamp at 48 kHz, as our engine does.
bool IsOpusRate(int rate) { return rate == 8000 || rate == 16000 || rate == 48000; }

const CodecLine* FindCodec(const std::string& encoding, int clock_rate) {
  std::string upper = encoding;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const CodecLine& c : kCodecs)
    if (upper == c.encoding && (clock_rate == c.clock_rate || (upper == "OPUS" && IsOpusRate(clock_rate)))) return &c;
  return nullptr;
}

std::string Key(const std::string& meeting, const std::string& account) { return meeting + '\n' + account; }

}  // namespace

bool BridgeSupports(const std::string& encoding, int clock_rate) {
  const CodecLine* c = FindCodec(encoding, clock_rate);
  return c && engine::EnsureGstreamer() && engine::HaveElements(c->elements);
}

void MixLimiter::Apply(const int32_t* sum, int16_t* out, size_t n) {
  int32_t peak = 0;
  for (size_t k = 0; k < n; ++k) peak = std::max(peak, std::abs(sum[k]));
  const double need = peak > kCeiling ? static_cast<double>(kCeiling) / peak : 1.0;
  const double from = gain_;
  const bool attack = need < from;
  gain_ = attack ? need : std::min(need, from * kReleasePerFrame);
  // Down within a few milliseconds, up over the whole frame: a stepped gain would click.
  const size_t ramp = attack ? std::min(n, kAttackSamples) : n;
  for (size_t k = 0; k < n; ++k) {
    double g = k < ramp ? from + (gain_ - from) * static_cast<double>(k + 1) / static_cast<double>(ramp) : gain_;
    // Inside an attack's ramp a sample may still ask for less than the ramp gives it.
    if (attack && sum[k] != 0) g = std::min(g, static_cast<double>(kCeiling) / std::abs(sum[k]));
    out[k] = static_cast<int16_t>(std::lround(sum[k] * g));
  }
}

struct ConferenceBridge::State : std::enable_shared_from_this<State> {
  struct Leg {
    std::string meeting, account;
    int payload_type = 0;
    const CodecLine* line = nullptr;  // its codec's pipelines and encoding name
    platform::UniqueFd fd;
    sockaddr_in peer{};  // under State::mu once the leg is in the table
    engine::GstLine receive, send;
    // Guarded by State::mu.
    std::deque<int16_t> queued;
    uint64_t sent = 0, received = 0;
    bool ready = false;    // its lines run: it is read and mixed
    bool started = false;
    uint64_t first_beat = 0;  // the beat of its first mix
    MixLimiter limiter;       // of the mix it is sent
    // opusenc stamps its first packet 6.5 ms (its look-ahead, 312 samples at 48 kHz) before the
    // grid of all the others: that packet is left out, or a receiver whose timeline starts at
    // the first packet finds every later one off the 2.5 ms steps it conceals in.
    bool skip_first = false;
  };

  MeetingRoster* roster;
  mutable std::mutex mu;  // legs, meetings, every leg's queue and counters
  std::map<std::string, std::shared_ptr<Leg>> legs;
  std::map<std::string, RosterMeeting> meetings;  // what the roster said last
  GoneFn gone_fn;  // under mu
  std::atomic<uint64_t> ticks{0};
  // The mix's beats since the start, counting those a stalled machine skipped: a leg's mix is
  // stamped with its beat, so that its RTP timestamps step by exactly one frame and jump over
  // what was never sent.
  uint64_t beat = 0;  // mixer thread only
  std::atomic<bool> stop{false};
  platform::WakeEvent wake;
  std::thread thread;

  // The lines thread builds a joined leg's lines and stops a gone leg's, so that the server
  // thread that answers a call never waits for GStreamer: each takes a millisecond or more.
  struct LinesJob {
    std::shared_ptr<Leg> leg;
    bool start = false;
  };
  std::mutex jobs_mu;  // the jobs and lines_stop; never held with mu
  std::condition_variable jobs_cv;
  std::deque<LinesJob> jobs;
  bool lines_stop = false;
  std::thread lines_thread;

  explicit State(MeetingRoster* r) : roster(r) {}

  void Queue(std::shared_ptr<Leg> leg, bool start) {
    if (!leg) return;
    {
      std::lock_guard<std::mutex> g(jobs_mu);
      jobs.push_back({std::move(leg), start});
    }
    jobs_cv.notify_one();
  }

  void Refresh(const std::string& meeting_id) {
    RosterMeeting m;
    const bool found = roster && roster->Find(meeting_id, &m);
    std::vector<std::string> gone;
    GoneFn tell;
    {
      std::lock_guard<std::mutex> g(mu);
      for (auto& [key, leg] : legs)
        if (leg->meeting == meeting_id && (!found || !m.Member(leg->account))) gone.push_back(leg->account);
      if (found)
        meetings[meeting_id] = std::move(m);
      else
        meetings.erase(meeting_id);  // its legs are heard by nobody and hear nothing
      tell = gone_fn;
    }
    if (tell)
      for (const std::string& account : gone) tell(meeting_id, account);
  }

  std::shared_ptr<Leg> LegOf(const std::string& meeting, const std::string& account) const {
    auto it = legs.find(Key(meeting, account));
    return it == legs.end() ? nullptr : it->second;
  }

  uint64_t Count(const std::string& meeting, const std::string& account, uint64_t Leg::*counter) const {
    std::lock_guard<std::mutex> g(mu);
    auto leg = LegOf(meeting, account);
    return leg ? (*leg).*counter : 0;
  }

  void Run();
  void ReadLeg(const std::shared_ptr<Leg>& leg);
  void Mix();
  void LinesLoop();
  bool StartLines(const std::shared_ptr<Leg>& leg);
  void Ready(const std::shared_ptr<Leg>& leg, bool started);
};

void ConferenceBridge::State::ReadLeg(const std::shared_ptr<Leg>& leg) {
  uint8_t buf[2048];
  in_addr host{};
  {
    std::lock_guard<std::mutex> g(mu);
    host = leg->peer.sin_addr;
  }
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(leg->fd.get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    // RTP of the member's codec from the member's host only: RTCP, DTMF, comfort noise and
    // strangers stay out of the jitter buffer.
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != host.s_addr) continue;
    if (n < 12 || (buf[0] >> 6) != 2 || (buf[1] & 0x7f) != leg->payload_type) continue;
    {
      std::lock_guard<std::mutex> g(mu);
      ++leg->received;
    }
    leg->receive.Push(buf, static_cast<size_t>(n));
  }
}

void ConferenceBridge::State::Mix() {
  struct Out {
    std::shared_ptr<Leg> leg;
    std::vector<int16_t> pcm;
    uint64_t beat;  // since the leg's first mix
  };
  std::vector<Out> outs;
  {
    std::lock_guard<std::mutex> g(mu);
    std::map<std::string, std::vector<std::pair<std::shared_ptr<Leg>, std::vector<int16_t>>>> by_meeting;
    for (auto& [key, leg] : legs) {
      if (!leg->ready) continue;
      // Every leg's queue is drained each tick, heard or not, so that none falls behind.
      std::vector<int16_t> frame(kFrame, 0);
      const size_t n = std::min(kFrame, leg->queued.size());
      std::copy(leg->queued.begin(), leg->queued.begin() + static_cast<long>(n), frame.begin());
      leg->queued.erase(leg->queued.begin(), leg->queued.begin() + static_cast<long>(n));
      by_meeting[leg->meeting].emplace_back(leg, std::move(frame));
    }
    std::vector<int32_t> all(kFrame), sum(kFrame);
    for (auto& [id, members] : by_meeting) {
      auto m = meetings.find(id);
      if (m == meetings.end()) continue;
      const RosterMeeting& meeting = m->second;
      // Everyone heard summed once; each listener's mix is that less its own voice.
      std::fill(all.begin(), all.end(), 0);
      std::vector<bool> heard(members.size());
      for (size_t i = 0; i < members.size(); ++i) {
        const RosterMember* r = meeting.Member(members[i].first->account);
        heard[i] = r && r->speak && (!meeting.interphone || meeting.floor == r->account);
        if (heard[i])
          for (size_t k = 0; k < kFrame; ++k) all[k] += members[i].second[k];
      }
      for (size_t j = 0; j < members.size(); ++j) {
        const RosterMember* r = meeting.Member(members[j].first->account);
        if (!r || !r->listen) continue;
        for (size_t k = 0; k < kFrame; ++k) sum[k] = all[k] - (heard[j] ? members[j].second[k] : 0);
        Leg& leg = *members[j].first;
        if (!leg.started) {
          leg.started = true;
          leg.first_beat = beat;
        }
        Out out{members[j].first, std::vector<int16_t>(kFrame), beat - leg.first_beat};
        leg.limiter.Apply(sum.data(), out.pcm.data(), kFrame);
        outs.push_back(std::move(out));
      }
    }
  }
  for (Out& o : outs) {
    // Stamped by the beat, not by when the push happens to run: pushes of a late beat come in
    // a burst, and stamps taken then would step by less than a frame, which a receiver that
    // plays out on the sender's timeline (ours, with opus: it conceals in 2.5 ms steps) skips.
    const size_t bytes = o.pcm.size() * sizeof(int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, o.pcm.data(), bytes);
    GST_BUFFER_PTS(buffer) = o.beat * kTickNs;
    GST_BUFFER_DURATION(buffer) = kTickNs;
    o.leg->send.PushBuffer(buffer);
  }
  ++beat;
  ++ticks;
}

void ConferenceBridge::State::Run() {
  auto next = std::chrono::steady_clock::now() + kTick;
  while (!stop) {
    std::vector<std::shared_ptr<Leg>> polled;
    std::vector<pollfd> fds{{wake.fd(), POLLIN, 0}};
    {
      std::lock_guard<std::mutex> g(mu);
      for (auto& [key, leg] : legs) {
        if (!leg->ready) continue;  // what it is sent waits in its socket
        polled.push_back(leg);
        fds.push_back({leg->fd.get(), POLLIN, 0});
      }
    }
    auto now = std::chrono::steady_clock::now();
    const int wait_ms = next > now ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count()) : 0;
    if (poll(fds.data(), fds.size(), wait_ms) > 0) {
      if (fds[0].revents) wake.Drain();
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & POLLIN) ReadLeg(polled[i - 1]);
    }
    now = std::chrono::steady_clock::now();
    if (now - next > kMaxLate) {  // a stalled machine: start the beat anew, the time it lost skipped
      beat += static_cast<uint64_t>((now - next) / kTick);
      next = now;
    }
    while (now >= next && !stop) {
      Mix();
      next += kTick;
    }
  }
}

ConferenceBridge::ConferenceBridge(MeetingRoster* roster) : state_(std::make_shared<State>(roster)) {
  if (!roster) return;
  std::weak_ptr<State> weak = state_;
  roster->OnChange([weak](const std::string& meeting_id) {
    if (auto s = weak.lock()) s->Refresh(meeting_id);
  });
}

ConferenceBridge::~ConferenceBridge() {
  Stop();
  if (state_->roster) state_->roster->OnChange(nullptr);
}

bool ConferenceBridge::Start() {
  if (state_->thread.joinable()) return true;
  // GStreamer starts with the first leg (HaveElements in Join): a devserver that never mixes
  // never loads it.
  if (!state_->wake.ok()) return false;
  state_->stop = false;
  {
    std::lock_guard<std::mutex> g(state_->jobs_mu);
    state_->lines_stop = false;
  }
  state_->lines_thread = std::thread([s = state_] { s->LinesLoop(); });
  state_->thread = std::thread([s = state_] {
    platform::BlockSigpipeInThisThread();
    s->Run();
  });
  return true;
}

void ConferenceBridge::Stop() {
  if (state_->thread.joinable()) {
    state_->stop = true;
    state_->wake.Signal();
    state_->thread.join();
  }
  if (state_->lines_thread.joinable()) {
    // The lines of legs that left are stopped before it ends.
    {
      std::lock_guard<std::mutex> g(state_->jobs_mu);
      state_->lines_stop = true;
    }
    state_->jobs_cv.notify_one();
    state_->lines_thread.join();
  }
  std::map<std::string, std::shared_ptr<State::Leg>> legs;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    legs.swap(state_->legs);
  }
  for (auto& [key, leg] : legs) {
    leg->receive.Stop();
    leg->send.Stop();
  }
}

bool ConferenceBridge::State::StartLines(const std::shared_ptr<Leg>& leg) {
  std::weak_ptr<State> weak_state = shared_from_this();
  std::weak_ptr<Leg> weak_leg = leg;
  const CodecLine* line = leg->line;
  const std::string pt = std::to_string(leg->payload_type);
  std::string caps = "application/x-rtp,media=audio,clock-rate=" + std::to_string(line->clock_rate) +
                     ",encoding-name=" + line->encoding + ",payload=" + pt;
  if (std::string(line->encoding) == "OPUS") caps += ",encoding-params=(string)2";
  const std::string decode = std::string("appsrc name=src is-live=true format=time do-timestamp=true") +
                             kBoundedQueue + "caps=\"" + caps +
                             "\" ! rtpjitterbuffer latency=60 ! " + line->decode +
                             " ! audioconvert ! audioresample ! " + kRawCaps + " ! appsink name=sink sync=false";
  const bool receiving = leg->receive.Start(decode, [weak_state, weak_leg](GstSample* sample) {
    auto s = weak_state.lock();
    auto l = weak_leg.lock();
    if (!s || !l) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const auto* pcm = reinterpret_cast<const int16_t*>(map.data);
    const size_t n = map.size / 2;
    {
      std::lock_guard<std::mutex> g(s->mu);
      l->queued.insert(l->queued.end(), pcm, pcm + n);
      if (l->queued.size() > kMaxQueued)
        l->queued.erase(l->queued.begin(), l->queued.begin() + static_cast<long>(l->queued.size() - kMaxQueued));
    }
    gst_buffer_unmap(buffer, &map);
  }, "bridge receive");
  const std::string encode = std::string("appsrc name=src is-live=true format=time") + kBoundedQueue + "caps=" +
                             kRawCaps + " ! audioconvert ! audioresample ! " + line->encode + " pt=" + pt +
                             " ! appsink name=sink sync=false";
  const bool sending = receiving && leg->send.Start(encode, [weak_state, weak_leg](GstSample* sample) {
    auto s = weak_state.lock();
    auto l = weak_leg.lock();
    if (!s || !l) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    sockaddr_in to{};
    {
      std::lock_guard<std::mutex> g(s->mu);
      if (l->skip_first) {
        l->skip_first = false;
        return;
      }
      to = l->peer;
    }
    if (to.sin_port == 0) return;  // not answered yet
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const ssize_t n = sendto(l->fd.get(), map.data, map.size, MSG_NOSIGNAL | MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    gst_buffer_unmap(buffer, &map);
    if (n < 0) return;
    std::lock_guard<std::mutex> g(s->mu);
    ++l->sent;
  }, "bridge send");
  if (!sending) leg->receive.Stop();
  return sending;
}

// A built leg still in the table is read and mixed from now on; one that left meanwhile has
// its lines stopped; one whose lines failed leaves, and its call is told of as gone.
void ConferenceBridge::State::Ready(const std::shared_ptr<Leg>& leg, bool started) {
  bool current = false;
  GoneFn tell;
  {
    std::lock_guard<std::mutex> g(mu);
    auto it = legs.find(Key(leg->meeting, leg->account));
    current = it != legs.end() && it->second == leg;
    if (current && started) leg->ready = true;
    if (current && !started) {
      legs.erase(it);
      tell = gone_fn;
    }
  }
  if (current && started) {
    wake.Signal();
    return;
  }
  leg->receive.Stop();
  leg->send.Stop();
  if (tell) tell(leg->meeting, leg->account);
}

void ConferenceBridge::State::LinesLoop() {
  for (;;) {
    LinesJob job;
    {
      std::unique_lock<std::mutex> g(jobs_mu);
      jobs_cv.wait(g, [this] { return lines_stop || !jobs.empty(); });
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
      // Once stopping, legs still to start are not built: Stop drops them.
      if (lines_stop && job.start) continue;
    }
    if (!job.start) {
      job.leg->receive.Stop();
      job.leg->send.Stop();
      continue;
    }
    bool current = false;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = legs.find(Key(job.leg->meeting, job.leg->account));
      current = it != legs.end() && it->second == job.leg;
    }
    if (current) Ready(job.leg, StartLines(job.leg));
  }
}

uint16_t ConferenceBridge::Join(const std::string& meeting_id, const std::string& account, const BridgeCodec& codec,
                                const std::string& peer_host, uint16_t peer_port) {
  const CodecLine* line = FindCodec(codec.encoding, codec.clock_rate);
  if (!line || !engine::HaveElements(line->elements) || codec.payload_type < 0 || codec.payload_type > 127) return 0;
  if (!state_->lines_thread.joinable()) return 0;
  auto leg = std::make_shared<State::Leg>();
  leg->meeting = meeting_id;
  leg->account = account;
  leg->payload_type = codec.payload_type;
  leg->line = line;
  leg->skip_first = std::string(line->encoding) == "OPUS";
  leg->peer.sin_family = AF_INET;
  leg->peer.sin_port = htons(peer_port);
  if (inet_pton(AF_INET, peer_host.c_str(), &leg->peer.sin_addr) != 1) return 0;
  leg->fd = platform::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof local;
  if (!leg->fd.valid() || bind(leg->fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(leg->fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return 0;
  state_->Refresh(meeting_id);
  std::shared_ptr<State::Leg> old;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    auto& slot = state_->legs[Key(meeting_id, account)];
    old.swap(slot);
    slot = leg;
  }
  // The port is the member's at once; its lines follow on the lines thread, and what the
  // member sends meanwhile waits in the socket.
  state_->Queue(std::move(old), false);
  state_->Queue(leg, true);
  return ntohs(local.sin_port);
}

void ConferenceBridge::Leave(const std::string& meeting_id, const std::string& account) {
  std::shared_ptr<State::Leg> leg;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    auto it = state_->legs.find(Key(meeting_id, account));
    if (it == state_->legs.end()) return;
    leg = std::move(it->second);
    state_->legs.erase(it);
  }
  state_->wake.Signal();
  // Stopped on the lines thread: stopping waits for sample functions, which take State::mu,
  // and for GStreamer's state change, which the caller's thread need not.
  state_->Queue(std::move(leg), false);
}

void ConferenceBridge::SetPeer(const std::string& meeting_id, const std::string& account, const std::string& peer_host,
                               uint16_t peer_port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(peer_port);
  if (inet_pton(AF_INET, peer_host.c_str(), &peer.sin_addr) != 1) return;
  std::lock_guard<std::mutex> g(state_->mu);
  if (auto leg = state_->LegOf(meeting_id, account)) leg->peer = peer;
}

void ConferenceBridge::Refresh(const std::string& meeting_id) { state_->Refresh(meeting_id); }

void ConferenceBridge::OnGone(GoneFn fn) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->gone_fn = std::move(fn);
}

uint64_t ConferenceBridge::PacketsSent(const std::string& meeting_id, const std::string& account) const {
  return state_->Count(meeting_id, account, &State::Leg::sent);
}

uint64_t ConferenceBridge::PacketsReceived(const std::string& meeting_id, const std::string& account) const {
  return state_->Count(meeting_id, account, &State::Leg::received);
}

std::string ConferenceBridge::Encoding(const std::string& meeting_id, const std::string& account) const {
  std::lock_guard<std::mutex> g(state_->mu);
  auto leg = state_->LegOf(meeting_id, account);
  return leg ? leg->line->encoding : std::string();
}

uint64_t ConferenceBridge::ticks() const { return state_->ticks; }

size_t ConferenceBridge::legs() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->legs.size();
}

}  // namespace qx::devserver
