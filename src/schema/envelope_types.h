// Envelope types of the account and message families: one table for the request manager
// and the devserver, so both ends of the loopback tests speak the same numbers.
#pragma once

namespace qx {
namespace envelope {

enum : int {
  kMultiDevice = 11,
  kPresence = 12,
  kCandidate = 13,  // peer-to-peer call candidates; they travel without a version
  kConfirmVersion = 15,
  kPresencePush = 17,
  kVersionPush = 18,
  kMessagePush = 19,
  kSetPersonInfo = 23,
  kGetPersonInfo = 24,
  kSync = 27,
  kSend = 29,
  kPresenceQJ = 70,
  kUserState = 71,
  kOperate = 72,
  kSetTopContact = 77,
  kGetTopContact = 78,
  kReceipt = 79,
  kRedpacket = 120,
  kCustomerService = 126,
};

}  // namespace envelope
}  // namespace qx
