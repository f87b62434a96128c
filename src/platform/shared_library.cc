#include "platform/shared_library.h"

#include <dlfcn.h>

namespace qx {

void* OpenLibrary(const char* name, std::string* error) {
  // Never closed: its threads, TLS and exit handlers may outlive any one user.
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* why = dlerror();
    *error = why ? why : "unknown loader error";
  }
  return library;
}

bool LibraryFunction(void* library, const char* symbol, void** fn) {
  if (!library) return false;
  *fn = dlsym(library, symbol);
  return *fn != nullptr;
}

}  // namespace qx
