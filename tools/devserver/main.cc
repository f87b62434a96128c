// The devserver as a program: `devserver [--port N] [--tls-port N --cert FILE --key FILE]`.
// Prints "devserver port=N tls_port=M" once it listens, then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devserver/dev_envelope.h"
#include "devserver/dev_handlers.h"

int main(int argc, char** argv) {
  qx::devserver::DevServerOptions options;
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
  qx::devserver::EnvelopeRouter router(&server);
  qx::devserver::InstallDevHandlers(router);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "devserver: %s\n", error.c_str());
    return 1;
  }
  std::printf("devserver port=%u tls_port=%u\n", server.port(), server.tls_port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  return 0;
}
