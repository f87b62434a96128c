// Every engine function, recorded; see recording_engine.h.
#include "recording_engine.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/qxmedia.h"

namespace qxtest {
namespace {

// Guards both g_calls and g_results. It is not recursive, so code holding it must not call Record
// or the three functions below that also lock it.
std::mutex g_mu;
// Kept in the order in which callers obtained the lock, which is the only order defined between
// threads. It grows until ResetEngine empties it.
std::vector<std::string> g_calls;
// Forced return values by function name. A name without an entry answers 0, and an entry stays in
// force for later calls until it is overwritten or reset.
std::map<std::string, int> g_results;

// The shared body of the engine functions below. Record("f", "1") appends "f(1)" and returns the
// result set for "f", or 0. The append and the lookup happen under one lock, so a reset on another
// thread cannot fall between them. The argument text is built by the caller before the lock is
// taken.
int Record(const char* function, const std::string& arguments) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.push_back(std::string(function) + "(" + arguments + ")");
  // The key is compared by its characters, not by the pointer. Using find leaves the map as it is,
  // where operator[] would add an entry for each function called.
  auto it = g_results.find(function);
  return it == g_results.end() ? 0 : it->second;
}

}  // namespace

// Returns a copy made while the lock is held, so a test can walk the list while other threads go
// on recording. Calls made later do not appear in it.
std::vector<std::string> EngineCalls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_calls;
}

// Clears the calls and the forced results together, so a test that wants both gone needs one call
// before it starts. The ring handle counter in QXMedia_ring_start is not part of this and runs on.
void ResetEngine() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.clear();
  g_results.clear();
}

// The name must equal the function's own name exactly, because it is matched against __func__.
// That includes spellings such as QXMdeia_num_of_capture_devices. A name that matches nothing is
// stored without complaint and has no effect. Setting a name twice keeps the later value.
void SetEngineResult(const std::string& function, int result) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_results[function] = result;
}

// Writes an address as "@" and lower-case hex digits without "0x", so 0x1f becomes "@1f". The
// fixed format avoids %p, whose output differs between platforms. A 64-bit address needs at most
// 16 digits, so with "@" and the terminator it takes 18 of the 32 bytes.
std::string Ptr(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "@%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

}  // namespace qxtest

using qxtest::Args;
using qxtest::Record;

