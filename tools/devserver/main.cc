// The devserver as a program: `devserver [--port N] [--tls-port N --cert FILE --key FILE]
// [--account APP/USER/TOKEN ...] [--store FILE] [--group-store FILE] [--meeting-store FILE] [--scrambler NAME=VALUE ...]
// [--file-root DIR [--file-port N] [--company ID/PASSWORD]] [--stats-store FILE] [--stats-policy R/T/R/T]
// [--media-fault MEMBER:silent|refuse|bad-address ...] [--three-party 1]`. With --three-party 1 voice
// calls between accounts go through the devserver's bridge, so that a party can bring in a third.
// With --file-root the file service runs as well,
// storing what is uploaded below DIR, for the company the SDK speaks for by default unless
// --company names another; a completed attachment upload becomes a file message to its
// receiver. Accounts may log in (the demo's alice and bob of app "qxchat" are there by
// default); messages live in the store (in memory unless a file is given); --scrambler sets
// the message scrambler's keys and tables, by the names of the SDK's settings. Media-statistics
// reports are kept in --stats-store (in memory by default); --stats-policy hands the login
// replies a reporting policy: summary rule, summary period, detail rule, detail period (seconds).
// --media-fault scripts the conference media server's sources of that member (meeting_service.md).
// Prints "devserver port=N tls_port=M" (and " file_port=F file_tls_port=T echo_port=E" with
// the file service) once it listens, then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devserver/conference_bridge.h"
#include "devserver/dev_calls.h"
#include "core/core_settings.h"
#include "devserver/dev_envelope.h"
#include "devserver/dev_groups.h"
#include "devserver/dev_handlers.h"
#include "devserver/dev_meetings.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_statistics.h"
#include "devserver/http/file_service.h"
#include "devserver/login_service.h"
#include "devserver/meeting_media_host.h"
#include "devserver/service_roster.h"
#include "foundation/scrambler.h"

