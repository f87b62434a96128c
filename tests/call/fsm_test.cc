// The state-machine library's match rules, and the table "Common" compared transition by
// transition with the list the call machine must run.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "call/fsm.h"

namespace {

// Drives a three-state table through the state-machine library with an object whose hooks append
// letters to a log, so one string shows which hooks ran, in what order and in which state. Each
// fixture test starts from a fresh service, table and object, feeds messages through Dispatch,
// then checks the log, the state fields and the service's counters. The last test dispatches
// nothing: it has the call machine build its tables and compares "Common" with the expected states
// and transitions, order included.
struct Msg : fsm::CMessage {
  using fsm::CMessage::CMessage;
};

// Declared ahead of its definition because the aliases below name it, and its own base class takes
// it as a parameter.
struct Obj;
using Table = fsm::CFsmStateTableT<Obj, Msg>;
using State = fsm::CFsmStateT<Obj, Msg>;
using Tr = fsm::CFsmTransitionT<Obj, Msg>;

struct Obj : fsm::CFsmObject<Obj, Msg> {
  using fsm::CFsmObject<Obj, Msg>::CFsmObject;
  bool OnUnexpectedEvent(const Msg&) override {
    log += "U";
    return false;
  }
  bool OnStateExit(const Msg&) override {
    // Logs the state as the hook sees it: in "X0Ta>bE1" the exit still reads 0 and the enter
    // already reads 1, so the log also pins down when currentState changes.
    log += "X" + std::to_string(currentState);
    exitSawSelf.push_back(SelfTransition());
    return false;
  }
  bool OnStateEnter(const Msg&) override {
    log += "E" + std::to_string(currentState);
    enterSawSelf.push_back(SelfTransition());
    return false;
  }
  void TraceTransition(uint32_t, int32_t, const std::string& from, const std::string& to) override {
    log += "T" + from + ">" + to;
  }
  std::string log;
  std::vector<bool> exitSawSelf, enterSawSelf;
};

bool Act(Obj* o, const Msg&) {
  o->log += "A";
  return true;
}

struct Service : fsm::CFsmService<Msg, Obj> {
  // Id 99 stands for a message that belongs to no object; every other id goes to the fixture's
  // object.
  Obj* PrehandleMessage(const Msg& m) override { return m.id == 99 ? nullptr : object; }
  void HandleAfterEnterStateProcessed(Obj*) override { ++after; }
  bool OnUnexpectedEvent(const Msg&) override {
    ++serviceUnexpected;
    return true;
  }
  Obj* object = nullptr;
  int after = 0, serviceUnexpected = 0;
};

class FsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Transitions belong to the state added just before them, so all five are a's. States b and c
    // have none, which makes every message there unexpected.
    svc.tables << new Table("t", 0, 15, 10)
               << new State(0, "a") << new Tr(1, -1, 1) << new Tr(1, -1, 2)  // first added wins
                 << new Tr(2, 5, 2)                                          // only status 5
                 << new Tr(3, 3u, 7u, 2)                                     // status 3..7
                 << new Tr(4, -1, 0, &Act)                                   // self, with action
               << new State(1, "b") << new State(2, "c");
    obj = std::make_unique<Obj>(1, svc.FindStateTable("t"));
    svc.object = obj.get();
  }
  // Declared before obj and so destroyed after it, since obj is built on a table that svc looked
  // up.
  Service svc;
  std::unique_ptr<Obj> obj;
};

TEST_F(FsmTest, FirstAddedTransitionWinsAndHooksRunInOrder) {
  EXPECT_TRUE(svc.Dispatch(Msg(1, 0)));
  EXPECT_EQ(1, obj->currentState);
  EXPECT_EQ(0, obj->previousState);
  EXPECT_EQ("X0Ta>bE1", obj->log);
  EXPECT_EQ(1, svc.after);
}

// A status of -1 in a message is no wildcard: {2, -1} does not match the transition for status 5.
// In the range 3..7 both ends match, while -2 read as unsigned is 4294967294, far above 7.
TEST_F(FsmTest, StatusSelectsAndRangesCompareUnsigned) {
  struct Case {
    uint32_t id;
    int32_t status;
    int32_t state;
  } cases[] = {{2, 5, 2}, {2, 4, 0}, {2, -1, 0}, {3, 3, 2}, {3, 7, 2}, {3, 8, 0}, {3, 2, 0}, {3, -2, 0}};
  for (const auto& c : cases) {
    // A matching case leaves the object in c, which has no transitions, so without this reset the
    // following cases would all be unexpected.
    obj->currentState = obj->previousState = 0;
    obj->log.clear();
    svc.Dispatch(Msg(c.id, c.status));
    EXPECT_EQ(c.state, obj->currentState) << "id " << c.id << " status " << c.status;
    if (c.state == 0) {
      EXPECT_EQ("U", obj->log) << "no transition: the state and both fields stay";
    }
  }
}

TEST_F(FsmTest, SelfTransitionRunsEveryHookAndTheAction) {
  // A value the dispatch must overwrite: the 0 expected below can then only come from the self
  // transition storing the state it left.
  obj->previousState = 2;
  svc.Dispatch(Msg(4, 0));
  EXPECT_EQ("X0Ta>aAE0", obj->log);
  EXPECT_EQ(0, obj->previousState);
}

