// Envelope types of the account and message families: one table for the request manager
// and the devserver, so both ends of the loopback tests speak the same numbers.
#pragma once

namespace qx {
namespace envelope {

enum : int {
  kKickedOff = 1,   // push: another login took the account
  kSpeedTest = 5,   // push: run a speed test; reply: to the speed-test result
  kAuthPush = 6,    // push: the server's auth state ends the session
  kMultiDevice = 11,
  kPresence = 12,
  kCandidate = 13,  // peer-to-peer call candidates; they travel without a version
  kConfirmVersion = 15,
  kUnrecorded16 = 16,  // like 15, sent without being held pending
  kPresencePush = 17,
  kVersionPush = 18,
  kMessagePush = 19,
  kLogin = 20,
  kLogout = 21,
  kSetPersonInfo = 23,
  kGetPersonInfo = 24,
  kSync = 27,
  kSend = 29,
  kPresenceQJ = 70,
  kUserState = 71,
  kOperate = 72,
  kIgnored73 = 73,  // a reply accepted and dropped
  kSetTopContact = 77,
  kGetTopContact = 78,
  kReceipt = 79,
  kRedpacket = 120,
  kCustomerService = 126,
  kCall = 127,  // call signalling; a push of it goes straight to the call machine
  kDropped140 = 140,
  kDroppedPush141 = 141,
  kCall142 = 142,
  kDroppedPush143 = 143,
  kChatroomNotice = 159,
  kChatroomNotice160 = 160,
  // Replies of 160 to 169 are accepted and dropped.
  kDroppedFirst = 160,
  kDroppedLast = 169,
};

}  // namespace envelope
}  // namespace qx
