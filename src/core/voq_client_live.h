// The inner client interface of live streams: each hands its arguments to the call machine.
// 171003 without a core.
#pragma once

extern "C" {

int createLiveStream(int type, int* handle);
int playLiveStream(int handle, const char* url, int renderView);
int pushLiveStream(int handle, const char* url, int renderView);
int stopLiveStream(int handle);
int releaseLiveStream(int handle);
int setVideoProfileLiveStream(int handle, int cameraIndex, int capabilityIndex);
int selectLiveStreamShareWindow(int handle, int type, int windowId);
int setLiveStreamVideoSource(int handle, int videoSource);
int setLiveStreamBeauty(int handle, bool enable);
}
