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

#include "core/core_settings.h"
#include "devserver/dev_program.h"
#include "devserver/http/file_service.h"
#include "foundation/scrambler.h"

int main(int argc, char** argv) {
  qx::devserver::DevProgramOptions options;
  qx::devserver::DevFileService::Options files;
  files.companyId = CompanyId();
  files.companyPwd = CompanyPassword();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") {
      options.server.port = static_cast<uint16_t>(std::atoi(value));
    } else if (flag == "--tls-port") {
      options.server.tls_port = static_cast<uint16_t>(std::atoi(value));
    } else if (flag == "--cert") {
      options.server.cert_file = value;
    } else if (flag == "--key") {
      options.server.key_file = value;
    } else if (flag == "--account") {
      options.accounts.push_back(value);
    } else if (flag == "--store") {
      options.store = value;
    } else if (flag == "--scrambler") {
      // NAME=VALUE, the names and forms of the SDK's scrambler settings.
      const std::string setting = value;
      const size_t eq = setting.find('=');
      if (eq == std::string::npos ||
          !qx::ApplyScramblerSetting(&options.messages.scrambler, setting.substr(0, eq), setting.substr(eq + 1))) {
        std::fprintf(stderr, "bad --scrambler setting (NAME=VALUE)\n");
        return 2;
      }
    } else if (flag == "--stats-store") {
      options.stats_store = value;
    } else if (flag == "--stats-policy") {
      unsigned v[4];
      char end = 0;
      if (std::sscanf(value, "%u/%u/%u/%u%c", &v[0], &v[1], &v[2], &v[3], &end) != 4) {
        std::fprintf(stderr, "bad --stats-policy %s (R/T/R/T)\n", value);
        return 2;
      }
      options.stats_policy.assign(v, v + 4);
    } else if (flag == "--three-party") {
      options.three_party = std::strcmp(value, "0") != 0;
    } else if (flag == "--media-fault") {
      options.media_faults.push_back(value);
    } else if (flag == "--meeting-store") {
      options.meetings_store = value;
    } else if (flag == "--group-store") {
      options.groups_store = value;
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
  std::string error;
  if (!qx::devserver::CheckDevProgramOptions(options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  options.server.record_frames = false;
  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  qx::devserver::DevProgram program(options);
  if (!program.Start(&error)) {
    std::fprintf(stderr, "devserver: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<qx::devserver::DevFileService> fileService;
  if (!files.root.empty()) {
    files.certFile = options.server.cert_file;
    files.keyFile = options.server.key_file;
    fileService = std::make_unique<qx::devserver::DevFileService>(files);
    fileService->SetAttachmentHook([&program](const std::map<std::string, std::string>& p, const std::string& url,
                                              uint64_t size) {
      auto get = [&p](const char* k) {
        auto it = p.find(k);
        return it == p.end() ? std::string() : it->second;
      };
      const std::string receiver = get("msgReceiver");
      if (receiver.empty()) return;
      program.messages().service().DeliverFile(get("msgSender"), receiver,
                                               static_cast<uint32_t>(std::atoi(get("msgType").c_str())),
                                               get("msgFileName"), url, size, get("msgDomain"));
    });
    if (!fileService->Start()) {
      std::fprintf(stderr, "devserver: the file service did not start under %s\n", files.root.c_str());
      return 1;
    }
    // The balancer here names this devserver: its connector, and the file service for the rest.
    const std::string files_at = "[{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(fileService->port()) + "}]";
    fileService->SetServerList("{\"statusCode\":\"000000\",\"LVS\":" + files_at + ",\"FileServer\":" + files_at +
                               ",\"Connector\":[{\"host\":\"127.0.0.1\",\"port\":" +
                               std::to_string(program.server().port()) + "}]}");
    std::printf("devserver port=%u tls_port=%u file_port=%u file_tls_port=%u echo_port=%u\n", program.server().port(),
                program.server().tls_port(), fileService->port(), fileService->tls_port(), fileService->echo_port());
  } else {
    std::printf("devserver port=%u tls_port=%u\n", program.server().port(), program.server().tls_port());
  }
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  if (fileService) fileService->Stop();
  program.Stop();
  return 0;
}
