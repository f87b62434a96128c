#include "events/db/delivery_ledger.h"

#include <atomic>
#include <cstring>

namespace qxsdk {

namespace {

constexpr char kMagic[8] = {'Q', 'X', 'D', 'L', 'V', 'R', '1', '\0'};
constexpr uint64_t kCheck = 0x5158444c56523121ull;
constexpr size_t kFileSize = 4096;

// Each store is one aligned 8-byte write: a kill lands before or after it, never inside.
void Put(uint64_t* at, uint64_t v) { __atomic_store_n(at, v, __ATOMIC_RELEASE); }
uint64_t Get(const uint64_t* at) { return __atomic_load_n(at, __ATOMIC_ACQUIRE); }

}  // namespace

// Two slots written in turn, each a value and its check: a process killed between the two
// words of one leaves the other slot, written one message before, and a torn page read after
// a power loss fails its checks rather than skipping messages.
struct DeliveryLedger::Page {
  char magic[8];
  uint64_t id_len;  // 0 while the id is being written
  char id[kMaxId];
  uint64_t slot[2][2];
};

bool DeliveryLedger::Open(const std::string& path) {
  Close();
  if (!file_.Open(path, kFileSize)) return false;
  if (memcmp(page()->magic, kMagic, sizeof kMagic) != 0) {
    memset(page(), 0, sizeof(Page));
    memcpy(page()->magic, kMagic, sizeof kMagic);
  }
  return true;
}

void DeliveryLedger::Close() {
  file_.Close();
  bound_.clear();
  next_slot_ = 0;
}

uint64_t DeliveryLedger::Load(const std::string& userId) const {
  if (!IsOpen() || userId.empty() || userId.size() > kMaxId) return 0;
  const Page* p = page();
  if (Get(&p->id_len) != userId.size() || memcmp(p->id, userId.data(), userId.size()) != 0) return 0;
  uint64_t best = 0;
  for (const auto& s : p->slot) {
    const uint64_t v = Get(&s[0]);
    if ((v ^ kCheck) == Get(&s[1]) && v > best) best = v;
  }
  return best;
}

static_assert(sizeof(uint64_t) * 2 + DeliveryLedger::kMaxId <= 4096 - 32 && DeliveryLedger::kMaxId % 8 == 0,
              "the page holds the id and two aligned slots");

void DeliveryLedger::Bind(const std::string& userId) {
  Page* p = page();
  if (Get(&p->id_len) == userId.size() && memcmp(p->id, userId.data(), userId.size()) == 0) {
    // Continue after the newer slot, so that the older one is overwritten first.
    const uint64_t a = Get(&p->slot[0][0]), b = Get(&p->slot[1][0]);
    const bool a_ok = (a ^ kCheck) == Get(&p->slot[0][1]), b_ok = (b ^ kCheck) == Get(&p->slot[1][1]);
    next_slot_ = (a_ok && (!b_ok || a >= b)) ? 1 : 0;
  } else {
    Put(&p->id_len, 0);
    for (auto& s : p->slot) {
      Put(&s[0], 0);
      Put(&s[1], 0);
    }
    memset(p->id, 0, sizeof p->id);
    memcpy(p->id, userId.data(), userId.size());
    Put(&p->id_len, userId.size());
    next_slot_ = 0;
  }
  bound_ = userId;
}

void DeliveryLedger::Store(const std::string& userId, uint64_t delivered) {
  if (!IsOpen() || userId.empty() || userId.size() > kMaxId) return;
  if (userId != bound_) Bind(userId);
  uint64_t* s = page()->slot[next_slot_];
  // The check word is cleared first: a slot half written is never read as valid.
  Put(&s[1], 0);
  Put(&s[0], delivered);
  Put(&s[1], delivered ^ kCheck);
  next_slot_ ^= 1;
  // A point moved back (the server started the versions again) must not leave the larger
  // one in the other slot.
  uint64_t* other = page()->slot[next_slot_];
  const uint64_t v = Get(&other[0]);
  if ((v ^ kCheck) == Get(&other[1]) && v > delivered) {
    Put(&other[1], 0);
    Put(&other[0], delivered);
    Put(&other[1], delivered ^ kCheck);
  }
}

}  // namespace qxsdk
