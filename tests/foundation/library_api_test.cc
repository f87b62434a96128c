// A library's table opened once: the first use fills it and every later use gets the same one;
// a library that is missing, or one whose own start fails, gives null and one trace line that
// says what is unavailable and why, however often it is asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/library_api.h"
#include "support/trace_capture.h"

namespace {

struct Libc {
  size_t (*length)(const char*) = nullptr;
};

const Libc* OpenLibc() {
  return qx::OpenLibraryOnce<Libc>("libc.so.6", "libc", [](qx::LibraryTable& t, Libc& f) { t.Bind("strlen", &f.length); });
}

const Libc* OpenMissing() {
  return qx::OpenLibraryOnce<Libc>("libqx-no-such-library.so.1", "the missing one",
                                   [](qx::LibraryTable& t, Libc& f) { t.Bind("strlen", &f.length); });
}

const Libc* OpenRefusing() {
  return qx::OpenLibraryOnce<Libc>("libc.so.6", "a refusing one", [](qx::LibraryTable& t, Libc& f) {
    t.Bind("strlen", &f.length);
    if (t.ok()) t.Fail("it did not start");
    t.Fail("a later failure is not the reason");
  });
}

size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

TEST(LibraryApi, OpenedOnceAndMissingOnesTracedOnce) {
  qxtest::TraceCapture trace;
  const Libc* libc = OpenLibc();
  ASSERT_NE(nullptr, libc);
  EXPECT_EQ(5u, libc->length("hello"));
  EXPECT_EQ(libc, OpenLibc()) << "the same table";

  EXPECT_EQ(nullptr, OpenMissing());
  EXPECT_EQ(nullptr, OpenMissing());
  EXPECT_EQ(nullptr, OpenRefusing());
  EXPECT_EQ(nullptr, OpenRefusing());
  const auto lines = trace.Lines();
  EXPECT_EQ(1u, Count(lines, "the missing one unavailable: ")) << "asked twice, traced once";
  EXPECT_EQ(1u, Count(lines, "libqx-no-such-library.so.1")) << "the loader's reason";
  EXPECT_EQ(1u, Count(lines, "a refusing one unavailable: it did not start"));
  EXPECT_EQ(0u, Count(lines, "a later failure"));
  EXPECT_EQ(0u, Count(lines, "libc unavailable"));
}

}  // namespace
