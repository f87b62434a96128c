// The second client of the message tests, in a process of its own (the service core is one per
// process): logs in through the inner interface, sends its messages, waits for those it
// expects, and writes what it saw as key=value lines.
//
//   msg_peer --port P --app A --user U --token T [--to X --send N] [--expect M --from Y]
//            [--freq F] [--split K] --report FILE [--timeout-ms W] [--hold FILE]
//
// --split K: after every K sends whose results are all in, the process clock moves 61 s on, so
// that the request manager's flood window (1,000 requests a minute) opens again.
// --hold FILE: once the report is written, stay logged in until FILE exists.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <chrono>

#include "core/voq_client.h"
#include "core/voq_client_messages.h"
#include "foundation/trace.h"
#include "messages/msg_host.h"
#include "platform/clock.h"

namespace {

std::map<std::string, std::string> Args(int argc, char** argv) {
  std::map<std::string, std::string> a;
  for (int i = 1; i + 1 < argc; i += 2) a[argv[i]] = argv[i + 1];
  return a;
}

int Int(const std::map<std::string, std::string>& a, const char* key, int fallback) {
  auto it = a.find(key);
  return it == a.end() ? fallback : std::atoi(it->second.c_str());
}

std::string Str(const std::map<std::string, std::string>& a, const char* key) {
  auto it = a.find(key);
  return it == a.end() ? std::string() : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  auto a = Args(argc, argv);
  const std::string user = Str(a, "--user"), to = Str(a, "--to"), from = Str(a, "--from");
  const int send = Int(a, "--send", 0), expect = Int(a, "--expect", 0), split = Int(a, "--split", 0);
  const int timeout = Int(a, "--timeout-ms", 60000);
  std::ofstream report(Str(a, "--report"));

  qx::ScopedManualClock clock(static_cast<int64_t>(qx::WallMs()));
  SetTraceConsoleEcho(false);
  msgtest::MsgHost& host = msgtest::MsgHost::Get();
  ClientCallBackInterface callbacks = host.Callbacks();
  if (servicecoreInitialize(&callbacks) != 0) return 2;
  setInternalDNS(0, nullptr, -1);
  setServerAddress(5003002, "127.0.0.1", Int(a, "--port", 0), "127.0.0.1", 1, nullptr, 0);
  setEncryptEnabled(true);
  if (Int(a, "--freq", 0) > 0) setConfirmMsgVersionFrequency(Int(a, "--freq", 10));

  uint32_t serial = 0;
  connectToVOQ(&serial, user.c_str(), Str(a, "--token").c_str(), Str(a, "--app").c_str(), 20, "imei-peer", 5, 1, 3,
               "", "", "", "", "");
  if (!host.WaitFor([&] { return host.connect_reason() == 200; }, timeout)) {
    report << "login=" << host.connect_reason() << "\n";
    return 3;
  }
  report << "login=200\n";

  int sent = 0;
  while (sent < send) {
    const int batch_end = split > 0 ? std::min(send, sent + split) : send;
    for (; sent < batch_end; ++sent) {
      uint32_t s = 0;
      const std::string text = msgtest::MessageText(user, sent);
      if (sendTextMessage(&s, 1, to.c_str(), text.c_str(), "", false, "") != 0) report << "send_refused=" << sent << "\n";
    }
    host.WaitFor([&] { return static_cast<int>(host.send_results().size()) >= sent; }, timeout);
    if (split > 0 && sent < send) msgtest::AdvanceGently(&clock.clock(), 61000);
  }

  host.WaitFor([&] { return host.contiguous() >= static_cast<uint64_t>(expect); }, timeout);

  int send_ok = 0;
  for (const auto& [s, reason] : host.send_results()) send_ok += reason == 200 ? 1 : 0;
  int from_peer = 0, bad = 0;
  uint64_t expected_version = 1;
  int nonconsecutive = 0;
  for (const auto& [version, m] : host.received()) {
    if (version != expected_version++) ++nonconsecutive;
    if (m.sender != from) continue;
    if (m.content != msgtest::MessageText(from, from_peer)) ++bad;
    ++from_peer;
  }
  report << "send_ok=" << send_ok << "\n"
         << "received=" << from_peer << "\n"
         << "bad_content=" << bad << "\n"
         << "duplicates=" << host.duplicates() << "\n"
         << "nonconsecutive=" << nonconsecutive << "\n"
         << "contiguous=" << host.contiguous() << "\n"
         << "syncs=" << host.syncs_sent() << "\n";
  report << "done=1\n";
  report.flush();
  // Stay logged in until the test has seen what it needs of the server (its last confirmations).
  const std::string hold = Str(a, "--hold");
  for (int waited = 0; !hold.empty() && waited < timeout && !std::ifstream(hold).good(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  unInitialize();
  return 0;
}
