// Each audio channel's send and receive paths (our own codecs, or GStreamer pipelines with the
// audio processing and the voice changer), and the switches that shape them.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/audio_internal.h"
#include "engine/channel_access.h"
#include "engine/codec_libraries.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/voice_codec.h"
#include "foundation/trace.h"

namespace qx::engine {

// Carries microphone frames out to a channel's socket and received packets in to the speaker. Each
// direction uses our own codec where it can, and otherwise a GStreamer pipeline; received audio
// ends in PlayOut either way. The start calls stop the old path first, so they also serve as
// restarts. Channel settings are copied under channel->mu, which is released before a pipeline
// starts or a host callback runs. Mute and the processing settings are shared by the whole
// process: mute is read for each frame, processing when a send path is built.
std::atomic<bool> g_mute{false};

namespace {

// Audio processing of the microphone path (webrtcdsp), and the voice changer per channel.
struct Processing {
  bool agc = false, ec = false, ns = false;
  // SetProcessing replaces a mode just when it is given a nonzero value, so these hold until the
  // host names a mode of its own.
  int agc_mode = 2, ec_mode = 2, ns_mode = 2;
};
// Guards g_processing, which host calls write while a starting send path copies it.
std::mutex g_processing_mu;
Processing g_processing;

// Returns launch text that begins with its own link, or an empty string, so the caller can append
// it unchecked. Empty also tells StartAudioSend that no pipeline is needed for processing. Where
// the webrtcdsp element is missing the result is empty too, and the call goes on unprocessed
// instead of failing.
std::string ProcessingStage() {
  Processing p;
  {
    std::lock_guard<std::mutex> lock(g_processing_mu);
    p = g_processing;
  }
  // webrtcdsp takes the far end's sound from a webrtcechoprobe element, so echo cancelling is left
  // out where that element is missing or test devices are in use. Gain control and noise
  // suppression can still run without it.
  bool echo = p.ec && !Engine::Get().TestDevices().enabled && HaveElements({"webrtcechoprobe"});
  if (!p.agc && !echo && !p.ns) return "";
  if (!HaveElements({"webrtcdsp"})) return "";
  // Indexed by ns_mode, 0 to 4: 1 gives low and 4 gives very-high. A value outside the table falls
  // back to index 2, moderate.
  static const char* kNsLevels[] = {"low", "low", "moderate", "high", "very-high"};
  // Of the gain modes just 3 selects fixed-digital; 1 and 2 both become adaptive-digital.
  std::string stage = " ! webrtcdsp echo-cancel=" + std::string(echo ? "true probe=qxprobe" : "false") +
                      " noise-suppression=" + (p.ns ? "true" : "false") +
                      " noise-suppression-level=" + kNsLevels[p.ns_mode >= 0 && p.ns_mode <= 4 ? p.ns_mode : 2] +
                      " gain-control=" + (p.agc ? "true" : "false") +
                      " gain-control-mode=" + (p.agc_mode == 3 ? "fixed-digital" : "adaptive-digital") +
                      " ! audioconvert";
  return stage;
}

bool IsCodec(const QXAudioCodec& c, const char* name) { return strcasecmp(c.plname, name) == 0; }

}  // namespace

// Encode runs from raw audio to the RTP payloader, decode from the depayloader to raw audio, and
// the caps describe the incoming packets. An unknown codec returns false with the outputs
// untouched, and the start functions rely on that to refuse it even when our own codec would do
// the work. The depayloader must keep the name depay, since the receive path looks it up to count
// packets.
bool AudioPipelineParts(const QXAudioCodec& codec, std::string* encode, std::string* decode,
                        std::string* rtp_caps) {
  int pt = codec.pltype;
  // Payloader times are in nanoseconds, so 20 ms becomes 20000000. Giving the minimum, maximum and
  // multiple the same value holds the payloader to packets of that length.
  std::string ptime = std::to_string(static_cast<int64_t>(PacketMs(codec)) * 1000000);
  std::string frame = " min-ptime=" + ptime + " max-ptime=" + ptime + " ptime-multiple=" + ptime;
  std::string p = " pt=" + std::to_string(pt);
  if (IsCodec(codec, "PCMU")) {
    *encode = "audioresample ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay" + p + frame;
    *decode = "rtppcmudepay name=depay ! mulawdec";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU";
  } else if (IsCodec(codec, "PCMA")) {
    *encode = "audioresample ! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay" + p + frame;
    *decode = "rtppcmadepay name=depay ! alawdec";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMA";
  } else if (IsCodec(codec, "G729")) {
    *encode = "audioresample ! audio/x-raw,rate=8000,channels=1 ! qxg729enc ! rtpg729pay" + p + frame;
    *decode = "rtpg729depay name=depay ! qxg729dec";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=G729";
  } else if (IsCodec(codec, "opus")) {
    // A plfreq of 8000 or 16000 narrows the encoder's input; another value, 44100 say, becomes
    // 48000. The RTP clock in the caps stays 48000 in each case, as Opus over RTP requires.
    int rate = codec.plfreq == 8000 || codec.plfreq == 16000 ? codec.plfreq : 48000;
    // Without a positive rate the default follows the input: 16000, 24000 or 32000 bit/s for 8, 16
    // or 48 kHz. Opus gets its packet time from the encoder's frame-size instead of the
    // payloader's ptime, and a PacketMs above 60 falls back to 20.
    int bitrate = codec.rate > 0 ? codec.rate : (rate == 8000 ? 16000 : rate == 16000 ? 24000 : 32000);
    *encode = "audioresample ! audio/x-raw,rate=" + std::to_string(rate) +
              ",channels=1 ! opusenc audio-type=voice frame-size=" +
              std::to_string(PacketMs(codec) > 60 ? 20 : PacketMs(codec)) +
              " bitrate=" + std::to_string(bitrate) + " ! rtpopuspay" + p;
    *decode = "rtpopusdepay name=depay ! opusdec plc=true";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS";
  } else if (IsCodec(codec, "AMR")) {
    *encode = "audioresample ! audio/x-raw,rate=8000,channels=1 ! amrnbenc band-mode=MR122 ! "
              "rtpamrpay" + p + frame;
    *decode = "rtpamrdepay name=depay ! amrnbdec";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=AMR,"
                "encoding-params=(string)1,octet-align=(string)1";
  } else {
    return false;
  }
  *rtp_caps += ",payload=" + std::to_string(pt);
  return true;
}

// The voice changer (soundtouch's pitch element): values are percent changes, 0 unchanged.
std::string VoiceChanger(const std::shared_ptr<Channel>& channel) {
  int pitch, tempo, rate;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->magic) return "";
    pitch = channel->magic_pitch;
    tempo = channel->magic_tempo;
    rate = channel->magic_rate;
  }
  // Without the pitch element the voice goes out unchanged, and the direct codec stays possible.
  if (!HaveElements({"pitch"})) return "";
  auto factor = [](int percent) {
    // 25 percent gives 1.25 and -50 gives 0.5. The result is held between 0.1 and 10, so -100
    // gives 0.1 and not a factor of zero.
    double f = 1.0 + percent / 100.0;
    return std::to_string(f < 0.1 ? 0.1 : f > 10 ? 10 : f);
  };
  return " ! pitch pitch=" + factor(pitch) + " tempo=" + factor(tempo) + " rate=" + factor(rate) +
         " ! audioconvert";
}

