// Records of the client layer that never cross the host interface.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/fixed_field.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {

// A received message with its version, as held for in-order delivery and as listed by a
// sync result.
struct ReceivedMessageRecord {
  uint64_t version;
  int32_t msgType;
  char msgId[65];
  char dateCreated[21];
  char sender[65];
  char receiver[65];
  char content[4097];
  char fileName[513];
  char fileUrl[513];
  char userData[4097];
  char senderNickName[129];
  int32_t msgCompressLen;
  int32_t dzrEvent;
  char msgData[4097];
  int32_t isGroup;
  char sessionId[65];
  uint64_t fileSize;
  int32_t isAt;
  int32_t isSave;
  int32_t isOfflinePush;
  int32_t isHint;
  int32_t isSyncMsg;
  char url[4097];
  char title[513];
  char imagePath[4097];
  char desc[4097];
  char serverMsgId[65];
  uint64_t originFileLen;
};

// The connect result.
struct ConnectInfoRecord {
  std::string kickoffText;
  std::string connectorId;
  std::string softVersion;
  std::string authToken;
  std::string linkid;
  std::string updatedesc;
  int32_t authState = 0;
  uint64_t version = 0;
  int32_t collect = 0;
  int32_t transferPolicy = 0;
  uint64_t pversion = 0;
  int32_t updateMode = 0;
  uint64_t historyver = 0;
  int32_t logUploadPolicy = 0;
  int32_t appleDeviceToken = 0;
  int32_t ipSpeedTestPolicy = 0;
};

// A group notice as its JSON (the message's user data) gives it.
struct GroupNoticeInfo {
  int32_t auditType = 0;
  int32_t confirm = 0;
  int32_t role = 0;  // from the JSON held in "ext"
  std::string groupId;
  std::string member;
  std::string declared;
  std::string dateCreated;
  std::string admin;
  std::string groupName;
  std::string nickname;
  std::string ext;
};

// Bounded copies into fixed arrays. CopyCut cuts a longer text to the array less one (records
// converted from JSON); CopyIfFits (foundation) leaves the field empty when the text does not
// fit (request records). Both zero the whole field first, so no field is left unterminated.
void CopyCut(char* dst, size_t size, const char* src, size_t limit = SIZE_MAX);
using qx::CopyIfFits;
template <size_t N>
void CopyCut(char (&dst)[N], const std::string& src) {
  CopyCut(dst, N, src.c_str());
}
template <size_t N>
void CopyCut(char (&dst)[N], const char* src) {
  CopyCut(dst, N, src);
}

}  // namespace qxsdk
