// Controls for the engine's own tests and benchmarks; not for the call path.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Called for every datagram a channel receives, before anything else looks at it; returning
// true drops it (as the network would). Runs on the engine's I/O thread.
typedef bool (*QXEngineDropHook)(void* context, int channel, bool rtcp, const uint8_t* data,
                                 size_t length);
void QXEngineTest_set_drop_hook(QXEngineDropHook hook, void* context);

// Media packets of a receiving channel that reached its decoder (after RED recovery and
// retransmission), decoded video frames, and datagrams SRTP refused.
int QXEngineTest_decoder_packets(int channel);
int QXEngineTest_rendered_frames(int channel);
int QXEngineTest_srtp_failures(int channel);

// What a receiving channel's voice playout did (all zero for a channel without one): frames
// decoded, concealed before a buffered packet, filled with nothing buffered; packets dropped as
// late; timelines started (new source, resumed after a stop and of those carried on, jumped
// ahead), stops, catch-ups after a held-up thread; frames stretched and compressed to move the
// delay; microseconds played, added by stretching, taken by compressing, and the delay the
// quickest recent packet waits before it plays.
typedef struct QXVoiceReceiveCounters {
  uint32_t decoded, concealed, silenceFilled, lateDropped;
  uint32_t newSource, resumed, carriedOn, jumped, stopped, catchUps;
  uint32_t stretched, compressed;
  uint64_t playedUs, stretchedUs, compressedUs, latencyUs;
} QXVoiceReceiveCounters;
int QXEngineTest_voice_counters(int channel, QXVoiceReceiveCounters* out);

// The party's RTP packets a channel turned away as of a stream it does not follow, and how
// often the stream it follows changed.
int QXEngineTest_other_stream_packets(int channel);
int QXEngineTest_stream_changes(int channel);

// Monotonic nanoseconds at which the test microphone's tone began (after its lead-in of
// silence) and at which the test speaker first heard sound; 0 until then.
int64_t QXEngineTest_mic_tone_onset_ns(void);
int64_t QXEngineTest_speaker_onset_ns(void);
void QXEngineTest_reset_onsets(void);

// Pulls the test microphone out (true: it delivers nothing, the channels sending from it
// report the voice-engine error, later starts fail) or puts it back (false).
void QXEngineTest_unplug_microphone(bool unplugged);

}  // extern "C"