namespace {

// RTP streams should begin at a random timestamp. The generator is seeded once and shared, and it
// has no locking of its own, so the mutex covers each draw.
uint32_t RandomTimestamp() {
  static std::mutex mu;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return rng();
}

// The pipeline of a send path the framework does: audio processing, the voice changer and the
// codecs we do not call directly (with RED after the payloader when the channel sends it).
std::shared_ptr<GstLine> StartSendPipeline(const std::shared_ptr<Channel>& channel, const QXAudioCodec& codec,
                                           bool red, int red_pt, bool vad) {
  std::string encode, decode, caps;
  if (!AudioPipelineParts(codec, &encode, &decode, &caps)) return nullptr;
  // The searched text is 8 characters with its trailing space, and the Opus branch of
  // AudioPipelineParts writes it each time, so find cannot miss. DTX lets the encoder send next to
  // nothing during silence; for the other codecs vad changes nothing in this pipeline.
  if (vad && IsCodec(codec, "opus")) encode.replace(encode.find("opusenc "), 8, "opusenc dtx=true ");
  // do-timestamp stamps each buffer as it arrives. max-bytes is one second of kRawCaps: 48000
  // samples of 2 bytes. Processing stands before the voice changer, so the echo canceller works on
  // the microphone's own sound and not on a shifted voice.
  std::string description = std::string("appsrc name=src is-live=true format=time do-timestamp=true "
                                        "max-bytes=96000 caps=") + kRawCaps +
                            " ! audioconvert" + ProcessingStage() + VoiceChanger(channel) + " ! " + encode;
  // With distance=1 each packet also carries the one before it, so a single lost packet can be
  // rebuilt from its successor.
  if (red) description += " ! rtpredenc pt=" + std::to_string(red_pt) + " distance=1 allow-no-red-blocks=true";
  // sync=false hands packets over as soon as they are made instead of holding them for the
  // pipeline clock.
  description += " ! appsink name=sink sync=false";
  auto line = std::make_shared<GstLine>();
  if (!line->Start(description, SendEachSample(channel), "audio send"))
    return nullptr;
  return line;
}

}  // namespace

