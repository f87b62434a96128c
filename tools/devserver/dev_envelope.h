// Envelope dispatch for the devserver: decodes each frame as a MsgLiteInner and hands it to the
// handler registered for its type. Behaviour files (login, messages, groups, ...) register
// handlers here; a handler answers through the connection it is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "devserver/dev_server.h"
#include "login/MsgLite.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace qx::devserver {

class EnvelopeRouter {
 public:
  using Handler = std::function<void(Connection&, const MsgLiteInner&)>;

  // Installs itself as a frame handler of `server` (before Start).
  explicit EnvelopeRouter(DevServer* server);

  // One handler per envelope type; a later registration replaces the earlier one. Call before
  // the server starts, or on the server thread.
  void On(uint32_t type, Handler handler);
  // For envelopes whose type has no handler (none: they are ignored).
  void OnUnhandled(Handler handler) { unhandled_ = std::move(handler); }

  // Frames that did not decode as an envelope (dropped).
  int undecodable() const { return undecodable_; }

  // Writes one envelope as a frame.
  static void Send(Connection& c, const MsgLiteInner& envelope);
  // An answer to `request`: same type and serial, the given error code.
  static MsgLiteInner ReplyTo(const MsgLiteInner& request, uint32_t error_code = 200);
  // The envelope's data field carries the inner message length-prefixed, as the client writes it.
  static bool SetInner(MsgLiteInner* envelope, const google::protobuf::MessageLite& inner);
  static bool GetInner(const MsgLiteInner& envelope, google::protobuf::MessageLite* inner);

  // From a test thread: pushes an envelope to one client, or to every connected client.
  bool Push(ConnectionId id, const MsgLiteInner& envelope);
  void PushAll(const MsgLiteInner& envelope);

 private:
  bool OnFrame(Connection& c, const uint8_t* frame, size_t size);

  DevServer* server_;
  std::map<uint32_t, Handler> handlers_;
  Handler unhandled_;
  std::atomic<int> undecodable_{0};
};

}  // namespace qx::devserver
