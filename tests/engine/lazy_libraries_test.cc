// A voice call in G.711 maps neither GStreamer, Nettle, Xlib, libopus nor libbcg729: each is
// opened when first needed (a pipeline, an SRTP stream, a stream in its codec) and works from
// then on; SRTP never brings libsrtp2 and its NSS. A process of its own, so that nothing else has opened them first.
#include <cstdio>
#include <string>
#include <tuple>

#include "engine/engine_fixture.h"
#include "support/testsupport.h"

namespace {

using qxtest::BindSomePorts;
using qxtest::WaitUntil;

bool Mapped(const char* library) { return qxtest::LibraryMapped(library); }

QXAudioCodec Codec(const char* name, int pt) {
  QXAudioCodec c = {};
  c.pltype = pt;
  snprintf(c.plname, sizeof c.plname, "%s", name);
  c.plfreq = 8000;
  c.pacsize = 160;
  c.channels = 1;
  return c;
}

const char kKey[] = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";

TEST(LazyLibraries, EachIsOpenedWithItsFirstUse) {
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  devices.toneHz = 440;
  ASSERT_EQ(0, QXMedia_set_test_devices(&devices));
  ASSERT_EQ(0, QXMedia_init_audio());
  int sender = -1, receiver = -1;
  ASSERT_EQ(0, QXMedia_audio_create_channel(&sender, false));
  ASSERT_EQ(0, QXMedia_audio_create_channel(&receiver, false));
  ASSERT_GT(BindSomePorts(sender, false), 0);
  const int port = BindSomePorts(receiver, false);
  ASSERT_GT(port, 0);
  const QXAudioCodec pcmu = Codec("PCMU", 0);
  ASSERT_EQ(0, QXMedia_set_receive_playloadType_audio(receiver, &pcmu));
  ASSERT_EQ(0, QXMedia_audio_start_receive(receiver));
  ASSERT_EQ(0, QXMedia_audio_set_send_destination(sender, port, "127.0.0.1", -1, port + 1, nullptr));
  ASSERT_EQ(0, QXMedia_set_send_codec_audio(sender, &pcmu));
  ASSERT_EQ(0, QXMedia_audio_start_send(sender));
  ASSERT_TRUE(WaitUntil([&] { return QXEngineTest_decoder_packets(receiver) >= 25; }, 15000)) << "the voice did not arrive";
  for (const char* lib : {"libgstreamer-1.0", "libglib-2.0", "libgobject-2.0", "libnettle", "libX11", "libopus", "libbcg729"})
    EXPECT_FALSE(Mapped(lib)) << lib << " is mapped in a voice call in the clear";

  // SRTP both ways: Nettle comes in, neither libsrtp2 nor NSS, and the voice keeps arriving
  // through it.
  ASSERT_EQ(0, QXMedia_enable_srtp_recv_audio(receiver, 1, kKey));
  ASSERT_EQ(0, QXMedia_enable_srtp_send_audio(sender, 1, kKey));
  EXPECT_TRUE(Mapped("libnettle"));
  EXPECT_FALSE(Mapped("libsrtp2"));
  EXPECT_FALSE(Mapped("libnss3"));
  const int before = QXEngineTest_decoder_packets(receiver);
  EXPECT_TRUE(WaitUntil([&] { return QXEngineTest_decoder_packets(receiver) >= before + 25; }, 15000))
      << "no voice through SRTP";
  EXPECT_FALSE(Mapped("libgstreamer-1.0"));

  // Our other codecs: each library comes in with the first stream in its codec, and the stream
  // runs on it without a pipeline.
  for (const auto& [name, pt, lib] : {std::tuple{"opus", 121, "libopus"}, std::tuple{"G729", 18, "libbcg729"}}) {
    int channel = -1;
    ASSERT_EQ(0, QXMedia_audio_create_channel(&channel, false));
    ASSERT_GT(BindSomePorts(channel, false), 0);
    const QXAudioCodec codec = Codec(name, pt);
    ASSERT_EQ(0, QXMedia_set_receive_playloadType_audio(channel, &codec));
    EXPECT_EQ(0, QXMedia_audio_start_receive(channel)) << name;
    EXPECT_TRUE(Mapped(lib)) << name;
    QXMedia_delete_channel(&channel, false);
  }
  EXPECT_FALSE(Mapped("libgstreamer-1.0"));

  // A codec of the pipelines: GStreamer comes in and the pipeline starts.
  int amr = -1;
  ASSERT_EQ(0, QXMedia_audio_create_channel(&amr, false));
  ASSERT_GT(BindSomePorts(amr, false), 0);
  const QXAudioCodec codec = Codec("AMR", 105);
  ASSERT_EQ(0, QXMedia_set_receive_playloadType_audio(amr, &codec));
  EXPECT_EQ(0, QXMedia_audio_start_receive(amr));
  EXPECT_TRUE(Mapped("libgstreamer-1.0"));

  QXMedia_delete_channel(&amr, false);
  QXMedia_delete_channel(&sender, false);
  QXMedia_delete_channel(&receiver, false);
  QXMedia_uninit_audio();
}

}  // namespace
