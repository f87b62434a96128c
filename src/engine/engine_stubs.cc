// Placeholders of the engine functions not built yet; each answers kEngineNotSupported.
#include "engine/engine_codes.h"
#include "engine/qxmedia.h"

using qx::engine::kEngineNotSupported;

extern "C" {

// The pointer is not written, so the caller's count keeps the value it had; only the returned code
// tells that there is no answer.
int QXMedia_get_playout_device_num(int*) { return kEngineNotSupported; }
// Neither text buffer is filled or even terminated, so it must not be read as a string after this
// call.
int QXMedia_get_specified_playout_device_info(int, char*, char*) { return kEngineNotSupported; }
int QXMedia_select_playout_device(int) { return kEngineNotSupported; }
int QXMedia_get_record_device_num(int*) { return kEngineNotSupported; }
int QXMedia_get_specified_record_device_info(int, char*, char*) { return kEngineNotSupported; }
int QXMedia_select_record_device(int) { return kEngineNotSupported; }
int QXMedia_set_loudspeaker_status(bool) { return kEngineNotSupported; }
// Leaves the bool as the caller set it, so it is no reading of the status.
int QXMedia_get_loudpeaker_status(bool*) { return kEngineNotSupported; }
int QXMedia_set_AgcStatus(bool, int) { return kEngineNotSupported; }
int QXMedia_set_EcStatus(bool, int) { return kEngineNotSupported; }
int QXMedia_set_NsStatus(bool, int) { return kEngineNotSupported; }
int QXMedia_audio_set_magic_sound(int, int, int, int) { return kEngineNotSupported; }
int QXMedia_audio_enable_magic_sound(int, bool) { return kEngineNotSupported; }
int QXMedia_ring_start(int*, const char*, bool) { return kEngineNotSupported; }
int QXMedia_ring_stop(int*) { return kEngineNotSupported; }
int QXMedia_start_rtp_dump(int, bool, const char*, int) { return kEngineNotSupported; }
int QXMedia_stop_rtp_dump(int, bool, int) { return kEngineNotSupported; }
// No file is created at the path, so there is nothing to collect after the matching stop.
int QXMedia_start_record_screen(int, const char*, int, int, int) { return kEngineNotSupported; }
int QXMedia_start_record_screen_ex(int, const char*, int, int, int, int, int, int, int) { return kEngineNotSupported; }
int QXMedia_stop_record_screen(int) { return kEngineNotSupported; }
int QXMedia_start_record_remote_video(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_stop_record_remote_video(int, int) { return kEngineNotSupported; }
int QXMedia_start_record_local_video(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_stop_record_local_video(int, int) { return kEngineNotSupported; }
// Has no int to carry the code, so null stands for the refusal and callers have to test for it.
void* QXMedia_createLiveStream(int) { return nullptr; }
// The handle is not looked at, so null from QXMedia_createLiveStream gets the same code as any
// other value. The callback is neither kept nor called.
int QXMedia_playLiveStream(void*, const char*, intptr_t, QXLiveStreamVideoResolutionCallback) { return kEngineNotSupported; }
int QXMedia_pushLiveStream(void*, const char*, intptr_t) { return kEngineNotSupported; }
int QXMedia_stopLiveStream(void*) { return kEngineNotSupported; }
// Frees nothing, as QXMedia_createLiveStream allocates nothing.
int QXMedia_releaseLiveStream(void*) { return kEngineNotSupported; }
int QXMedia_setVideoProfileLiveStream(void*, int, QXCaptureCapability, int) { return kEngineNotSupported; }
// The callback is dropped, so no network status arrives through it.
int QXMedia_setLiveStreamNetworkCallBack(void*, QXLiveStreamNetworkStatusCallback) { return kEngineNotSupported; }
int QXMedia_SelectShareWindow(void*, int, int) { return kEngineNotSupported; }
int QXMedia_SetLiveVideoSource(void*, int) { return kEngineNotSupported; }
int QXMedia_enableLiveStreamBeauty(void*) { return kEngineNotSupported; }
int QXMedia_disableLiveStreamBeauty(void*) { return kEngineNotSupported; }

}  // extern "C"