extern "C" {

// __func__ has to be written in each function's own body, since it names the function that
// encloses it; inside a shared helper it would give the helper's name. The C linkage around these
// definitions lets callers of the plain engine names link to them.
int QXMedia_set_test_devices(const QXMediaTestDevices* devices) { return Record(__func__, Args(devices)); }
int QXMedia_init_audio(void) { return Record(__func__, Args()); }
int QXMedia_uninit_audio(void) { return Record(__func__, Args()); }
int QXMedia_init_video(void) { return Record(__func__, Args()); }
int QXMedia_uninit_video(void) { return Record(__func__, Args()); }
int QXMedia_set_trace(const char* path, int level) { return Record(__func__, Args(path, level)); }
// The sink is reduced to whether one was given, so the recorded text does not depend on a
// function's address. The callback itself is not kept.
int QXMedia_set_trace_sink(QXMediaTraceCallback sink, long long maxBytes) {
  return Record(__func__, Args(sink != nullptr, maxBytes));
}
int QXMedia_un_trace(void) { return Record(__func__, Args()); }
// The result of Record is dropped, so SetEngineResult has no influence here. The text is a string
// literal that lives for the whole program and must not be freed.
const char* QXMedia_get_Version(void) {
  Record(__func__, Args());
  return "recording engine";
}
int QXMedia_set_android_objects(void* javaVm, void* env, void* context) {
  return Record(__func__, Args(javaVm, env, context));
}
// Nothing is stored through channel, even though the call returns 0. The caller goes on with
// whatever the variable held before, so a test that looks for a channel number in later calls has
// to start from a known value.
int QXMedia_audio_create_channel(int* channel, bool video) { return Record(__func__, Args(channel, video)); }
int QXMedia_delete_channel(int* channel, bool video) { return Record(__func__, Args(channel, video)); }
int QXMedia_set_local_receiver(int channel, int rtpPort, int rtcpPort) {
  return Record(__func__, Args(channel, rtpPort, rtcpPort));
}
int QXMedia_video_set_local_receiver(int channel, int rtpPort, int rtcpPort) {
  return Record(__func__, Args(channel, rtpPort, rtcpPort));
}
// The order differs from the video function below: here the RTP port comes before the address and
// a source port follows it. Expected texts for audio can therefore not be reused for video.
int QXMedia_audio_set_send_destination(int channel, int rtpPort, const char* ip, int sourcePort, int rtcpPort,
                                       const char* rtcpIp) {
  return Record(__func__, Args(channel, rtpPort, ip, sourcePort, rtcpPort, rtcpIp));
}
int QXMedia_video_set_send_destination(int channel, const char* ip, int rtpPort, const char* rtcpIp,
                                       int rtcpPort) {
  return Record(__func__, Args(channel, ip, rtpPort, rtcpIp, rtcpPort));
}
int QXMedia_EnableIPV6(int channel, bool on) { return Record(__func__, Args(channel, on)); }
int QXMedia_video_EnableIPV6(int channel, bool on) { return Record(__func__, Args(channel, on)); }
int QXMedia_audio_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp) {
  return Record(__func__, Args(channel, header, length, rtcp));
}
int QXMedia_video_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp) {
  return Record(__func__, Args(channel, header, length, rtcp));
}
// One call covers both channels, audio first, so it leaves a single entry in the list and not one
// per channel.
int QXMedia_set_network_type(int audioChannel, int videoChannel, const char* type) {
  return Record(__func__, Args(audioChannel, videoChannel, type));
}
int QXMedia_set_packet_timeout_noti(int channel, int seconds) {
  return Record(__func__, Args(channel, seconds));
}
int QXMedia_set_audio_rtp_keepalive(int channel, bool enable, int intervalSeconds, int payloadType) {
  return Record(__func__, Args(channel, enable, intervalSeconds, payloadType));
}
int QXMedia_set_video_rtp_keepalive(int channel, bool enable, int intervalSeconds, int payloadType) {
  return Record(__func__, Args(channel, enable, intervalSeconds, payloadType));
}
int QXMedia_set_NACK_status_video(int channel, bool on) { return Record(__func__, Args(channel, on)); }
int QXMedia_set_RTCP_status_video(int channel, int mode) { return Record(__func__, Args(channel, mode)); }
// Here rtcp is an int, while QXMedia_sendUDPPacket takes a bool. An int keeps its value on the way
// to Args; a bool would turn 2 into true. The port is 16 bits wide in both, so 65536 arrives as 0.
int QXMedia_sendRaw(int channel, const void* data, int length, int rtcp, uint16_t port, const char* ip) {
  return Record(__func__, Args(channel, data, length, rtcp, port, ip));
}
// The sent count is not filled in. A caller that gets 0 back and then reads sent sees its own
// starting value, so a test of the byte count must prepare that variable.
int QXMedia_sendUDPPacket(int channel, const void* data, int length, int* sent, bool rtcp, uint16_t port,
                          const char* ip) {
  return Record(__func__, Args(channel, data, length, sent, rtcp, port, ip));
}
int QXMedia_video_set_local_ssrc(int channel, unsigned int ssrc) {
  return Record(__func__, Args(channel, ssrc));
}
int QXMedia_video_request_remote_ssrc(int channel, unsigned int ssrc) {
  return Record(__func__, Args(channel, ssrc));
}
int QXMedia_video_cancel_remote_ssrc(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_setVideoConferenceFlag(int channel, const char* selfId, const char* sipNo,
                                   const char* conferenceNo, const char* password, int port, const char* ip) {
  return Record(__func__, Args(channel, selfId, sipNo, conferenceNo, password, port, ip));
}
int QXMedia_video_send_member_request(int channel, const QXMemberVideoRequest* r, int port, const char* ip) {
  return Record(__func__, Args(channel, r, port, ip));
}
// Leaves out untouched, without even a terminator. The caller's buffer must hold a valid string
// beforehand if it is read after the call.
int QXMedia_member_request_text(const QXMemberVideoRequest* r, bool forLog, char* out, int outSize) {
  return Record(__func__, Args(r, forLog, out, outSize));
}
int QXMedia_audio_start_receive(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_audio_stop_receive(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_audio_start_send(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_audio_stop_send(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_video_start_receive(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_video_stop_receive(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_video_start_send(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_video_stop_send(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_audio_start_playout(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_audio_stop_playout(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_audio_start_record(void) { return Record(__func__, Args()); }
int QXMedia_audio_stop_record(void) { return Record(__func__, Args()); }
// No state is kept between calls, so this answers 0 even after QXMedia_audio_start_record. A test
// that needs another status sets it with SetEngineResult.
int QXMedia_get_recording_status(void) { return Record(__func__, Args()); }
int QXMedia_Check_Record_Permission(int permission) { return Record(__func__, Args(permission)); }
// The count is 0 unless a test sets one, so a loop over the codecs does nothing by default.
// Forcing a count does not fill the list: QXMedia_get_supported_codecs_audio writes no entries,
// and the caller's array keeps its earlier contents.
int QXMedia_num_of_supported_codecs_audio(void) { return Record(__func__, Args()); }
int QXMedia_get_supported_codecs_audio(QXAudioCodec* codecs, int capacity) {
  return Record(__func__, Args(codecs, capacity));
}
int QXMedia_set_send_codec_audio(int channel, const QXAudioCodec* codec) {
  return Record(__func__, Args(channel, codec));
}
int QXMedia_set_receive_playloadType_audio(int channel, const QXAudioCodec* codec) {
  return Record(__func__, Args(channel, codec));
}
int QXMedia_setAudioRed(int channel, bool enable, int payloadType) {
  return Record(__func__, Args(channel, enable, payloadType));
}
// The payload type is a uint8_t, so a larger value has wrapped before it is recorded: 357 arrives
// as 101. The same holds for the receive side below.
int QXMedia_set_send_telephone_event_payload_type(int channel, uint8_t payloadType) {
  return Record(__func__, Args(channel, payloadType));
}
int QXMedia_set_recv_telephone_event_payload_type(int channel, uint8_t payloadType) {
  return Record(__func__, Args(channel, payloadType));
}
int QXMedia_send_dtmf(int channel, char digit) { return Record(__func__, Args(channel, digit)); }
int QXMedia_num_of_supported_codecs_video(void) { return Record(__func__, Args()); }
int QXMedia_get_supported_codecs_video(QXVideoCodec* codecs, int capacity) {
  return Record(__func__, Args(codecs, capacity));
}
int QXMedia_set_send_codec_video(int channel, const QXVideoCodec* codec) {
  return Record(__func__, Args(channel, codec));
}
// The codec is only an argument to record and is not filled in, so settings passed earlier to
// QXMedia_set_send_codec_video do not come back from here.
int QXMedia_get_send_codec_video(int channel, QXVideoCodec* codec) {
  return Record(__func__, Args(channel, codec));
}
int QXMedia_set_receive_codec_video(int channel, const QXVideoCodec* codec) {
  return Record(__func__, Args(channel, codec));
}
int QXMedia_send_key_frame(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_set_frame_scale_type(int channel, int type) { return Record(__func__, Args(channel, type)); }
int QXMedia_get_playout_device_num(int* count) { return Record(__func__, Args(count)); }
// Neither text buffer is written. With a return value of 0 the caller may take name and guid as
// filled, so they need a terminator before the call.
int QXMedia_get_specified_playout_device_info(int index, char* name, char* guid) {
  return Record(__func__, Args(index, name, guid));
}
int QXMedia_select_playout_device(int index) { return Record(__func__, Args(index)); }
int QXMedia_get_record_device_num(int* count) { return Record(__func__, Args(count)); }
int QXMedia_get_specified_record_device_info(int index, char* name, char* guid) {
  return Record(__func__, Args(index, name, guid));
}
int QXMedia_select_record_device(int index) { return Record(__func__, Args(index)); }
int QXMedia_set_loudspeaker_status(bool on) { return Record(__func__, Args(on)); }
// To force a result, use this exact spelling, "loudpeaker". The flag is left as the caller set it,
// whatever QXMedia_set_loudspeaker_status was given before.
int QXMedia_get_loudpeaker_status(bool* on) { return Record(__func__, Args(on)); }
int QXMedia_set_mute_status(bool on) { return Record(__func__, Args(on)); }
int QXMedia_get_mute_status(bool* on) { return Record(__func__, Args(on)); }
// The volume is recorded but not remembered; the getter below does not hand it back. A test checks
// the setter through EngineCalls.
int QXMedia_set_speaker_volume(unsigned int volume) { return Record(__func__, Args(volume)); }
int QXMedia_get_speaker_volume(unsigned int* volume) { return Record(__func__, Args(volume)); }
int QXMedia_set_mic_volume(unsigned int volume) { return Record(__func__, Args(volume)); }
int QXMedia_get_mic_volume(unsigned int* volume) { return Record(__func__, Args(volume)); }
int QXMedia_set_AgcStatus(bool on, int mode) { return Record(__func__, Args(on, mode)); }
int QXMedia_set_EcStatus(bool on, int mode) { return Record(__func__, Args(on, mode)); }
int QXMedia_set_NsStatus(bool on, int mode) { return Record(__func__, Args(on, mode)); }
int QXMedia_set_VAD_status(int channel, int mode, bool disableDTX) {
  return Record(__func__, Args(channel, mode, disableDTX));
}
int QXMedia_audio_set_magic_sound(int channel, int pitch, int tempo, int rate) {
  return Record(__func__, Args(channel, pitch, tempo, rate));
}
int QXMedia_audio_enable_magic_sound(int channel, bool enable) {
  return Record(__func__, Args(channel, enable));
}
// A started ring gets a handle of its own and a stopped one gives it back, as the engine does.
int QXMedia_ring_start(int* handle, const char* file, bool loop) {
  // Shared by the whole process and untouched by ResetEngine, so the numbers depend on how many
  // rings earlier tests started. Compare with the handle received, not with a fixed number. It is
  // atomic because Record has released its lock by the time the counter moves.
  static std::atomic<int> next{1};
  // Recorded before the handle changes, and recorded even when the start is made to fail.
  const int ret = Record(__func__, Args(handle, file, loop));
  // The first successful start yields 1 and the next 2. A forced non-zero result leaves the
  // caller's handle alone, and neither a failure nor a null handle uses up a number.
  if (ret == 0 && handle) *handle = next++;
  return ret;
}
int QXMedia_ring_stop(int* handle) {
  // Recording has to come first: after the next line the handle would already read -1, and an
  // entry showing its value could no longer tell which ring was stopped.
  const int ret = Record(__func__, Args(handle));
  // -1 cannot be mistaken for a running ring, as the numbers handed out begin at 1. A failed stop
  // keeps the handle, so the caller can try again with it.
  if (ret == 0 && handle) *handle = -1;
  return ret;
}
// Answers 0 by default, which reads as no camera present. A test that needs cameras must set the
// count under this exact name, with "QXMdeia" at the front.
int QXMdeia_num_of_capture_devices(void) { return Record(__func__, Args()); }
int QXMedia_get_capture_device(int index, char* name, int nameLength, char* id, int idLength) {
  return Record(__func__, Args(index, name, nameLength, id, idLength));
}
int QXMedia_num_of_capabilities(const char* id, int idLength) { return Record(__func__, Args(id, idLength)); }
int QXMedia_get_capture_capability(const char* id, int idLength, int index, QXCaptureCapability* capability) {
  return Record(__func__, Args(id, idLength, index, capability));
}
// captureId stays as it was, so a caller that starts from -1 still holds -1 after a call that
// returned 0.
int QXMedia_allocate_capture_device(const char* id, int idLength, int* captureId) {
  return Record(__func__, Args(id, idLength, captureId));
}
int QXMedia_connect_capture_device(int captureId, int channel) {
  return Record(__func__, Args(captureId, channel));
}
// The capability is passed by value, unlike in QXMedia_get_capture_capability, so the entry is
// built from this call's own copy and later changes by the caller cannot affect it.
int QXMedia_start_capture(int captureId, QXCaptureCapability capability) {
  return Record(__func__, Args(captureId, capability));
}
int QXMedia_stop_capture(int captureId) { return Record(__func__, Args(captureId)); }
int QXMedia_getOrientation(const char* id, int* orientation) { return Record(__func__, Args(id, orientation)); }
int QXMedia_set_rotate_captured_frames(int captureId, int rotation) {
  return Record(__func__, Args(captureId, rotation));
}
int QXMedia_set_local_video_window(int captureId, intptr_t view) {
  return Record(__func__, Args(captureId, view));
}
int QXMedia_check_window(intptr_t view) { return Record(__func__, Args(view)); }
// The callback is handed to Args and then forgotten, so no size report will ever arrive from here.
// A test that needs one has to invoke the function itself.
int QXMedia_add_render(int channel, intptr_t view, QXMediaRenderSizeCallback callback) {
  return Record(__func__, Args(channel, view, callback));
}
int QXMedia_stop_render(int channel, int deviceId) { return Record(__func__, Args(channel, deviceId)); }
// This name and the next begin with "QXmedia", with a small m. The spelling matters for
// SetEngineResult and for matching entries in the list.
int QXmedia_enable_EnableBeautyFilter(int captureId, bool on) { return Record(__func__, Args(captureId, on)); }
int QXmedia_set_shield_mosaic(int channel, bool on) { return Record(__func__, Args(channel, on)); }
int QXMedia_allocate_desktopShare_capture(int* deviceId) { return Record(__func__, Args(deviceId)); }
int QXMedia_release_desktop_capture(int deviceId) { return Record(__func__, Args(deviceId)); }
int QXMedia_connect_desktop_captureDevice(int deviceId, int channel) {
  return Record(__func__, Args(deviceId, channel));
}
int QXMedia_disconnect_desktop_captureDevice(int channel) { return Record(__func__, Args(channel)); }
// The list pointer is not set. If a test forces a non-zero result and the caller takes it as a
// count, the caller would read through whatever its pointer held before. The window list below
// behaves the same way.
int QXMedia_get_screen_list(int deviceId, const int64_t** ids) { return Record(__func__, Args(deviceId, ids)); }
int QXMedia_get_window_list(int deviceId, const QXShareWindow** windows) {
  return Record(__func__, Args(deviceId, windows));
}
// The int from Record becomes a bool, so the default 0 means false here, whereas the int functions
// simply return it. For true, a test must first set a non-zero result; 1 and -1 both do.
bool QXMedia_select_screen(int deviceId, int64_t screenId) {
  return Record(__func__, Args(deviceId, screenId)) != 0;
}
bool QXMedia_select_window(int deviceId, int windowId) {
  return Record(__func__, Args(deviceId, windowId)) != 0;
}
// Width and height are left alone, so a caller that starts with 0 by 0 still sees 0 by 0 after a
// return value of 0.
int QXMedia_get_desktop_capture_size(int deviceId, int* width, int* height) {
  return Record(__func__, Args(deviceId, width, height));
}
int QXMedia_start_desktop_capture(int deviceId, int fps) { return Record(__func__, Args(deviceId, fps)); }
int QXMedia_stop_desktop_capture(int deviceId) { return Record(__func__, Args(deviceId)); }
int QXMedia_init_srtp_audio(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_shutdown_srtp_audio(int channel) { return Record(__func__, Args(channel)); }
// Audio and video, and sending and receiving, each have their own function. The recorded name
// therefore tells which direction was given which suite and key, and an exchange of the two keys
// shows up in the list.
int QXMedia_enable_srtp_send_audio(int channel, int suite, const char* key) {
  return Record(__func__, Args(channel, suite, key));
}
int QXMedia_enable_srtp_recv_audio(int channel, int suite, const char* key) {
  return Record(__func__, Args(channel, suite, key));
}
int QXMedia_init_srtp_video(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_shutdown_srtp_video(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_enable_srtp_send_video(int channel, int suite, const char* key) {
  return Record(__func__, Args(channel, suite, key));
}
int QXMedia_enable_srtp_recv_video(int channel, int suite, const char* key) {
  return Record(__func__, Args(channel, suite, key));
}
// No file is opened or created here or in the other recording functions; the path is just an
// argument. Tests can pass any text and should not look for output on disk.
int QXMedia_start_record_playout(int channel, const char* file) {
  return Record(__func__, Args(channel, file));
}
int QXMedia_stop_record_playout(int channel) { return Record(__func__, Args(channel)); }
int QXMedia_start_record_microphone(const char* file) { return Record(__func__, Args(file)); }
int QXMedia_stop_record_microphone(void) { return Record(__func__, Args()); }
int QXMedia_start_record_send_voice(const char* file) { return Record(__func__, Args(file)); }
int QXMedia_stop_record_send_voice(void) { return Record(__func__, Args()); }
// One function serves both media, so the video flag is what separates an audio channel from a
// video channel with the same number. The stop call must carry the same channel, flag and
// direction to be matched as its partner.
int QXMedia_start_rtp_dump(int channel, bool video, const char* file, int direction) {
  return Record(__func__, Args(channel, video, file, direction));
}
int QXMedia_stop_rtp_dump(int channel, bool video, int direction) {
  return Record(__func__, Args(channel, video, direction));
}
int QXMedia_start_record_screen(int audioChannel, const char* file, int bitrates, int fps, int screenIndex) {
  return Record(__func__, Args(audioChannel, file, bitrates, fps, screenIndex));
}
// Recorded under its own name with the rectangle after the screen index. A result forced for
// QXMedia_start_record_screen does not apply here, so a test of both paths sets both names.
int QXMedia_start_record_screen_ex(int audioChannel, const char* file, int bitrates, int fps, int screenIndex,
                                   int left, int top, int width, int height) {
  return Record(__func__, Args(audioChannel, file, bitrates, fps, screenIndex, left, top, width, height));
}
int QXMedia_stop_record_screen(int audioChannel) { return Record(__func__, Args(audioChannel)); }
int QXMedia_start_record_remote_video(int audioChannel, int videoChannel, const char* file) {
  return Record(__func__, Args(audioChannel, videoChannel, file));
}
int QXMedia_stop_record_remote_video(int audioChannel, int videoChannel) {
  return Record(__func__, Args(audioChannel, videoChannel));
}
int QXMedia_start_record_local_video(int audioChannel, int videoChannel, const char* file) {
  return Record(__func__, Args(audioChannel, videoChannel, file));
}
int QXMedia_stop_record_local_video(int audioChannel, int videoChannel) {
  return Record(__func__, Args(audioChannel, videoChannel));
}
// A return value of 0 does not mean there is a picture: data, size, width and height are left
// unset. A caller that may read or release the data needs a null pointer to start with. The remote
// snapshot follows the same pattern.
int QXMedia_get_local_video_snapshot(int captureId, uint8_t** data, unsigned int* size, unsigned int* width,
                                     unsigned int* height) {
  return Record(__func__, Args(captureId, data, size, width, height));
}
int QXMedia_save_local_video_snapshot(int captureId, const char* file) {
  return Record(__func__, Args(captureId, file));
}
int QXMedia_get_remote_video_snapshot(int channel, uint8_t** data, unsigned int* size, unsigned int* width,
                                      unsigned int* height) {
  return Record(__func__, Args(channel, data, size, width, height));
}
int QXMedia_save_remote_video_snapshot(int channel, const char* file) {
  return Record(__func__, Args(channel, file));
}
// None of the totals is written, so they keep the caller's starting values. Zeroed variables make
// the result of a test predictable.
int QXMedia_get_network_statistic(int audioChannel, int videoChannel, long long* durationMs,
                                  long long* sendTotalSim, long long* recvTotalSim, long long* sendTotalWifi,
                                  long long* recvTotalWifi) {
  return Record(__func__,
                Args(audioChannel, videoChannel, durationMs, sendTotalSim, recvTotalSim, sendTotalWifi, recvTotalWifi));
}
int QXMedia_get_media_statistics(int channel, bool video, QXMediaStatistics* statistics) {
  return Record(__func__, Args(channel, video, statistics));
}
// Neither data nor length is set, so the caller's pointer keeps its old value and may then be
// passed on to QXMedia_deletePbData.
int QXMedia_getStatsReports(int type, const char* callId, char** data, int* length) {
  return Record(__func__, Args(type, callId, data, length));
}
// Records the pointer but frees nothing. A block that a test allocates itself remains the test's
// to release.
int QXMedia_deletePbData(void* data) { return Record(__func__, Args(data)); }
// The int is widened to pointer size before the cast, since int may be narrower than a pointer.
// The default 0 gives a null handle; a forced 5 gives a non-null one with address 5. That is fit
// for comparing and passing back to the functions below, but must not be dereferenced.
void* QXMedia_createLiveStream(int type) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(Record(__func__, Args(type))));
}
// The handle is not checked, so a null or already released one is recorded like any other. Tests
// find misuse of a handle by reading the list.
int QXMedia_playLiveStream(void* handle, const char* url, intptr_t view,
                           QXLiveStreamVideoResolutionCallback callback) {
  return Record(__func__, Args(handle, url, view, callback));
}
int QXMedia_pushLiveStream(void* handle, const char* url, intptr_t view) {
  return Record(__func__, Args(handle, url, view));
}
int QXMedia_stopLiveStream(void* handle) { return Record(__func__, Args(handle)); }
int QXMedia_releaseLiveStream(void* handle) { return Record(__func__, Args(handle)); }
int QXMedia_setVideoProfileLiveStream(void* handle, int cameraIndex, QXCaptureCapability capability,
                                      int bitrate) {
  return Record(__func__, Args(handle, cameraIndex, capability, bitrate));
}
int QXMedia_setLiveStreamNetworkCallBack(void* handle, QXLiveStreamNetworkStatusCallback callback) {
  return Record(__func__, Args(handle, callback));
}
int QXMedia_SelectShareWindow(void* handle, int type, int windowId) {
  return Record(__func__, Args(handle, type, windowId));
}
int QXMedia_SetLiveVideoSource(void* handle, int source) { return Record(__func__, Args(handle, source)); }
int QXMedia_enableLiveStreamBeauty(void* handle) { return Record(__func__, Args(handle)); }
int QXMedia_disableLiveStreamBeauty(void* handle) { return Record(__func__, Args(handle)); }
// As with the other callback setters from here on, the function is recorded and not kept, so the
// engine never calls back. Passing null, for instance to clear a callback, leaves an entry under
// the same name, and just the argument differs.
int QXMedia_set_dtmf_cb(int channel, QXMediaDtmfCallback callback) {
  return Record(__func__, Args(channel, callback));
}
int QXMedia_set_media_packet_timeout_cb(int channel, QXMediaPacketTimeoutCallback callback) {
  return Record(__func__, Args(channel, callback));
}
int QXMedia_set_stun_cb(int channel, QXMediaStunCallback callback) {
  return Record(__func__, Args(channel, callback));
}
// Audio has the same parameters in QXMedia_set_stun_cb, so only the suffix in the recorded name
// shows that the channel number belongs to video.
int QXMedia_set_stun_cb_video(int channel, QXMediaStunCallback callback) {
  return Record(__func__, Args(channel, callback));
}
int QXMedia_set_audio_data_cb(int channel, QXMediaAudioDataCallback callback) {
  return Record(__func__, Args(channel, callback));
}
int QXMedia_set_pcm_audio_data_cb(int channel, QXMediaPcmDataCallback callback) {
  return Record(__func__, Args(channel, callback));
}
int QXMedia_set_video_data_cb(int channel, QXMediaVideoDataCallback callback) {
  return Record(__func__, Args(channel, callback));
}
int QXMedia_set_i420_framecallback(int channel, QXMediaI420FrameCallback callback) {
  return Record(__func__, Args(channel, callback));
}
// The flag stands between the channel and the callback, and it is recorded as an argument of its
// own. Turning the flag off and passing no callback therefore leave different entries.
int QXMedia_set_key_frame_request_cb(int channel, bool flag, QXMediaKeyFrameRequestCallback callback) {
  return Record(__func__, Args(channel, flag, callback));
}
int QXMedia_set_voe_cb(int channel, QXMediaVoeCallback callback) {
  return Record(__func__, Args(channel, callback));
}
int QXMedia_set_video_conf_cb(int channel, QXMediaVideoConferenceCallback callback) {
  return Record(__func__, Args(channel, callback));
}
// Takes no channel or device, so entries from different calls can be told apart only by the
// callback and their place in the list.
int QXMedia_set_soundcard_on_cb(QXMediaSoundCardCallback callback) { return Record(__func__, Args(callback)); }
int QXMedia_set_no_camera_capture_cb(int captureId, QXMediaCameraStateCallback callback) {
  return Record(__func__, Args(captureId, callback));
}
// Both leading arguments are plain ints, device first and then channel. The compiler would accept
// them swapped, so giving them different values in a test is what makes the order visible in the
// entry.
int QXMedia_set_desktop_share_window_change_cb(int deviceId, int channel,
                                               QXMediaShareWindowSizeCallback callback) {
  return Record(__func__, Args(deviceId, channel, callback));
}

}  // extern "C"
