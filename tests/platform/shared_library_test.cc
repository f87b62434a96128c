// Libraries opened on first need: a library that is there gives its functions, one that is not
// (or a function it lacks) is a failure with the loader's reason, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/shared_library.h"

TEST(SharedLibrary, FunctionsOfALibraryThatIsThere) {
  std::string error;
  void* libc = qx::OpenLibrary("libc.so.6", &error);
  ASSERT_NE(nullptr, libc) << error;
  size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(qx::LibraryFunction(libc, "strlen", &length));
  EXPECT_EQ(5u, length("hello"));
  EXPECT_EQ(libc, qx::OpenLibrary("libc.so.6", nullptr)) << "the same library, opened once";

  int (*none)() = nullptr;
  EXPECT_FALSE(qx::LibraryFunction(libc, "qx_no_such_function", &none));
  EXPECT_EQ(nullptr, none);
}

TEST(SharedLibrary, ALibraryThatIsNotThere) {
  std::string error;
  EXPECT_EQ(nullptr, qx::OpenLibrary("libqx-no-such-library.so.1", &error));
  EXPECT_NE(std::string::npos, error.find("libqx-no-such-library.so.1")) << error;
  int (*fn)() = nullptr;
  EXPECT_FALSE(qx::LibraryFunction(nullptr, "strlen", &fn));
  EXPECT_EQ(nullptr, fn);
}

TEST(SharedLibrary, ATableKeepsItsFirstFailure) {
  size_t (*length)(const char*) = nullptr;
  int (*none)() = nullptr;
  qx::LibraryTable libc("libc.so.6");
  libc.Bind("strlen", &length);
  EXPECT_TRUE(libc.ok()) << libc.error();
  libc.Bind("qx_no_such_function", &none).Bind("qx_other_missing", &none);
  EXPECT_FALSE(libc.ok());
  EXPECT_EQ("libc.so.6 has no qx_no_such_function", libc.error());

  qx::LibraryTable missing("libqx-no-such-library.so.1");
  missing.Bind("strlen", &length);
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(std::string::npos, missing.error().find("libqx-no-such-library.so.1")) << missing.error();
}
