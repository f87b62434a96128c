// Live streams (RTMP push and play) are not in this engine: every function answers
// kEngineNotSupported and createLiveStream gives no handle.
#include "engine/engine_codes.h"
#include "engine/qxmedia.h"

using qx::engine::kEngineNotSupported;

extern "C" {

void* QXMedia_createLiveStream(int) { return nullptr; }
int QXMedia_playLiveStream(void*, const char*, intptr_t, QXLiveStreamVideoResolutionCallback) { return kEngineNotSupported; }
int QXMedia_pushLiveStream(void*, const char*, intptr_t) { return kEngineNotSupported; }
int QXMedia_stopLiveStream(void*) { return kEngineNotSupported; }
int QXMedia_releaseLiveStream(void*) { return kEngineNotSupported; }
int QXMedia_setVideoProfileLiveStream(void*, int, QXCaptureCapability, int) { return kEngineNotSupported; }
int QXMedia_setLiveStreamNetworkCallBack(void*, QXLiveStreamNetworkStatusCallback) { return kEngineNotSupported; }
int QXMedia_SelectShareWindow(void*, int, int) { return kEngineNotSupported; }
int QXMedia_SetLiveVideoSource(void*, int) { return kEngineNotSupported; }
int QXMedia_enableLiveStreamBeauty(void*) { return kEngineNotSupported; }
int QXMedia_disableLiveStreamBeauty(void*) { return kEngineNotSupported; }

}  // extern "C"
