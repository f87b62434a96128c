/*
 * Turns raw frames into envelopes and back: the frame handler set up by the constructor decodes a
 * frame and calls the handler registered for its type. Handlers build answers with ReplyTo and
 * SetInner and write them with Send, while Push and PushAll reach connections outside a request.
 * Every frame is claimed, even one nobody handles.
 */
#include "devserver/dev_envelope.h"

#include "schema/coder.h"

namespace qx::devserver {

// The server keeps a raw pointer to this router, so the router must live as long as frames can
// arrive.
EnvelopeRouter::EnvelopeRouter(DevServer* server) : server_(server) {
  server_->AddFrameHandler(
      [this](Connection& c, const uint8_t* frame, size_t size) { return OnFrame(c, frame, size); });
}

void EnvelopeRouter::On(uint32_t type, Handler handler) { handlers_[type] = std::move(handler); }

bool EnvelopeRouter::OnFrame(Connection& c, const uint8_t* frame, size_t size) {
  MsgLiteInner envelope;
  if (TProtobufCoder::DecodeMessage(&envelope, frame, static_cast<int32_t>(size)) != kOk) {
    ++undecodable_;
    return true;
  }
  auto it = handlers_.find(envelope.type());
  if (it != handlers_.end()) {
    it->second(c, envelope);
  } else if (unhandled_) {
    unhandled_(c, envelope);
  }
  return true;
}

void EnvelopeRouter::Send(Connection& c, const MsgLiteInner& envelope) {
  TProtobufCoder coder;
  // An envelope that does not encode is dropped without notice to the caller.
  if (coder.EncodeMessage(envelope) != kOk) return;
  const std::string_view frame = coder.Encoded();
  c.SendRaw(frame.data(), frame.size());
}

MsgLiteInner EnvelopeRouter::ReplyTo(const MsgLiteInner& request, uint32_t error_code) {
  MsgLiteInner reply;
  reply.set_type(request.type());
  // A request without a serial gets an answer without one.
  if (request.has_clientno()) reply.set_clientno(request.clientno());
  reply.set_errorcode(error_code);
  return reply;
}

bool EnvelopeRouter::SetInner(MsgLiteInner* envelope, const google::protobuf::MessageLite& inner) {
  TProtobufCoder coder;
  if (coder.EncodeMessage(inner) != kOk) return false;
  const std::string_view bytes = coder.Encoded();
  envelope->set_data(bytes.data(), bytes.size());
  return true;
}

bool EnvelopeRouter::GetInner(const MsgLiteInner& envelope, google::protobuf::MessageLite* inner) {
  return !envelope.data().empty() && TProtobufCoder::DecodeMessage(inner, envelope.data()) == kOk;
}

bool EnvelopeRouter::Push(ConnectionId id, const MsgLiteInner& envelope) {
  return server_->WithConnection(id, [&](Connection& c) { Send(c, envelope); });
}

void EnvelopeRouter::PushAll(const MsgLiteInner& envelope) {
  server_->ForEachConnection([&](Connection& c) { Send(c, envelope); });
}

}  // namespace qx::devserver