// The microphone is subscribed last, once there is something to push to. An error return leaves
// the channel stopped. The caller must not hold channel->mu, which is locked here and in
// StopAudioSend. A failed microphone does not change the result: it is reported through the voice
// engine callback.
int StartAudioSend(const std::shared_ptr<Channel>& channel) {
  StopAudioSend(channel);
  QXAudioCodec codec;
  bool red, vad;
  int red_pt;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->have_send_codec) return kEngineBadArgument;
    codec = channel->send_codec;
    red = channel->red;
    red_pt = channel->red_pt;
    vad = channel->vad;
  }
  std::string encode, decode, caps;
  if (!AudioPipelineParts(codec, &encode, &decode, &caps)) return kEngineBadArgument;
  if (int status = CodecLibraryStatus(codec); status != kEngineOk) return status;
  // The callbacks below hold the channel weakly, so its own subscription does not keep it alive; a
  // frame that comes after it is gone is dropped.
  std::weak_ptr<Channel> weak = channel;
  // The microphone's frames go to our own encoder and packetiser where nothing but the codec
  // stands between them and the socket; otherwise through a pipeline.
  std::function<void(const int16_t*, size_t)> push;
  std::shared_ptr<GstLine> line;
  std::unique_ptr<VoiceCodec> direct;
  // A codec we do not call directly gives null here and takes the pipeline as well. The choice is
  // made once per start, which is why switching the voice changer needs a restart.
  if (ProcessingStage().empty() && VoiceChanger(channel).empty()) direct = MakeVoiceCodec(codec, vad);
  if (direct) {
    // The sender is shared because std::function needs a copyable closure, and that closure is its
    // sole owner once this block ends. A payload type of -1 stands for no RED.
    auto sender = std::make_shared<VoiceSender>(std::move(direct), codec.pltype, RandomTimestamp(), red ? red_pt : -1);
    push = [weak, sender](const int16_t* samples, size_t frames) {
      sender->Feed(samples, frames, [&weak](const uint8_t* packet, size_t len) {
        if (auto c = weak.lock()) c->SendMedia(packet, len);
      });
    };
  } else {
    line = StartSendPipeline(channel, codec, red, red_pt, vad);
    if (!line) return kEngineMediaFailed;
    // The callback counts samples and Push counts bytes: 480 samples are 960 bytes.
    push = [line](const int16_t* samples, size_t frames) { line->Push(samples, frames * 2); };
  }
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->send_line = line;
    channel->sending = true;
  }
  int id = channel->id;
  // The host's callbacks are copied under the lock and called after it, so one that calls back
  // into the engine does not deadlock on this mutex.
  channel->mic_subscription = MicSubscribe([weak, push, id](const int16_t* samples, size_t frames) {
    auto c = weak.lock();
    if (!c) return;
    QXMediaAudioDataCallback data_cb;
    QXMediaPcmDataCallback pcm_cb;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      data_cb = c->on_audio_data;
      pcm_cb = c->on_pcm;
    }
    const bool mute = g_mute.load();
    if (!mute && !pcm_cb && !data_cb) return push(samples, frames);  // the frame as it came
    std::vector<int16_t> frame(samples, samples + frames);
    // Mute sends zeros and does not stop the stream, so packets keep flowing. It comes before the
    // callbacks: they are handed silence, but what the data callback then writes into the frame is
    // still sent.
    if (mute) std::fill(frame.begin(), frame.end(), 0);
    if (pcm_cb) pcm_cb(id, frame.data(), static_cast<int>(frame.size() * 2), kMicRate, 1, true);
    if (data_cb) {
      int length = static_cast<int>(frame.size() * 2);
      data_cb(id, frame.data(), &length, kMicRate, 1, true);
      // Length is in bytes both ways: 960 in and 640 out leaves 320 samples. A negative or larger
      // value is ignored, since the buffer holds no more than it was given.
      if (length >= 0 && static_cast<size_t>(length) < frame.size() * 2) frame.resize(length / 2);
    }
    push(frame.data(), frame.size());
  });
  // A microphone that fails now or later is the voice engine's error on every sending channel.
  auto report = [weak, id](int reason) {
    auto c = weak.lock();
    if (!c) return;
    QXMediaVoeCallback voe;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      voe = c->on_voe;
    }
    if (voe) voe(id, reason);
  };
  // The watch is set before the check, so a failure between the two lines is still noticed; the
  // other order could miss it.
  channel->mic_watch = MicWatch(report);
  if (MicFailed()) report(kMicLostReason);
  return kEngineOk;
}

