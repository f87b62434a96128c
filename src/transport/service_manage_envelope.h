// Encoding and decoding of the envelope for the request manager: frames are the varint length
// followed by the encoded envelope, exactly what goes on the link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MsgLiteInner;

struct EnvelopeView {
  bool hasType = false;
  bool hasClientNo = false;
  uint32_t type = 0;
  uint32_t clientNo = 0;
  uint32_t errorCode = 0;
};

// Frames an envelope of type and serial around the inner message bytes (none when data is null
// or len is 0); simplyToken, when given, travels in field 8. 0 or a coder error.
int EncodeEnvelopeFrame(int type, uint32_t clientNo, const uint8_t* data, int len, const std::string* simplyToken,
                        std::string* frame);
// Frames a reply made on this side: type, serial and error code, no body.
int EncodeLocalReplyFrame(int type, uint32_t clientNo, int errorCode, std::string* frame);
int DecodeEnvelopeFrame(const uint8_t* bytes, int length, EnvelopeView* view);
// Into `env`, cleared first: decoding into the same envelope again keeps its strings' storage.
bool DecodeEnvelope(const uint8_t* bytes, int length, MsgLiteInner* env);

uint32_t EnvelopeType(const MsgLiteInner& env);
bool EnvelopeHasType(const MsgLiteInner& env);
uint32_t EnvelopeClientNo(const MsgLiteInner& env);
bool EnvelopeHasClientNo(const MsgLiteInner& env);
uint32_t EnvelopeErrorCode(const MsgLiteInner& env);
// The body bytes (length prefix included) and their count.
const std::string& EnvelopeData(const MsgLiteInner& env);
