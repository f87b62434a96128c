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

// A table of one library's functions, filled one by one; the first failure is kept:
//   LibraryTable t("libfoo.so.1");
//   t.Bind("foo_open", &api.open).Bind("foo_close", &api.close);
//   if (!t.ok()) ... t.error() ...
class LibraryTable {
 public:
  explicit LibraryTable(const char* name) : name_(name), library_(OpenLibrary(name, &error_)) {}
  template <typename Fn>
  LibraryTable& Bind(const char* symbol, Fn** fn) {
    if (library_ && !LibraryFunction(library_, symbol, fn) && error_.empty())
      error_ = name_ + " has no " + symbol;
    return *this;
  }
  // A failure of the library's own start, after its functions were found.
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string name_, error_;
  void* library_;
};

}  // namespace qx