// Takes the microphone away before stopping the pipeline it feeds. Negative ids mean nothing is
// subscribed, so a channel that is not sending may be stopped too, as StartAudioSend does.
void StopAudioSend(const std::shared_ptr<Channel>& channel) {
  if (channel->mic_watch >= 0) MicUnwatch(channel->mic_watch);
  channel->mic_watch = -1;
  if (channel->mic_subscription >= 0) MicUnsubscribe(channel->mic_subscription);
  channel->mic_subscription = -1;
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->sending = false;
    line = std::move(channel->send_line);
  }
  if (line) line->Stop();
}

namespace {

// Hands a played-out frame on: the host's data callback may change it, the playout recording
// and the speaker take it.
void PlayOut(const std::shared_ptr<Channel>& c, std::vector<int16_t>* pcm) {
  QXMediaAudioDataCallback data_cb;
  bool playing;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    data_cb = c->on_audio_data;
    playing = c->playing;
  }
  if (data_cb) {
    int length = static_cast<int>(pcm->size() * 2);
    data_cb(c->id, pcm->data(), &length, kMicRate, 1, false);
    if (length >= 0 && static_cast<size_t>(length) < pcm->size() * 2) pcm->resize(length / 2);
  }
  {
    // Held during the write, so that stopping the recording on another thread cannot destroy the
    // writer halfway through.
    std::lock_guard<std::mutex> lock(Recs().mu);
    auto it = Recs().playout.find(c->id);
    if (it != Recs().playout.end()) it->second->Write(pcm->data(), pcm->size());
  }
  // A channel that receives without playing still reaches the callback and the recording; just the
  // speaker is skipped.
  if (playing) SpeakerWrite(static_cast<uintptr_t>(c->id), pcm->data(), pcm->size());
}

// RED is undone before the jitter buffer, so a packet rebuilt from a later one can still be sorted
// into its place within the 60 ms. rtpreddec passes other payload types through, so it stays in
// the pipeline whether or not the far end uses RED.
std::shared_ptr<GstLine> StartReceivePipeline(const std::shared_ptr<Channel>& channel, const std::string& decode,
                                              const std::string& caps, int red_pt) {
  std::string description =
      "appsrc name=src is-live=true format=time do-timestamp=true caps=\"" + caps + "\" ! "
      "rtpreddec pt=" + std::to_string(red_pt) + " ! rtpjitterbuffer latency=60 ! " + decode +
      " ! audioconvert ! audioresample ! " + kRawCaps + " ! appsink name=sink sync=false";
  auto line = std::make_shared<GstLine>();
  std::weak_ptr<Channel> weak = channel;
  if (!line->Start(description, [weak](GstSample* sample) {
        auto c = weak.lock();
        if (!c) return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        // Copied out because the mapping is read-only, while PlayOut may change and shorten the
        // frame.
        std::vector<int16_t> pcm(map.size / 2);
        memcpy(pcm.data(), map.data, pcm.size() * 2);
        gst_buffer_unmap(buffer, &map);
        PlayOut(c, &pcm);
      }, "audio receive", [weak](GstLine& l) {
        // Packets that reach the decoder, after RED recovery: the loss the listener hears.
        GstElement* depay = l.Find("depay");
        if (!depay) return;
        GstPad* pad = gst_element_get_static_pad(depay, "sink");
        // The probe takes a plain C callback, so the weak pointer travels as a ChannelRef, which
        // the destroy notify frees together with the probe.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                            if (auto c = ChannelRef::Get(data)) {
                              std::lock_guard<std::mutex> lock(c->mu);
                              ++c->decoder_packets;
                            }
                            return GST_PAD_PROBE_OK;
                          },
                          ChannelRef::Make(weak), ChannelRef::Free);
        gst_object_unref(pad);
        gst_object_unref(depay);
      }))
    return nullptr;
  return line;
}

}  // namespace

