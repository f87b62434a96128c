// The single-line readers: the first byte picks the reader, the rest is the line's value.
// Whatever a reader accepts must write a line that reads back to the same line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/sdp_session.h"
#include "media/sdp_text.h"

namespace {

template <typename Record>
std::string lineOf(const Record& r) {
  // The writer holds a pointer to out, so out must outlive it; a record that writes nothing gives
  // an empty string.
  std::string out;
  qx::SdpWriter w(&out);
  r.write(w);
  return out;
}

// The value of a written "x=value\r\n" line.
std::string_view valueOf(std::string_view line) {
  // Needs at least four characters, so callers drop an empty line first. "b=AS:64\r\n" gives
  // "AS:64", a view into the caller's string.
  line.remove_suffix(2);
  return line.substr(2);
}

template <typename Record>
void roundTrip(std::string_view text) {
  try {
    Record first(text);
    std::string line = lineOf(first);
    if (line.empty()) return;
    Record second(valueOf(line));
    if (lineOf(second) != line) std::abort();
  } catch (const qx::SdpExceptions& e) {
    // A refusal is a normal outcome as long as its code lies in 0 to 6; any other code aborts.
    if (e.code < 0 || e.code > 6) std::abort();
  }
}

void timeRoundTrip(std::string_view text) {
  std::vector<std::string_view> lines;
  // Splits at '\n' alone, so a '\r' before it stays in the piece.
  qx::splitViews(lines, text, '\n');
  try {
    qx::SdpTime first(lines);
    std::string written = lineOf(first);
    std::vector<std::string_view> again;
    // Cuts the text back into lines that keep their "x=" prefix: for "t=0 0\r\n", end is 5 and
    // start becomes 7, the size. Each line must end in "\r\n", because npos + 2 would wrap start
    // to 1 and the loop would not end.
    for (size_t start = 0; start < written.size();) {
      size_t end = written.find("\r\n", start);
      again.push_back(std::string_view(written).substr(start, end - start));
      start = end + 2;
    }
    if (lineOf(qx::SdpTime(again)) != written) std::abort();
  } catch (const qx::SdpExceptions& e) {
    if (e.code != 2) std::abort();
  }
}

void attributesRoundTrip(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  qx::MediaAttributes first;
  try {
    first.parse(text);
  } catch (const qx::SdpExceptions& e) {
    if (e.code != 2) std::abort();
    return;
  }
  std::string written = lineOf(first);
  if (written.empty()) return;
  qx::MediaAttributes second;
  // Outside the try, so a throw here ends the run: what was written must be accepted.
  second.parse(valueOf(written));
  if (lineOf(second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: roundTrip<qx::SdpConnection>(text); break;
    case 1: roundTrip<qx::SdpBandwidth>(text); break;
    case 2: roundTrip<qx::SdpEncryptionKey>(text); break;
    case 3: timeRoundTrip(text); break;
    case 4: attributesRoundTrip(text); break;
    case 5: {
      // No round trip and no try here: an exception from addFormat ends the run.
      qx::SdpMediaDescription m;
      m.addFormat(text);
      break;
    }
  }
  return 0;
}
