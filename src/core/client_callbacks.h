// The client layer's callback record: 137 pointers that the host-event layer fills with its
// handlers and hands to servicecoreInitialize, which keeps a copy. Each trampoline of the core
// callback table calls one member; members are typed as their families arrive.
#pragma once

#include <cstdint>

struct ClientCallBackInterface {
  int (*onLogInfo)(const char* line);  // 0
  int (*onConnect)(uint32_t tcpMsgIdOut, int32_t reason, const char* jsonString, int32_t autoReconnect);  // 1
  int (*onLogOut)(uint32_t tcpMsgIdOut, int32_t reason);  // 2
  int (*onWillCloseTcp)();  // 3
  void* member4;  // typed by the family that calls it
  void* member5;  // typed by the family that calls it
  void* member6;  // typed by the family that calls it
  void* member7;  // typed by the family that calls it
  void* member8;  // typed by the family that calls it
  void* member9;  // typed by the family that calls it
  void* member10;  // typed by the family that calls it
  void* member11;  // typed by the family that calls it
  void* member12;  // typed by the family that calls it
  void* member13;  // typed by the family that calls it
  void* member14;  // typed by the family that calls it
  void* member15;  // typed by the family that calls it
  void* member16;  // typed by the family that calls it
  void* member17;  // typed by the family that calls it
  void* member18;  // typed by the family that calls it
  void* member19;  // typed by the family that calls it
  void* member20;  // typed by the family that calls it
  void* member21;  // typed by the family that calls it
  void* member22;  // typed by the family that calls it
  void* member23;  // typed by the family that calls it
  int (*onUploadLogFile)(uint32_t fileIdOut, int32_t reason);  // 24
  void* member25;  // typed by the family that calls it
  void* member26;  // typed by the family that calls it
  void* member27;  // typed by the family that calls it
  void* member28;  // typed by the family that calls it
  int (*onReceiveServerEnableTrace)(uint8_t enable, int32_t level, int32_t policy, int64_t timeOutStamp);  // 29
  void* member30;  // typed by the family that calls it
  void* member31;  // typed by the family that calls it
  void* member32;  // typed by the family that calls it
  void* member33;  // typed by the family that calls it
  void* member34;  // typed by the family that calls it
  void* member35;  // typed by the family that calls it
  void* member36;  // typed by the family that calls it
  void* member37;  // typed by the family that calls it
  void* member38;  // typed by the family that calls it
  void* member39;  // typed by the family that calls it
  void* member40;  // typed by the family that calls it
  void* member41;  // typed by the family that calls it
  void* member42;  // typed by the family that calls it
  void* member43;  // typed by the family that calls it
  void* member44;  // typed by the family that calls it
  void* member45;  // typed by the family that calls it
  void* member46;  // typed by the family that calls it
  void* member47;  // typed by the family that calls it
  void* member48;  // typed by the family that calls it
  void* member49;  // typed by the family that calls it
  void* member50;  // typed by the family that calls it
  void* member51;  // typed by the family that calls it
  void* member52;  // typed by the family that calls it
  void* member53;  // typed by the family that calls it
  void* member54;  // typed by the family that calls it
  void* member55;  // typed by the family that calls it
  void* member56;  // typed by the family that calls it
  void* member57;  // typed by the family that calls it
  void* member58;  // typed by the family that calls it
  void* member59;  // typed by the family that calls it
  void* member60;  // typed by the family that calls it
  void* member61;  // typed by the family that calls it
  void* member62;  // typed by the family that calls it
  void* member63;  // typed by the family that calls it
  void* member64;  // typed by the family that calls it
  void* member65;  // typed by the family that calls it
  void* member66;  // typed by the family that calls it
  void* member67;  // typed by the family that calls it
  void* member68;  // typed by the family that calls it
  void* member69;  // typed by the family that calls it
  void* member70;  // typed by the family that calls it
  void* member71;  // typed by the family that calls it
  void* member72;  // typed by the family that calls it
  void* member73;  // typed by the family that calls it
  void* member74;  // typed by the family that calls it
  void* member75;  // typed by the family that calls it
  void* member76;  // typed by the family that calls it
  void* member77;  // typed by the family that calls it
  void* member78;  // typed by the family that calls it
  void* member79;  // typed by the family that calls it
  void* member80;  // typed by the family that calls it
  void* member81;  // typed by the family that calls it
  void* member82;  // typed by the family that calls it
  void* member83;  // typed by the family that calls it
  void* member84;  // typed by the family that calls it
  void* member85;  // typed by the family that calls it
  void* member86;  // typed by the family that calls it
  void* member87;  // typed by the family that calls it
  void* member88;  // typed by the family that calls it
  void* member89;  // typed by the family that calls it
  void* member90;  // typed by the family that calls it
  void* member91;  // typed by the family that calls it
  void* member92;  // typed by the family that calls it
  void* member93;  // typed by the family that calls it
  void* member94;  // typed by the family that calls it
  void* member95;  // typed by the family that calls it
  void* member96;  // typed by the family that calls it
  void* member97;  // typed by the family that calls it
  void* member98;  // typed by the family that calls it
  void* member99;  // typed by the family that calls it
  void* member100;  // typed by the family that calls it
  void* member101;  // typed by the family that calls it
  void* member102;  // typed by the family that calls it
  void* member103;  // typed by the family that calls it
  void* member104;  // typed by the family that calls it
  void* member105;  // typed by the family that calls it
  void* member106;  // typed by the family that calls it
  void* member107;  // typed by the family that calls it
  void* member108;  // typed by the family that calls it
  void* member109;  // typed by the family that calls it
  void* member110;  // typed by the family that calls it
  void* member111;  // typed by the family that calls it
  void* member112;  // typed by the family that calls it
  void* member113;  // typed by the family that calls it
  void* member114;  // typed by the family that calls it
  void* member115;  // typed by the family that calls it
  void* member116;  // typed by the family that calls it
  void* member117;  // typed by the family that calls it
  void* member118;  // typed by the family that calls it
  void* member119;  // typed by the family that calls it
  void* member120;  // typed by the family that calls it
  void* member121;  // typed by the family that calls it
  void* member122;  // typed by the family that calls it
  void* member123;  // typed by the family that calls it
  void* member124;  // typed by the family that calls it
  void* member125;  // typed by the family that calls it
  void* member126;  // typed by the family that calls it
  void* member127;  // typed by the family that calls it
  void* member128;  // typed by the family that calls it
  void* member129;  // typed by the family that calls it
  void* member130;  // typed by the family that calls it
  void* member131;  // typed by the family that calls it
  void* member132;  // typed by the family that calls it
  void* member133;  // typed by the family that calls it
  void* member134;  // typed by the family that calls it
  void* member135;  // typed by the family that calls it
  void* member136;  // typed by the family that calls it
};

static_assert(sizeof(ClientCallBackInterface) == 137 * sizeof(void*), "137 members, one pointer each");
