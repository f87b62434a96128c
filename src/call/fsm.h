// A small state-machine library: named tables of states and transitions, objects that each run
// one table, and a service that finds the object a message is for and steps it. It knows nothing
// of calls; the message and the object are template parameters. Tables are built in code once,
// before the first message, and never change afterwards. The library takes no locks: an object
// is stepped by one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace fsm {

class CMessage {
 public:
  CMessage(uint32_t id = 0, int32_t status = 0) : id(id), status(status) {}
  virtual ~CMessage() = default;
  CMessage(const CMessage&) = default;
  CMessage& operator=(const CMessage&) = default;

  uint32_t id;
  int32_t status;
};

template <class Msg>
class CObject {
 public:
  explicit CObject(int32_t id) : id(id) {}
  virtual ~CObject() = default;
  virtual bool Dispatch(const Msg&) { return true; }

  int32_t id;
};

template <class Obj, class Msg>
struct CFsmTransitionT {
  using Action = bool (*)(Obj*, const Msg&);

  CFsmTransitionT(uint32_t msgId, int32_t status, int32_t nextState, Action action = nullptr)
      : msgId(msgId),
        status(status),
        statusLow(static_cast<uint32_t>(status)),
        statusHigh(static_cast<uint32_t>(status)),
        action(action),
        nextState(nextState) {}
  // Accepts every status within low..high (compared unsigned, so a negative status is large).
  CFsmTransitionT(uint32_t msgId, uint32_t low, uint32_t high, int32_t nextState, Action action = nullptr)
      : msgId(msgId), status(static_cast<int32_t>(low)), statusLow(low), statusHigh(high), action(action),
        nextState(nextState) {}

  bool Matches(uint32_t id, int32_t msgStatus) const {
    if (id != msgId) return false;
    const uint32_t u = static_cast<uint32_t>(msgStatus);
    return status == -1 || msgStatus == status || (statusLow <= u && u <= statusHigh);
  }

  uint32_t msgId;
  int32_t status;
  uint32_t statusLow;
  uint32_t statusHigh;
  Action action;
  int32_t nextState;
};

template <class Obj, class Msg>
class CFsmStateT {
 public:
  using Transition = CFsmTransitionT<Obj, Msg>;

  CFsmStateT(int32_t id, std::string name, int32_t value1 = 0, int32_t value2 = 0)
      : id(id), name(std::move(name)), value1(value1), value2(value2) {}

  void AddTransition(Transition* t) { transitions.emplace_back(t); }
  const Transition* FindTransition(uint32_t msgId, int32_t status) const {
    for (const auto& t : transitions)
      if (t->Matches(msgId, status)) return t.get();
    return nullptr;
  }

  int32_t id;
  std::string name;
  int32_t value1, value2;  // carried for the table's builder; the library does not read them
  std::vector<std::unique_ptr<Transition>> transitions;
};

template <class Obj, class Msg>
class CFsmStateTableT {
 public:
  using State = CFsmStateT<Obj, Msg>;

  CFsmStateTableT(std::string name, int32_t initialState, int32_t further, int32_t maxStateId)
      : stateById(static_cast<size_t>(maxStateId) + 1, nullptr),
        maxStateId(maxStateId),
        initialState(initialState),
        further(further),
        name(std::move(name)) {}

  void AddState(State* s) {
    states.emplace_back(s);
    if (s->id >= 0 && s->id <= maxStateId) stateById[static_cast<size_t>(s->id)] = s;
  }
  State* GetState(int32_t id) const {
    if (static_cast<uint32_t>(id) > static_cast<uint32_t>(maxStateId)) return nullptr;
    return stateById[static_cast<size_t>(id)];
  }
  std::string GetStateName(int32_t id) const {
    const State* s = GetState(id);
    return s ? s->name : std::string();
  }

  std::vector<std::unique_ptr<State>> states;
  std::vector<State*> stateById;
  int32_t maxStateId;
  int32_t initialState;
  int32_t further;
  std::string name;
};

template <class Obj, class Msg>
using CFsmTableList = std::list<std::unique_ptr<CFsmStateTableT<Obj, Msg>>>;

// Building: tables << table << state << transition << transition << state << ...
template <class Obj, class Msg>
CFsmTableList<Obj, Msg>& operator<<(CFsmTableList<Obj, Msg>& list, CFsmStateTableT<Obj, Msg>* table) {
  list.emplace_back(table);
  return list;
}
template <class Obj, class Msg>
CFsmTableList<Obj, Msg>& operator<<(CFsmTableList<Obj, Msg>& list, CFsmStateT<Obj, Msg>* state) {
  list.back()->AddState(state);
  return list;
}
template <class Obj, class Msg>
CFsmTableList<Obj, Msg>& operator<<(CFsmTableList<Obj, Msg>& list, CFsmTransitionT<Obj, Msg>* transition) {
  list.back()->states.back()->AddTransition(transition);
  return list;
}

// One running instance of a table. `Obj` is the most derived class (the action's first argument).
template <class Obj, class Msg>
class CFsmObject : public CObject<Msg> {
 public:
  using Table = CFsmStateTableT<Obj, Msg>;

  CFsmObject(int32_t id, const Table* table)
      : CObject<Msg>(id), table(table), currentState(table->initialState), previousState(table->initialState) {}

  bool Dispatch(const Msg& msg) override {
    const auto* state = table->GetState(currentState);
    const auto* t = state ? state->FindTransition(msg.id, msg.status) : nullptr;
    if (!t) return OnUnexpectedEvent(msg);
    const auto* next = table->GetState(t->nextState);
    selfTransition_ = t->nextState == currentState;
    OnStateExit(msg);
    TraceTransition(msg.id, msg.status, state->name, next ? next->name : std::string());
    if (t->action) t->action(static_cast<Obj*>(this), msg);
    previousState = currentState;
    currentState = t->nextState;
    OnStateEnter(msg);
    return true;
  }
  virtual bool OnUnexpectedEvent(const Msg&) { return true; }
  virtual bool OnStateExit(const Msg&) { return false; }
  virtual bool OnStateEnter(const Msg&) { return false; }
  virtual void TraceTransition(uint32_t, int32_t, const std::string&, const std::string&) {}
  virtual void Hook() {}

  std::string GetCurrentStateName() const { return table->GetStateName(currentState); }
  std::string GetPreviousStateName() const { return table->GetStateName(previousState); }
  // Within the exit, action and enter hooks: whether the transition that runs them is one of
  // the table's self-transitions (it leads back into the state it leaves).
  bool SelfTransition() const { return selfTransition_; }

  const Table* table;
  int32_t currentState;
  int32_t previousState;

 private:
  bool selfTransition_ = false;
};

template <class Msg, class Obj>
class CFsmService {
 public:
  using Table = CFsmStateTableT<Obj, Msg>;

  virtual ~CFsmService() = default;
  virtual Obj* PrehandleMessage(const Msg& msg) = 0;
  virtual void HandleAfterEnterStateProcessed(Obj* object) = 0;
  virtual bool OnUnexpectedEvent(const Msg&) { return true; }
  virtual void InitStateTables() {}

  const Table* FindStateTable(const std::string& name) const {
    for (const auto& t : tables)
      if (t->name == name) return t.get();
    return nullptr;
  }

  bool Dispatch(const Msg& msg) {
    Obj* object = PrehandleMessage(msg);
    if (!object) return OnUnexpectedEvent(msg);
    const bool result = object->Dispatch(msg);
    HandleAfterEnterStateProcessed(object);
    return result;
  }

  CFsmTableList<Obj, Msg> tables;
};

}  // namespace fsm