int StartAudioReceive(const std::shared_ptr<Channel>& channel) {
  StopAudioReceive(channel);
  QXAudioCodec codec;
  int red_pt;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->have_recv_codec && !channel->have_send_codec) return kEngineBadArgument;
    // A channel that was given just a send codec receives with that one.
    codec = channel->have_recv_codec ? channel->recv_codec : channel->send_codec;
    red_pt = channel->red_pt;
  }
  std::string encode, decode, caps;
  if (!AudioPipelineParts(codec, &encode, &decode, &caps)) return kEngineBadArgument;
  if (int status = CodecLibraryStatus(codec); status != kEngineOk) return status;
  std::shared_ptr<VoiceReceiver> voice;
  std::shared_ptr<GstLine> line;
  // The send side's processing and voice changer play no part here, so the codec alone decides.
  // Exactly one of voice and line is set after this.
  if (auto direct = MakeVoiceCodec(codec, false)) {
    std::weak_ptr<Channel> weak = channel;
    voice = std::make_shared<VoiceReceiver>(std::move(direct), codec.pltype, red_pt,
                                            [weak](std::vector<int16_t>* pcm) {
                                              if (auto c = weak.lock()) PlayOut(c, pcm);
                                            });
  } else {
    line = StartReceivePipeline(channel, decode, caps, red_pt);
    if (!line) return kEngineMediaFailed;
  }
  std::lock_guard<std::mutex> lock(channel->mu);
  channel->recv_line = line;
  channel->voice_rx = voice;
  channel->receiving = true;
  // Set under the same lock as receiving, so a reader that finds the channel receiving does not
  // see the timing of the previous run.
  channel->last_rx_us = NowUs();
  channel->timeout_fired = false;
  return kEngineOk;
}

void StopAudioReceive(const std::shared_ptr<Channel>& channel) {
  std::shared_ptr<GstLine> line;
  std::shared_ptr<VoiceReceiver> voice;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->receiving = false;
    // Moved out under the lock but stopped after it. PlayOut locks channel->mu on the thread that
    // delivers audio, so stopping with the lock held could wait for a thread that is itself
    // waiting for the lock.
    line = std::move(channel->recv_line);
    voice = std::move(channel->voice_rx);
  }
  if (voice) voice->Stop();
  if (line) line->Stop();
  SpeakerFlush();
}

}  // namespace qx::engine

using namespace qx::engine;

namespace {

// Member pointers let the three setters share one locked update. A value of 0 keeps the stored
// mode: after mode 3, a call with 0 switches the feature but leaves 3 in place.
int SetProcessing(bool Processing::*on, int Processing::*mode, bool enable, int value) {
  {
    std::lock_guard<std::mutex> lock(g_processing_mu);
    g_processing.*on = enable;
    if (value != 0) g_processing.*mode = value;
  }
  return kEngineOk;  // applies to the send pipelines started from now on
}

}  // namespace

extern "C" {

int QXMedia_set_mute_status(bool on) {
  // Takes effect with the next microphone frame and needs no restart.
  g_mute.store(on);
  return kEngineOk;
}
int QXMedia_get_mute_status(bool* on) {
  if (!on) return kEngineBadArgument;
  *on = g_mute.load();
  return kEngineOk;
}

int QXMedia_set_AgcStatus(bool on, int mode) {
  if (mode < 0 || mode > 3) return kEngineBadArgument;
  return SetProcessing(&Processing::agc, &Processing::agc_mode, on, mode);
}
int QXMedia_set_EcStatus(bool on, int mode) {
  if (mode < 0 || mode > 3) return kEngineBadArgument;
  return SetProcessing(&Processing::ec, &Processing::ec_mode, on, mode);
}
int QXMedia_set_NsStatus(bool on, int mode) {
  if (mode < 0 || mode > 4) return kEngineBadArgument;
  return SetProcessing(&Processing::ns, &Processing::ns_mode, on, mode);
}

// Just stores the percentages. A running pipeline keeps the factors it was built with, and the new
// ones count from the next start of sending.
int QXMedia_audio_set_magic_sound(int channel, int pitch, int tempo, int rate) {
  return WithChannel(AudioChannel(channel), [&](Channel& c) {
    c.magic_pitch = pitch;
    c.magic_tempo = tempo;
    c.magic_rate = rate;
  });
}

int QXMedia_audio_enable_magic_sound(int channel, bool enable) {
  return ChangeAndRestart(AudioChannel(channel), [&](Channel& c) {
    // The old value must be compared before it is overwritten. Sending restarts just when it is
    // running and the switch really flips, so repeating a call does not interrupt the voice.
    const bool again = c.sending && c.magic != enable;
    c.magic = enable;
    return again;
  }, [](const std::shared_ptr<Channel>& c) { return StartAudioSend(c); });
}

}  // extern "C"