int main(int argc, char** argv) {
  qx::devserver::DevServerOptions options;
  std::vector<std::string> accounts = {"qxchat/alice/qxchat-token", "qxchat/bob/qxchat-token"};
  std::string store = ":memory:";
  qxdev::MessageServiceOptions message_options;
  std::string groups_store = ":memory:";
  std::string meetings_store = ":memory:";
  std::string stats_store = ":memory:";
  std::vector<uint32_t> stats_policy;
  bool three_party = false;
  std::vector<std::string> media_faults;
  qx::devserver::DevFileService::Options files;
  files.companyId = CompanyId();
  files.companyPwd = CompanyPassword();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") {
      options.port = static_cast<uint16_t>(std::atoi(value));
    } else if (flag == "--tls-port") {
      options.tls_port = static_cast<uint16_t>(std::atoi(value));
    } else if (flag == "--cert") {
      options.cert_file = value;
    } else if (flag == "--key") {
      options.key_file = value;
    } else if (flag == "--account") {
      accounts.push_back(value);
    } else if (flag == "--store") {
      store = value;
    } else if (flag == "--scrambler") {
      // NAME=VALUE, the names and forms of the SDK's scrambler settings.
      const std::string setting = value;
      const size_t eq = setting.find('=');
      if (eq == std::string::npos ||
          !qx::ApplyScramblerSetting(&message_options.scrambler, setting.substr(0, eq), setting.substr(eq + 1))) {
        std::fprintf(stderr, "bad --scrambler setting (NAME=VALUE)\n");
        return 2;
      }
    } else if (flag == "--stats-store") {
      stats_store = value;
    } else if (flag == "--stats-policy") {
      unsigned v[4];
      char end = 0;
      if (std::sscanf(value, "%u/%u/%u/%u%c", &v[0], &v[1], &v[2], &v[3], &end) != 4) {
        std::fprintf(stderr, "bad --stats-policy %s (R/T/R/T)\n", value);
        return 2;
      }
      stats_policy.assign(v, v + 4);
    } else if (flag == "--three-party") {
      three_party = std::strcmp(value, "0") != 0;
    } else if (flag == "--media-fault") {
      media_faults.push_back(value);
    } else if (flag == "--meeting-store") {
      meetings_store = value;
    } else if (flag == "--group-store") {
      groups_store = value;
    } else if (flag == "--file-root") {
      files.root = value;
    } else if (flag == "--file-port") {
      files.port = static_cast<uint16_t>(std::atoi(value));
    } else if (flag == "--company") {
      const std::string c = value;
      const size_t slash = c.find('/');
      if (slash == std::string::npos) {
        std::fprintf(stderr, "bad --company %s (ID/PASSWORD)\n", value);
        return 2;
      }
      files.companyId = c.substr(0, slash);
      files.companyPwd = c.substr(slash + 1);
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  options.record_frames = false;
  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  qx::devserver::DevServer server(options);
  // Messages first, so that their handler sees message requests before the login's.
  qx::devserver::DevMessages messages(&server, store, message_options);
  qx::devserver::DevCalls calls(&server);
  qx::devserver::DevGroups groups(&server, &messages, groups_store);
  qx::devserver::DevMeetings meetings(&server, &messages, meetings_store, message_options.scrambler);
  // Calls to meetings are answered here and mixed by the bridge.
  qx::devserver::ServiceRoster roster(&meetings.service());
  qx::devserver::ConferenceBridge bridge(&roster);
  if (bridge.Start())
    calls.ServeMeetings(&roster, &bridge);
  else
    std::fprintf(stderr, "devserver: no conference bridge\n");
  // Published video and shared screens are forwarded by the media server.
  qx::devserver::ConferenceMediaServer media;
  for (const std::string& f : media_faults)
    if (!qx::devserver::ApplyMediaFault(&media, f)) {
      std::fprintf(stderr, "bad --media-fault %s (MEMBER:silent|refuse|bad-address)\n", f.c_str());
      return 2;
    }
  qx::devserver::MeetingMediaHost media_host(&media, &meetings.directory());
  const bool media_started = media.Start();
  if (media_started) {
    meetings.service().SetMediaHost(&media_host);
    calls.ServeMeetingVideo(&media);
  } else {
    std::fprintf(stderr, "devserver: no conference media server\n");
  }
  if (three_party && !calls.AnchorCalls(media_started ? &media : nullptr)) {
    std::fprintf(stderr, "devserver: no three-party bridge\n");
    return 1;
  }
  qx::devserver::DevStatistics statistics(&server, stats_store);
  qx::devserver::LoginService login(&server);
  if (!stats_policy.empty())
    login.SetMediaStatisticsPolicy(stats_policy[0], stats_policy[1], stats_policy[2], stats_policy[3]);
  for (const std::string& a : accounts) {
    size_t s1 = a.find('/'), s2 = a.find('/', s1 == std::string::npos ? 0 : s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) {
      std::fprintf(stderr, "bad --account %s (APP/USER/TOKEN)\n", a.c_str());
      return 2;
    }
    login.AddAccount(a.substr(0, s1), a.substr(s1 + 1, s2 - s1 - 1), a.substr(s2 + 1));
  }
  messages.FollowLogins(&login);
  calls.FollowLogins(&login);
  statistics.FollowLogins(&login);
  qx::devserver::EnvelopeRouter router(&server);
  qx::devserver::InstallDevHandlers(router);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "devserver: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<qx::devserver::DevFileService> fileService;
  if (!files.root.empty()) {
    files.certFile = options.cert_file;
    files.keyFile = options.key_file;
    fileService = std::make_unique<qx::devserver::DevFileService>(files);
    fileService->SetAttachmentHook([&messages](const std::map<std::string, std::string>& p, const std::string& url,
                                               uint64_t size) {
      auto get = [&p](const char* k) {
        auto it = p.find(k);
        return it == p.end() ? std::string() : it->second;
      };
      const std::string receiver = get("msgReceiver");
      if (receiver.empty()) return;
      messages.service().DeliverFile(get("msgSender"), receiver,
                                     static_cast<uint32_t>(std::atoi(get("msgType").c_str())), get("msgFileName"),
                                     url, size, get("msgDomain"));
    });
    if (!fileService->Start()) {
      std::fprintf(stderr, "devserver: the file service did not start under %s\n", files.root.c_str());
      return 1;
    }
    // The balancer here names this devserver: its connector, and the file service for the rest.
    const std::string files_at = "[{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(fileService->port()) + "}]";
    fileService->SetServerList("{\"statusCode\":\"000000\",\"LVS\":" + files_at + ",\"FileServer\":" + files_at +
                               ",\"Connector\":[{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(server.port()) +
                               "}]}");
    std::printf("devserver port=%u tls_port=%u file_port=%u file_tls_port=%u echo_port=%u\n", server.port(),
                server.tls_port(), fileService->port(), fileService->tls_port(), fileService->echo_port());
  } else {
    std::printf("devserver port=%u tls_port=%u\n", server.port(), server.tls_port());
  }
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  if (fileService) fileService->Stop();
  server.Stop();
  meetings.service().SetMediaHost(nullptr);
  media.Stop();
  return 0;
}
