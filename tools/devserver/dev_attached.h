// The pattern of the devserver's behaviours: a state shared with the server's handlers, whose
// `attached` flag (server thread only) turns them off when the behaviour goes away before the
// server does, and whose `service` answers decoded envelopes.
#pragma once

#include <memory>

#include "devserver/dev_server.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"

namespace qx::devserver {

// Hands every frame that decodes as an envelope to state->service.Handle(connection, envelope)
// while the state is attached.
template <typename State>
void AddServiceFrameHandler(DevServer* server, std::shared_ptr<State> state) {
  server->AddFrameHandler([state](Connection& c, const uint8_t* frame, size_t size) {
    if (!state->attached) return false;
    MsgLiteInner env;
    if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
    return state->service.Handle(c.id(), env);
  });
}

// Detaches the state on the server thread (waits for it).
template <typename State>
void DetachFromServer(DevServer* server, std::shared_ptr<State> state) {
  server->RunOnServerThread([state] { state->attached = false; });
}

}  // namespace qx::devserver
