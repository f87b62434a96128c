// A library's table of functions, opened with its first use and kept for the process:
//   const FooApi* Foo() {
//     return OpenLibraryOnce<FooApi>("libfoo.so.1", "foo", [](LibraryTable& t, FooApi& f) {
//       t.Bind("foo_open", &f.open).Bind("foo_close", &f.close);
//     });
//   }
// Null, with "<what> unavailable: <reason>" traced once, when the library, one of its functions
// or its own start (a Fail of the binder's) is missing.
#pragma once

#include "foundation/trace.h"
#include "platform/shared_library.h"

namespace qx {

// Each call site's binder is a type of its own, and so is its table.
template <typename Api, typename Binder>
const Api* OpenLibraryOnce(const char* name, const char* what, Binder bind) {
  static const Api* const api = [&]() -> const Api* {
    static Api f;
    LibraryTable t(name);
    bind(t, f);
    if (!t.ok()) {
      QX_TRACE_ERR("%s unavailable: %s", what, t.error().c_str());
      return nullptr;
    }
    return &f;
  }();
  return api;
}

}  // namespace qx
