/*
 * Assembles a whole devserver from its options: the parts share one DevServer and one media
 * server, and the constructor wires them together before the server's thread runs.
 * CheckDevProgramOptions has to come first, because the constructor passes over a malformed
 * account and ignores the result of a bad fault script. Start then anchors calls if asked and
 * opens the listeners, while Stop takes the server down before the media server. The accessors
 * return references into Parts, valid while the DevProgram lives.
 */
#include "devserver/dev_program.h"

#include <cstdio>

#include "devserver/conference_bridge.h"
#include "devserver/dev_envelope.h"
#include "devserver/dev_groups.h"
#include "devserver/dev_handlers.h"
#include "devserver/dev_statistics.h"
#include "devserver/meeting_media_host.h"
#include "devserver/service_roster.h"

namespace qx::devserver {

namespace {

struct Account {
  std::string app, user, token;
};

// Splits at the first two slashes, so a token may itself hold slashes. For
// "qxchat/alice/qxchat-token" s1 is 6 and s2 is 12, and the user is the 5 characters from 7 on.
// Empty parts pass; with fewer than two slashes `out` stays untouched.
bool ReadAccount(const std::string& text, Account* out) {
  const size_t s1 = text.find('/');
  const size_t s2 = s1 == std::string::npos ? std::string::npos : text.find('/', s1 + 1);
  if (s2 == std::string::npos) return false;
  *out = {text.substr(0, s1), text.substr(s1 + 1, s2 - s1 - 1), text.substr(s2 + 1)};
  return true;
}

}  // namespace

bool CheckDevProgramOptions(const DevProgramOptions& options, std::string* error) {
  Account a;
  for (const std::string& text : options.accounts)
    if (!ReadAccount(text, &a)) {
      *error = "bad --account " + text + " (APP/USER/TOKEN)";
      return false;
    }
  // A throwaway media server, not started here, lets ApplyMediaFault judge the scripts without
  // touching the one the program runs.
  ConferenceMediaServer scratch;
  for (const std::string& f : options.media_faults)
    if (!ApplyMediaFault(&scratch, f)) {
      *error = "bad --media-fault " + f + " (MEMBER:silent|refuse|bad-address)";
      return false;
    }
  if (options.stats_policy.size() != 0 && options.stats_policy.size() != 4) {
    *error = "bad --stats-policy (R/T/R/T)";
    return false;
  }
  return true;
}

// In the order the program builds them: each frame handler sees a frame before those installed
// after it (messages before the login's), and everything goes in the reverse order.
struct DevProgram::Parts {
  explicit Parts(const DevProgramOptions& o)
      : options(o),
        server(o.server),
        messages(&server, o.store, o.messages),
        calls(&server),
        groups(&server, &messages, o.groups_store),
        meetings(&server, &messages, o.meetings_store, o.messages.scrambler),
        roster(&meetings.service()),
        bridge(&roster),
        media_host(&media, &meetings.directory()),
        statistics(&server, o.stats_store),
        login(&server),
        router(&server) {}

  DevProgramOptions options;
  DevServer server;
  DevMessages messages;
  DevCalls calls;
  DevGroups groups;
  DevMeetings meetings;
  ServiceRoster roster;
  ConferenceBridge bridge;
  // Declared before media_host, whose constructor takes its address, so it is also destroyed after
  // it.
  ConferenceMediaServer media;
  MeetingMediaHost media_host;
  DevStatistics statistics;
  LoginService login;
  EnvelopeRouter router;
  bool media_started = false;
};

DevProgram::DevProgram(const DevProgramOptions& options) : parts_(std::make_unique<Parts>(options)) {
  Parts& p = *parts_;
  // Calls to meetings are answered here and mixed by the bridge.
  if (p.bridge.Start())
    p.calls.ServeMeetings(&p.roster, &p.bridge);
  else
    std::fprintf(stderr, "devserver: no conference bridge\n");
  // Published video and shared screens are forwarded by the media server.
  for (const std::string& f : options.media_faults) ApplyMediaFault(&p.media, f);
  // The outcome is kept for Start, which hands the media server to AnchorCalls only if it came up.
  p.media_started = p.media.Start();
  if (p.media_started) {
    p.meetings.service().SetMediaHost(&p.media_host);
    p.calls.ServeMeetingVideo(&p.media);
  } else {
    std::fprintf(stderr, "devserver: no conference media server\n");
  }
  const std::vector<uint32_t>& policy = options.stats_policy;
  if (policy.size() == 4) p.login.SetMediaStatisticsPolicy(policy[0], policy[1], policy[2], policy[3]);
  Account a;
  for (const std::string& text : options.accounts)
    if (ReadAccount(text, &a)) p.login.AddAccount(a.app, a.user, a.token);
  p.messages.FollowLogins(&p.login);
  p.calls.FollowLogins(&p.login);
  p.statistics.FollowLogins(&p.login);
  InstallDevHandlers(p.router);
}

DevProgram::~DevProgram() { Stop(); }

bool DevProgram::Start(std::string* error) {
  Parts& p = *parts_;
  // Without a running media server the calls are still anchored, with a null one. This comes
  // before the listeners open, so a failure here returns before any port is bound.
  if (p.options.three_party && !p.calls.AnchorCalls(p.media_started ? &p.media : nullptr)) {
    *error = "no three-party bridge";
    return false;
  }
  return p.server.Start(error);
}

void DevProgram::Stop() {
  Parts& p = *parts_;
  p.server.Stop();
  // The meetings let go of media_host before the media server behind it stops.
  p.meetings.service().SetMediaHost(nullptr);
  p.media.Stop();
}

DevServer& DevProgram::server() { return parts_->server; }
DevMessages& DevProgram::messages() { return parts_->messages; }
DevCalls& DevProgram::calls() { return parts_->calls; }
DevMeetings& DevProgram::meetings() { return parts_->meetings; }
ConferenceMediaServer& DevProgram::media() { return parts_->media; }
LoginService& DevProgram::login() { return parts_->login; }

}  // namespace qx::devserver
