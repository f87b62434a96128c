// The user data of an existing call as the host and the client layer read it.
#include <cstring>
#include <string>

#include "call/call_codes.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/redact.h"
#include "foundation/trace.h"

namespace qx::call {

namespace {

// Peers mark a conference type that this side shows one step further on.
void ShowConfType(std::string* text) {
  size_t at = text->find("conftype=0");
  if (at != std::string::npos) {
    (*text)[at + 9] = '1';
    return;
  }
  at = text->find("conftype=3");
  if (at != std::string::npos) (*text)[at + 9] = '2';
}

}  // namespace

int QXCallStateMachine::getUserData(int type, char* buffer, int length, const std::string& callId,
                                    const char** data) {
  // What `data` points at stays valid on this thread until its next call.
  thread_local std::string invite, answer;
  bool found = false;
  if (!callId.empty()) {
    std::lock_guard<std::mutex> g(sessionLock_);
    if (QXcallsession* s = FindSessionLocked(callId)) {
      invite = s->m_UserDataForInvite;
      answer = s->m_UserDataFor200OK;
      found = true;
    }
  }
  int ret = found ? 0 : ERR_CALL_BAD_ARGUMENT;
  if (buffer != nullptr && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
  std::string* text = nullptr;
  if (type < 0 || type > 3) {
    ret = err::kCallUserDataType;
  } else if (found && type >= 2) {
    // Nothing of an earlier call is handed out for a call that is not there.
    text = type == 2 ? &invite : &answer;
    ShowConfType(text);
    // A buffer of no size takes nothing: its real size is unknown.
    if (buffer != nullptr && length > 0) text->copy(buffer, static_cast<size_t>(length - 1));
    if (data != nullptr) *data = text->c_str();
  }
  QX_TRACE_INFO("ret=%d,(type=%d ,buffer[%s],outBuf=%s) \n", ret, type,
                buffer != nullptr && length > 0 ? RedactSecrets(buffer).c_str() : "",
                text ? RedactSecrets(*text).c_str() : "");
  return ret;
}

}  // namespace qx::call
