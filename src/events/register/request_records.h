// Records the register keeps for requests whose results need their parameters, and the
// per-call and per-conference records it holds beside them. Texts are bounded copies: a text
// that does not fit its array leaves the field empty. Lists and free texts are owned strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxsdk {

struct GroupRequestRecord {
  char groupId[34] = {0};
  char member[65] = {0};
  int32_t confirm = 0;
  std::vector<std::string> members;  // an empty entry stands for a null or empty member
  bool hasMembers = false;           // false when the count was 0 or less
  int32_t memberCount = 0;
  int32_t searchType = 0;
  std::string keyword;
  int32_t isBan = 0;
  uint8_t notice = 0;
  int32_t pageNo = 0;
  int32_t pageSize = 0;
  int32_t paging = 0;
};

struct MeetingRequestRecord {
  int32_t meetingType = 0;
  int32_t hasPassword = 0;
  int32_t square = 0;
  int32_t reserved = 0;
  int32_t memberCount = 0;
  uint8_t autoJoin = 0;
  uint8_t autoClose = 0;
  uint8_t isSpeak = 0;
  uint8_t isListen = 0;
  uint8_t isVoIP = 0;
  int32_t authority = 0;
  int32_t option = 0;
  int32_t serial = 0;
  int32_t isControl = 0;
  char meetingId[129] = {0};
  char meetingName[129] = {0};
  char creator[65] = {0};
  char keywords[129] = {0};
  char password[129] = {0};
  char member[65] = {0};
  std::vector<std::string> members;
  std::string state;
};

// What the register keeps per call id.
struct CallInfoRecord {
  int32_t callType = 0;
  char caller[65] = {0};
  char called[65] = {0};
};

// The video and shared-screen source of one conference member.
struct MemberVideoRecord {
  char vIP[65] = {0};
  int32_t vPort = 0;
  char dIP[65] = {0};
  int32_t dPort = 0;
};

}  // namespace qxsdk
