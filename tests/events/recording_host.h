// A host that records every callback it receives as one line "field(args)".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "qxsdk/qxsdk.h"

namespace qxtest {

class RecordingHost {
 public:
  static void Install();  // registers the general and message tables
  static void Clear();
  static std::vector<std::string> Lines();
  // Waits until at least n lines arrived; false after the limit.
  static bool WaitForLines(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  static GeneralCallBackInterface General();
  static MessageCallBackInterface Message();
  // What pfonGetOfflineMessage answers.
  static void SetOfflineWanted(int n);
  // Every message record delivered through pfonReceiveMessage, in arrival order: its msgId.
  static std::vector<std::string> ReceivedIds();
};

// The login of an account signed with its token (auth type 1) at a fixed time; the texts must
// outlive the call to Login.
inline LoginInfo TokenLogin(const char* user, const char* app, const char* token) {
  LoginInfo info{};
  info.authType = 1;
  info.userName = user;
  info.appId = app;
  info.token = token;
  info.timestamp = "20261227120000";
  return info;
}

}  // namespace qxtest
