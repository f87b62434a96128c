// The cost of a call as the machine sees it: the CPU time both ends spend over 20 s of a call
// in PCMU, in opus (speech on both microphones) and in PCMU over SRTP, and the memory a process
// holds through four PCMU calls. Ours: two qxchat hosts on the engine's test devices, calling
// through the devserver. The baseline: two baresip processes calling each other directly on
// loopback, a WAV file for each microphone, in the same run: three rounds of each, taking turns.
// The benchmark's time is the median of our pair's CPU seconds, and each ratio is baresip's
// median over ours (1.0 = as cheap).
#include <benchmark/benchmark.h>
#include <elf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/bench_support.h"
#include "common/ratio.h"

extern char** environ;

namespace {

constexpr double kTalkSeconds = 20;

using qxbench::ReadFile;

void Spill(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class Child {
 public:
  // Runs argv with stdin from `in` (or /dev/null) and stdout and stderr to `out`.
  Child(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
        const std::vector<std::string>& env = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envs = env;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !Wait(0)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits up to `seconds` for the exit; true once it has exited.
  bool Wait(double seconds) {
    if (pid_ <= 0 || exited_) return true;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return exited_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  void Stop() {
    if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
    if (!Wait(5)) kill(pid_, SIGKILL);
    Wait(5);
  }
  // User and system time of all its threads so far.
  double CpuSeconds() const { return qxbench::ChildCpuSeconds(pid_); }
  // Resident memory now, in KiB: all of it (shared library pages included), the process's
  // proportional share of it, and the pages written by it alone (heap, stacks, relocations).
  struct Memory {
    long rss = -1, pss = -1, private_dirty = -1;
  };
  Memory MemoryKib() const {
    std::istringstream rollup(ReadFile("/proc/" + std::to_string(pid_) + "/smaps_rollup"));
    Memory m;
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Rss:", 0) == 0) m.rss = std::atol(line.c_str() + 4);
      if (line.rfind("Pss:", 0) == 0) m.pss = std::atol(line.c_str() + 4);
      if (line.rfind("Private_Dirty:", 0) == 0) m.private_dirty = std::atol(line.c_str() + 14);
    }
    return m;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The library's code resident in `pid` past the functions tools/layout/call_order.txt lays out
// first, in KiB: the code a call runs that the order has not seen, each function of it keeping a
// 64 KiB run of its neighbours resident. -1 when the library or its symbols cannot be read.
long CodeOutsideOrderKib(pid_t pid) {
  std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
  std::string line, path;
  unsigned long lo = 0, hi = 0, offset = 0;
  while (std::getline(maps, line)) {
    char perms[8] = {}, file[512] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %*s %*s %511s", &lo, &hi, perms, &offset, file) == 5 &&
        std::strcmp(perms, "r-xp") == 0 && std::strstr(file, "libQXsdk.so")) {
      path = file;
      break;
    }
  }
  const std::string elf = path.empty() ? std::string() : ReadFile(path);
  if (elf.size() < sizeof(Elf64_Ehdr)) return -1;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(elf.data());
  if (header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > elf.size()) return -1;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(elf.data() + header->e_shoff);
  const char* names = elf.data() + sections[header->e_shstrndx].sh_offset;
  const Elf64_Shdr *text = nullptr, *symtab = nullptr;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (std::strcmp(names + sections[i].sh_name, ".text") == 0) text = &sections[i];
    if (sections[i].sh_type == SHT_SYMTAB) symtab = &sections[i];
  }
  if (!text || !symtab) return -1;
  std::unordered_set<std::string> ordered;
  std::istringstream order(ReadFile(QX_CALL_ORDER));
  while (std::getline(order, line)) ordered.insert(line);
  const auto* symbols = reinterpret_cast<const Elf64_Sym*>(elf.data() + symtab->sh_offset);
  const char* strings = elf.data() + sections[symtab->sh_link].sh_offset;
  uint64_t ordered_end = text->sh_addr;
  for (size_t i = 0; i < symtab->sh_size / sizeof(Elf64_Sym); ++i)
    if (ELF64_ST_TYPE(symbols[i].st_info) == STT_FUNC && ordered.count(strings + symbols[i].st_name))
      ordered_end = std::max<uint64_t>(ordered_end, symbols[i].st_value + symbols[i].st_size);
  // Addresses in the file's code segment sit at the same distance from their file offsets.
  const auto memory = [&](uint64_t address) { return lo + address - text->sh_addr + text->sh_offset - offset; };
  // Whole 64 KiB runs only: the run the order ends in, and the last, beside the PLT that every
  // call through it keeps resident, are the layout's own.
  const uint64_t page = 4096, run = 65536, from = (memory(ordered_end) + run - 1) / run * run,
                 to = std::min<uint64_t>(hi, memory(text->sh_addr + text->sh_size)) / run * run;
  const int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
  if (pagemap < 0) return -1;
  long resident = 0;
  for (uint64_t at = from; at < to; at += page) {
    uint64_t entry = 0;
    if (pread(pagemap, &entry, sizeof entry, static_cast<off_t>(at / page * sizeof entry)) == sizeof entry &&
        (entry >> 63) & 1)
      resident += page / 1024;
  }
  close(pagemap);
  return resident;
}

bool WaitForText(const std::string& path, const std::string& text, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

struct TempDir {
  TempDir() {
    char name[] = "/tmp/qx-call-cpu-XXXXXX";
    path = mkdtemp(name) ? name : "/tmp";
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// Both ends' CPU over the talk, and the larger end's memory at its middle.
struct Measure {
  double cpu = 0;
  long rss_kib = 0;
  Child::Memory memory;
  long outside_order_kib = -1;  // ours, after the last call: the larger of the two ends'
};

Measure Talk(Child& a, Child& b) {
  Measure m;
  const double start = a.CpuSeconds() + b.CpuSeconds();
  Sleep(kTalkSeconds / 2);
  const Child::Memory ma = a.MemoryKib(), mb = b.MemoryKib();
  m.memory = ma.rss >= mb.rss ? ma : mb;
  m.rss_kib = m.memory.rss;
  Sleep(kTalkSeconds / 2);
  m.cpu = a.CpuSeconds() + b.CpuSeconds() - start;
  return m;
}

// Whether `port` on 127.0.0.1 could be bound a moment ago for this socket type.
bool LoopbackPortFree(int type, int port) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return free;
}

// A port p free a moment ago for UDP and TCP, with p + 1 free for TCP: baresip listens on p
// for SIP over both and on p + 1 for TLS.
int FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int port = qxbench::FreeUdpPortWithNext(false);
    if (port != 0 && LoopbackPortFree(SOCK_STREAM, port) && LoopbackPortFree(SOCK_STREAM, port + 1)) return port;
  }
  return 0;
}

// Speech for the opus pair's microphones, 48 kHz: espeak-ng's voice resampled, mono for ours
// and in both channels for baresip, whose opus takes its file's samples as they are, two
// channels. Empty when either tool is missing.
std::string SpeechWav(const TempDir& dir, int channels) {
  const std::string raw = dir.file("speech-raw.wav"), out = dir.file("speech.wav");
  const std::string text =
      "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. "
      "It is easy to tell the depth of a well. These days a chicken leg is a rare dish. "
      "Rice is often served in round bowls. The juice of lemons makes fine punch.";
  const std::string make = "espeak-ng -v en-us+m3 -s 150 -w '" + raw + "' '" + text +
                           "' && gst-launch-1.0 -q filesrc location='" + raw +
                           "' ! wavparse ! audioconvert ! audioresample ! audio/x-raw,rate=48000,format=S16LE,channels=" +
                           std::to_string(channels) + " ! wavenc ! filesink location='" + out + "' >/dev/null 2>&1";
  return std::system(make.c_str()) == 0 && ReadFile(out).size() > 48000 * 2 ? out : std::string();
}

// One pair of ours or of baresip's: the codec both ends use, SRTP or not, speech or tones.
struct CallCase {
  const char* qx_codec;       // qxchat's --audio-codec
  const char* baresip_codec;  // baresip's audio_codecs
  int rate;                   // of baresip's microphone file
  bool srtp;
  bool speech;
  // Ours make this many calls, the first one measured, and log out: the memory is the larger
  // end's highest from the first answer to the last hang-up.
  int calls;
};
constexpr CallCase kPcmu{"PCMU", "PCMU", 8000, false, false, 4};
constexpr CallCase kOpus{"OPUS48K", "opus/48000/2", 48000, false, true, 1};
constexpr CallCase kSrtp{"PCMU", "PCMU", 8000, true, false, 1};

// A library whose symbol order has gone stale keeps code a call runs outside it, 64 KiB of
// resident memory for each run it touches. The run is not failed for it: the figure is printed,
// and QX_LAYOUT_STALE names a file that ./run bench looks for to trace the order again.
void CheckOrder(long outside_kib) {
  std::printf("memory_kib qxchat code_outside_order %ld\n", outside_kib);
  if (outside_kib < 128) return;
  std::printf("layout: a call life runs %ld KiB of libQXsdk.so's code outside tools/layout/call_order.txt\n",
              outside_kib);
  if (const char* stale = std::getenv("QX_LAYOUT_STALE")) Spill(stale, std::to_string(outside_kib) + "\n");
}

// Resident memory of the larger of two processes, in KiB, sampled until `done` says stop.
template <typename Done>
Child::Memory PeakMemory(const Child& a, const Child& b, Done done) {
  Child::Memory peak;
  while (!done()) {
    for (const Child* c : {&a, &b}) {
      const Child::Memory m = c->MemoryKib();
      if (m.rss > peak.rss) peak = m;
    }
    Sleep(0.2);
  }
  return peak;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Our pair: `calls` calls, the first one measured. An empty text, or what went wrong.
std::string TalkOurs(const CallCase& c, int calls, Measure* result) {
  TempDir dir;
  std::vector<std::string> env;
  if (c.speech) {
    const std::string speech = SpeechWav(dir, 1);
    if (speech.empty()) return "no speech for the microphones: espeak-ng or gst-launch-1.0 failed";
    env.push_back("QX_MEDIA_TEST_MIC_WAV=" + speech);
  }
  Child server({QX_DEVSERVER, "--port", "0"}, "", dir.file("devserver.out"));
  if (!WaitForText(dir.file("devserver.out"), "devserver port=", 10)) return "the devserver did not start";
  std::string out = ReadFile(dir.file("devserver.out"));
  std::string port = out.substr(out.find("devserver port=") + 15);
  port = port.substr(0, port.find_first_not_of("0123456789"));
  auto host = [&](const std::string& user, const std::string& tone, const std::vector<std::string>& script) {
    std::string text;
    for (const std::string& line : script) text += line + "\n";
    Spill(dir.file(user + ".in"), text);
    std::vector<std::string> argv = {QX_QXCHAT, "--server", "127.0.0.1:" + port, "--user", user,
                                     "--data", dir.path, "--timeout", "90", "--mic-tone", tone,
                                     "--speaker-file", dir.file(user + ".wav"), "--audio-codec", c.qx_codec};
    if (c.srtp) argv.insert(argv.end(), {"--srtp", "1"});
    if (user == "bob") argv.insert(argv.end(), {"--auto-answer", "1"});
    return std::make_unique<Child>(argv, dir.file(user + ".in"), dir.file(user + ".out"), env);
  };
  std::vector<std::string> alice_script;
  const std::vector<std::string> bob_script = {"wait released 90 " + std::to_string(calls), "logout", "quit"};
  auto bob = host("bob", "880", bob_script);
  // The devserver refuses a call to an account with no session (480), so alice calls only
  // once bob's login has finished: on a busy machine his start-up can outlast hers.
  if (!WaitForText(dir.file("bob.out"), "pfonConnectState(state=0 ", 30)) {
    return "bob did not log in: " + ReadFile(dir.file("bob.out"));
  }
  for (int i = 0; i < calls; ++i) {
    const int talk = i == 0 ? static_cast<int>(kTalkSeconds) + 2 : 3;
    const std::string nth = " " + std::to_string(i + 1);
    // A moment for bob's end of the last call to close before the next rings.
    if (i > 0) alice_script.push_back("sleep 0.5");
    alice_script.insert(alice_script.end(), {"call bob", "wait answered 20" + nth, "sleep " + std::to_string(talk),
                                             "hangup", "wait released 10" + nth});
  }
  // A moment after the last hang-up for the code check, before the log-out.
  alice_script.insert(alice_script.end(), {"sleep 2", "logout", "quit"});
  auto alice = host("alice", "440", alice_script);
  // The wait's own line says how it ended: seen, or the call ended, or it timed out.
  if (!WaitForText(dir.file("alice.out"), "wait answered: ", 60) ||
      ReadFile(dir.file("alice.out")).find("event=answered") == std::string::npos) {
    return "no answer: " + ReadFile(dir.file("alice.out")) + "bob's side: " + ReadFile(dir.file("bob.out"));
  }
  Sleep(0.5);
  *result = Talk(*alice, *bob);
  if (calls > 1) {
    const Child::Memory later = PeakMemory(*alice, *bob, [&] {
      return Count(ReadFile(dir.file("alice.out")), "wait released: ") >= static_cast<size_t>(calls) ||
             alice->Wait(0);
    });
    if (later.rss > result->memory.rss) result->memory = later;
    result->rss_kib = result->memory.rss;
    if (Count(ReadFile(dir.file("alice.out")), "event=answered") < static_cast<size_t>(calls)) {
      return "a later call was not answered: " + ReadFile(dir.file("alice.out"));
    }
    result->outside_order_kib = std::max(CodeOutsideOrderKib(alice->pid()), CodeOutsideOrderKib(bob->pid()));
  }
  alice->Wait(15);
  bob->Wait(15);
  server.Stop();
  return {};
}

// Baresip's pair: one call, measured.
std::string TalkBaresip(const CallCase& c, Measure* result) {
  TempDir dir;
  const std::string speech = c.speech ? SpeechWav(dir, 2) : std::string();
  if (c.speech && speech.empty())
    return "no speech for the microphones: espeak-ng or gst-launch-1.0 failed";
  // A tone for each microphone at the codec's rate, mono, longer than the call.
  auto tone = [&](const std::string& path, double hz) {
    const int rate = c.rate, n = rate * 40;
    std::string wav(44 + 2 * n, '\0');
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&wav[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&wav[at], &v, 2); };
    memcpy(&wav[0], "RIFF", 4);
    put32(4, 36 + 2 * n);
    memcpy(&wav[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(&wav[36], "data", 4);
    put32(40, 2 * n);
    for (int i = 0; i < n; ++i)
      put16(44 + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(16000 * std::sin(2 * M_PI * hz * i / rate))));
    Spill(path, wav);
  };
  int pa = FreePortPair(), pb = FreePortPair();
  while (pb == pa || pb == pa + 1 || pb + 1 == pa) pb = FreePortPair();
  auto config = [&](const std::string& user, int port, double hz) {
    std::string folder = dir.file(user);
    mkdir(folder.c_str(), 0755);
    const std::string mic = c.speech ? speech : folder + "/mic.wav";
    if (!c.speech) tone(mic, hz);
    std::string modules = "module g711.so\nmodule aufile.so\nmodule aubridge.so\n";
    if (std::strcmp(c.baresip_codec, "PCMU") != 0) modules += "module opus.so\n";
    if (c.srtp) modules += "module srtp.so\n";
    Spill(folder + "/config",
          "poll_method epoll\nsip_listen 127.0.0.1:" + std::to_string(port) +
              "\naudio_player aubridge,speaker\naudio_source aufile," + mic +
              "\naudio_alert aubridge,speaker\nmodule_path /usr/lib/baresip/modules\n" + modules +
              "module_app account.so\nmodule_app menu.so\n");
    Spill(folder + "/accounts", "<sip:" + user + "@127.0.0.1:" + std::to_string(port) +
                                    ">;regint=0;answermode=auto;audio_codecs=" + c.baresip_codec +
                                    (c.srtp ? ";mediaenc=srtp-mand" : "") + "\n");
    return folder;
  };
  std::string fa = config("a", pa, 440), fb = config("b", pb, 880);
  const std::string quit = std::to_string(static_cast<int>(kTalkSeconds) + 15);
  Child b({"/usr/bin/baresip", "-f", fb, "-t", quit}, "", dir.file("b.log"));
  if (!WaitForText(dir.file("b.log"), "baresip is ready", 10)) {
    return "baresip did not start: " + ReadFile(dir.file("b.log"));
  }
  Child a({"/usr/bin/baresip", "-f", fa, "-t", quit, "-e", "/dial sip:b@127.0.0.1:" + std::to_string(pb)}, "",
          dir.file("a.log"));
  if (!WaitForText(dir.file("a.log"), "Call established", 15)) {
    return "baresip's call was not established: " + ReadFile(dir.file("a.log"));
  }
  if (c.srtp && !WaitForText(dir.file("a.log"), "SRTP is Enabled", 5)) {
    return "baresip's call is not SRTP: " + ReadFile(dir.file("a.log"));
  }
  Sleep(0.5);
  *result = Talk(a, b);
  a.Stop();
  b.Stop();
  return {};
}


// The two pairs one after the other, round after round, the one that goes first taking turns,
// and each side's median over the rounds: a slow moment of the shared machine moves one round
// of one side, not the ratio. Ours make their case's calls in the first round (the memory and
// the code order are read there) and one call after.
int Rounds() {
  const char* rounds = std::getenv("QX_CALL_ROUNDS");
  return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 3;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void RunPairs(benchmark::State& state, const CallCase& c, const char* ratio) {
  for (auto _ : state) {
    std::vector<double> ours, theirs;
    Measure first_ours, first_theirs;
    for (int round = 0; round < Rounds(); ++round) {
      Measure mine, baresip;
      std::string error;
      for (int side = 0; side < 2 && error.empty(); ++side)
        error = (side + round) % 2 == 0 ? TalkOurs(c, round == 0 ? c.calls : 1, &mine) : TalkBaresip(c, &baresip);
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
      std::printf("round %d %s: qxchat %.2f baresip %.2f CPU-s\n", round + 1, ratio, mine.cpu, baresip.cpu);
      if (round == 0) {
        first_ours = mine;
        first_theirs = baresip;
      }
      ours.push_back(mine.cpu);
      theirs.push_back(baresip.cpu);
    }
    const double median_ours = Median(ours), median_theirs = Median(theirs);
    state.SetIterationTime(median_ours);
    state.counters["qxchat_cpu_s"] = median_ours;
    state.counters["baresip_cpu_s"] = median_theirs;
    state.counters["rss_kib"] = static_cast<double>(first_ours.rss_kib);
    std::printf("ratio %s %.3f\n", ratio, median_ours > 0 ? median_theirs / median_ours : 0.0);
    if (c.calls > 1) {
      // Memory beside the time: baresip's resident memory in the middle of its call over the
      // highest of ours through four calls (1.0 = as small), and the same against the bound we
      // keep to, a quarter above baresip's (1.0 or more = within it).
      const auto print = [](const char* who, const Child::Memory& m) {
        std::printf("memory_kib %s rss %ld pss %ld private_dirty %ld\n", who, m.rss, m.pss, m.private_dirty);
      };
      print("qxchat", first_ours.memory);
      print("baresip", first_theirs.memory);
      const double mine = static_cast<double>(first_ours.rss_kib), baresip = static_cast<double>(first_theirs.rss_kib);
      std::printf("ratio call_rss_vs_baresip %.3f\n", baresip / mine);
      std::printf("ratio call_memory_vs_baresip %.3f\n", 1.25 * baresip / mine);
      CheckOrder(first_ours.outside_order_kib);
    }
  }
}

void BM_QxchatAndBaresipPcmuCall(benchmark::State& state) { RunPairs(state, kPcmu, "call_cpu_vs_baresip"); }
void BM_QxchatAndBaresipOpusCall(benchmark::State& state) { RunPairs(state, kOpus, "call_opus_cpu_vs_baresip"); }
void BM_QxchatAndBaresipSrtpCall(benchmark::State& state) { RunPairs(state, kSrtp, "call_srtp_cpu_vs_baresip"); }

BENCHMARK(BM_QxchatAndBaresipPcmuCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QxchatAndBaresipOpusCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QxchatAndBaresipSrtpCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
