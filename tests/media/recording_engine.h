// A stand-in for the media engine that the media layer's tests link instead of qx_engine: it
// defines every engine function, records each call as one line "name(arguments)" and answers
// the result set for that name (0 unless set). Integers and flags are written in decimal,
// texts quoted (null as null), other pointers and callbacks as "@<address>", capability
// records as "{width,height,maxfps}".
#pragma once

#include <string>
#include <vector>

namespace qxtest {

// The calls since the last ResetEngine, in order.
std::vector<std::string> EngineCalls();
// Forgets the calls and every result that was set.
void ResetEngine();
// What `function` answers from now on.
void SetEngineResult(const std::string& function, int result);

// The forms the recording uses, for building expected lines.
std::string Ptr(const void* p);
template <typename R, typename... A>
std::string Fn(R (*f)(A...)) {
  return Ptr(reinterpret_cast<const void*>(f));
}

}  // namespace qxtest
