// Libraries opened on first need instead of at load: a library the process may never use then
// costs it neither its mapped pages nor its relocations until it does.
#pragma once

#include <string>

namespace qx {

// Opens `name` (a soname or a path) for the rest of the process; null, with the loader's reason
// in `error`, when it cannot be.
void* OpenLibrary(const char* name, std::string* error);

// Points `*fn` at the library's function `symbol`; false when the library has none.
bool LibraryFunction(void* library, const char* symbol, void** fn);
template <typename Fn>
bool LibraryFunction(void* library, const char* symbol, Fn** fn) {
  void* address = nullptr;
  if (!LibraryFunction(library, symbol, &address)) return false;
  *fn = reinterpret_cast<Fn*>(address);
  return true;
}

}  // namespace qx
