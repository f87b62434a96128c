// A stand-in for the media engine that the media layer's tests link instead of qx_engine: it
// defines every engine function, records each call as one line "name(arguments)" and answers
// the result set for that name (0 unless set). Integers and flags are written in decimal,
// texts quoted (null as null), other pointers and callbacks as "@<address>", capability
// records as "{width,height,maxfps}".
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "engine/qxmedia.h"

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

inline std::string Arg(long long v) { return std::to_string(v); }
inline std::string Arg(unsigned long long v) { return std::to_string(v); }
inline std::string Arg(bool v) { return v ? "1" : "0"; }
inline std::string Arg(char v) { return std::to_string(static_cast<int>(v)); }
inline std::string Arg(const char* t) { return t == nullptr ? "null" : "\"" + std::string(t) + "\""; }
inline std::string Arg(const void* p) { return Ptr(p); }
inline std::string Arg(const QXCaptureCapability& c) {
  return "{" + std::to_string(c.width) + "," + std::to_string(c.height) + "," + std::to_string(c.maxfps) + "}";
}
template <typename R, typename... A>
std::string Arg(R (*f)(A...)) {
  return Fn(f);
}
// Every other integer type, without the overloads above competing for it.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
std::string Arg(T v) {
  return std::is_signed_v<T> ? Arg(static_cast<long long>(v)) : Arg(static_cast<unsigned long long>(v));
}

inline std::string Args() { return ""; }
template <typename T, typename... R>
std::string Args(T first, R... rest) {
  std::string text = Arg(first);
  ((text += "," + Arg(rest)), ...);
  return text;
}

// The line the recording writes for a call of `function` with these arguments.
template <typename... A>
std::string Call(const char* function, A... args) {
  return std::string(function) + "(" + Args(args...) + ")";
}

}  // namespace qxtest