TEST_F(FsmTest, HooksTellASelfTransitionFromALeavingOne) {
  // a --4--> a (self), a --1--> b, b: nothing, so unexpected; then a leaving transition again.
  svc.Dispatch(Msg(4, 0));
  svc.Dispatch(Msg(1, 0));
  svc.Dispatch(Msg(4, 0));
  // Put back by hand, since b has no way out. Message 3 with status 5 then leads to c, giving the
  // third entry; the unexpected message in b ran neither hook, so four dispatches leave three
  // entries.
  obj->currentState = 0;
  svc.Dispatch(Msg(3, 5));
  EXPECT_EQ((std::vector<bool>{true, false, false}), obj->exitSawSelf);
  EXPECT_EQ((std::vector<bool>{true, false, false}), obj->enterSawSelf);
}

TEST_F(FsmTest, NoObjectGoesToTheService_AfterRunsAlsoForUnexpected) {
  svc.Dispatch(Msg(99, 0));
  EXPECT_EQ(1, svc.serviceUnexpected);
  EXPECT_EQ(0, svc.after);
  // Here there is an object but no transition for 42, so the after-hook still counts, unlike for
  // 99.
  EXPECT_FALSE(svc.Dispatch(Msg(42, 0)));
  EXPECT_EQ(1, svc.after);
}

TEST_F(FsmTest, LookupsOutsideTheTable) {
  const Table* t = svc.FindStateTable("t");
  EXPECT_EQ(nullptr, svc.FindStateTable("T"));
  // 11 is just past the 10 given to the table in SetUp, -1 is below the first id, and 5 lies in
  // the gap after the last state added.
  EXPECT_EQ(nullptr, t->GetState(11));
  EXPECT_EQ(nullptr, t->GetState(-1));
  EXPECT_EQ(nullptr, t->GetState(5));
  EXPECT_EQ("", t->GetStateName(5));
  EXPECT_EQ("b", t->GetStateName(1));
  obj->currentState = 5;  // not in the table: everything is unexpected
  svc.Dispatch(Msg(1, 0));
  EXPECT_EQ("U", obj->log);
}

// ---- the table "Common" ----

using qx::call::QXCallStateMachine;

// (state, message id, next state), in the order each state adds them.
const std::vector<std::tuple<int, uint32_t, int>> kCommon = {
    {0, 100, 8}, {0, 0, 1},
    {1, 102, 3}, {1, 110, 7}, {1, 107, 7}, {1, 8, 7}, {1, 7, 16}, {1, 302, 16},
    {3, 104, 5}, {3, 110, 7}, {3, 107, 7}, {3, 8, 7}, {3, 7, 16}, {3, 301, 16},
    {5, 6, 10}, {5, 301, 16}, {5, 201, 16}, {5, 302, 16}, {5, 107, 16}, {5, 8, 7}, {5, 7, 16},
    {7, 6, 16}, {7, 301, 16}, {7, 201, 16},
    {8, 2, 9}, {8, 3, 9}, {8, 108, 12}, {8, 10, 16}, {8, 7, 16}, {8, 301, 16}, {8, 107, 12}, {8, 201, 16},
    {8, 302, 16}, {8, 4, 10},
    {9, 4, 10}, {9, 108, 12}, {9, 10, 16}, {9, 7, 16}, {9, 301, 16}, {9, 107, 12},
    {10, 7, 16}, {10, 107, 13}, {10, 302, 16}, {10, 114, 10}, {10, 0, 10}, {10, 115, 10}, {10, 4, 10},
    {10, 117, 10}, {10, 118, 10}, {10, 119, 10}, {10, 15, 10}, {10, 120, 10}, {10, 121, 10}, {10, 18, 10},
    {13, 4, 16}, {13, 301, 16}, {13, 201, 16}, {13, 7, 16},
    {12, 4, 16}, {12, 301, 16}, {12, 201, 16},
    {17, 301, 16},
    {16, 302, 16},
};

TEST(CommonTable, StatesTransitionsAndOrderAreTheCallMachines) {
  QXCallStateMachine machine(nullptr);
  machine.InitStateTables();
  const auto* t = machine.FindStateTable("Common");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(0, t->initialState);
  EXPECT_EQ(1024, t->maxStateId);
  EXPECT_EQ(15, t->further);
  // One slot for each id from 0 to 1024, used or not.
  EXPECT_EQ(1025u, t->stateById.size());

  // In the order the table adds them, not by id: 13 comes before 12 and 17 before 16, and the loop
  // compares by position.
  const std::vector<std::pair<int, std::string>> states = {
      {0, "stIdle"}, {1, "stSend100TryWaitUserAlerting"}, {3, "stSend180WaitUserAnswer"}, {5, "stSend200WaitACK"},
      {7, "stSendRefuseWaitACK"}, {8, "stOutSendInviteWaitCTAlerting"}, {9, "stOutRecv180WaitCTAnswer"},
      {10, "stVoipTalking"}, {13, "stContinueWaitBye200"}, {12, "stSendCancelWait200"}, {17, "stUndefine"},
      {16, "stEnd"}};
  ASSERT_EQ(states.size(), t->states.size());
  for (size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i].first, t->states[i]->id);
    EXPECT_EQ(states[i].second, t->states[i]->name);
    EXPECT_EQ(0, t->states[i]->value1);
    EXPECT_EQ(0, t->states[i]->value2);
  }

  std::vector<std::tuple<int, uint32_t, int>> actual;
  for (const auto& s : t->states)
    for (const auto& tr : s->transitions) {
      // Status -1 matches any status, so state and message id alone choose the transition; a
      // second one for the same id in a state would never be reached.
      EXPECT_EQ(-1, tr->status);
      EXPECT_EQ(nullptr, tr->action);
      actual.emplace_back(s->id, tr->msgId, tr->nextState);
    }
  EXPECT_EQ(63u, actual.size());
  EXPECT_EQ(kCommon, actual);
}

}  // namespace
