// Small helpers of the schema tests: hex texts, a readable dump of wire bytes, JSON without
// its layout, and a capture of trace lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "foundation/trace.h"
#include "schema/coder.h"
#include "support/trace_capture.h"

namespace schematest {

inline std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// "0A 03 61" -> the three bytes.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Wire bytes as "number=value" items in wire order: varints as decimal, length-delimited
// fields as quoted text (\xNN for bytes outside printable ASCII). "?" marks bytes that do not
// form a field.
inline std::string Dump(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  auto varint = [&](uint64_t* v) {
    *v = 0;
    for (int shift = 0; i < bytes.size() && shift < 64; shift += 7) {
      const unsigned char b = static_cast<unsigned char>(bytes[i++]);
      *v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  while (i < bytes.size()) {
    uint64_t tag = 0, v = 0;
    if (!out.empty()) out += ' ';
    if (!varint(&tag)) return out + "?";
    out += std::to_string(tag >> 3) + "=";
    if ((tag & 7) == 0) {
      if (!varint(&v)) return out + "?";
      out += std::to_string(v);
    } else if ((tag & 7) == 2) {
      if (!varint(&v) || v > bytes.size() - i) return out + "?";
      out += '"';
      for (unsigned char c : bytes.substr(i, v)) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
          out += static_cast<char>(c);
        } else {
          char esc[5];
          snprintf(esc, sizeof esc, "\\x%02X", c);
          out += esc;
        }
      }
      out += '"';
      i += v;
    } else {
      return out + "?";
    }
  }
  return out;
}

// The inner message bytes of a framed body (the length prefix taken off).
inline std::string Unframe(std::string_view framed) {
  size_t i = 0;
  while (i < framed.size() && (static_cast<unsigned char>(framed[i]) & 0x80)) ++i;
  return std::string(framed.substr(i < framed.size() ? i + 1 : framed.size()));
}

inline std::string Framed(const google::protobuf::MessageLite& message) {
  TProtobufCoder coder;
  coder.EncodeMessage(message);
  return std::string(coder.Encoded());
}

// zlib's compress2 at level 6.
inline std::string Deflate(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
            text.size(), 6);
  out.resize(size);
  return out;
}

// JSON text with the white space between tokens removed; numbers and strings stay as written.
inline std::string Compact(std::string_view json) {
  std::string out;
  bool in_string = false, escaped = false;
  for (char c : json) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

using TraceCapture = qxtest::TraceCapture;

}  // namespace schematest
