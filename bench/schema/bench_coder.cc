// The coder's framing against plain protobuf-lite on the same text-message envelope: encoding
// the inner message and its envelope, and decoding both again.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/ratio.h"
#include "login/MsgLite.pb.h"
#include "login/SendMsg.pb.h"
#include "schema/coder.h"

namespace {

// Each pair builds the same nested payload from one fixed message: a 120-character text is encoded
// first, and its bytes become the data field of an envelope that is encoded in turn. The encode
// loops rebuild both layers on every pass, so buffer setup counts towards the time. The decode
// loops get a frame prepared before timing starts and unpack it in reverse, envelope first,
// because the inner bytes can be reached only through it.
SendMsgInner TypicalMessage() {
  SendMsgInner m;
  m.set_msgreceiver("user-0042@example.org");
  m.set_msgcontent(std::string(120, 'x'));
  m.set_msgdomain("{\"from\":\"desk\"}");
  return m;
}

void BM_CoderEncode(benchmark::State& state) {
  const SendMsgInner message = TypicalMessage();
  for (auto _ : state) {
    TProtobufCoder inner;
    inner.EncodeMessage(message);
    MsgLiteInner envelope;
    envelope.set_type(29);
    // The length is passed because encoded bytes may contain zeros. The envelope takes its own
    // copy, so this copy is part of the measured work on both sides.
    envelope.set_data(inner.m_sEncodedData.get(), inner.m_nEncodedLen);
    envelope.set_clientno(7);
    TProtobufCoder outer;
    outer.EncodeMessage(envelope);
    // Makes the result count as used, so the compiler can't drop the encoding.
    benchmark::DoNotOptimize(outer.m_sEncodedData.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ProtobufEncode(benchmark::State& state) {
  const SendMsgInner message = TypicalMessage();
  for (auto _ : state) {
    // SerializeToArray fails if the buffer is smaller than the message, so the size is computed
    // first and the buffer allocated to fit exactly.
    const size_t inner_size = message.ByteSizeLong();
    std::unique_ptr<char[]> inner(new char[inner_size]);
    message.SerializeToArray(inner.get(), static_cast<int>(inner_size));
    MsgLiteInner envelope;
    envelope.set_type(29);
    envelope.set_data(inner.get(), inner_size);
    envelope.set_clientno(7);
    const size_t outer_size = envelope.ByteSizeLong();
    std::unique_ptr<char[]> outer(new char[outer_size]);
    envelope.SerializeToArray(outer.get(), static_cast<int>(outer_size));
    benchmark::DoNotOptimize(outer.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CoderDecode(benchmark::State& state) {
  TProtobufCoder inner;
  inner.EncodeMessage(TypicalMessage());
  MsgLiteInner envelope;
  envelope.set_type(29);
  envelope.set_data(inner.m_sEncodedData.get(), inner.m_nEncodedLen);
  envelope.set_clientno(7);
  TProtobufCoder frame;
  frame.EncodeMessage(envelope);
  for (auto _ : state) {
    MsgLiteInner env;
    TProtobufCoder::DecodeMessage(&env, frame.m_sEncodedData.get(), frame.m_nEncodedLen);
    SendMsgInner message;
    TProtobufCoder::DecodeMessage(&message, env.data());
    benchmark::DoNotOptimize(message.msgcontent().data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ProtobufDecode(benchmark::State& state) {
  const std::string inner = TypicalMessage().SerializeAsString();
  MsgLiteInner envelope;
  envelope.set_type(29);
  envelope.set_data(inner);
  envelope.set_clientno(7);
  const std::string frame = envelope.SerializeAsString();
  for (auto _ : state) {
    MsgLiteInner env;
    env.ParseFromArray(frame.data(), static_cast<int>(frame.size()));
    SendMsgInner message;
    message.ParseFromArray(env.data().data(), static_cast<int>(env.data().size()));
    benchmark::DoNotOptimize(message.msgcontent().data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Fifteen repetitions of at least 0.05 s give at least 0.75 s of measuring for each benchmark.
BENCHMARK(BM_CoderEncode)->MinTime(0.05)->Repetitions(15);
BENCHMARK(BM_ProtobufEncode)->MinTime(0.05)->Repetitions(15);
BENCHMARK(BM_CoderDecode)->MinTime(0.05)->Repetitions(15);
BENCHMARK(BM_ProtobufDecode)->MinTime(0.05)->Repetitions(15);

QX_BENCH_INTERLEAVE();
QX_BENCH_RATIO_BEST("coder_encode_vs_protobuf", "BM_CoderEncode", "BM_ProtobufEncode");
QX_BENCH_RATIO_BEST("coder_decode_vs_protobuf", "BM_CoderDecode", "BM_ProtobufDecode");

}  // namespace
