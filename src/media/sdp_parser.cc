// Reading SDP text into the model. Lenient: most bad lines are skipped, but a bad session
// c= line or a bad a=, b= or c= line inside a media section refuses the whole text.
#include <memory>

#include "media/sdp_session.h"
#include "media/sdp_text.h"

namespace qx {

namespace {

// Gives what follows the first "=", so later ones stay in the value; a line without "=" is its own
// value.
std::string_view valueOf(std::string_view line) {
  size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(eq + 1);
}

bool startsWith(std::string_view line, char c) { return !line.empty() && line[0] == c; }

}  // namespace

// Reads one section: its m= line and the lines up to the next one. The code of the exception that
// leaves here decides the outcome in parseViews: 6 refuses the whole text, any other drops only
// this section.
SdpMediaDescription::SdpMediaDescription(const std::string_view* lines, size_t count) {
  std::vector<std::string_view> fields;
  fields.reserve(16);
  for (size_t i = 0; i < count; ++i) {
    std::string_view line = lines[i];
    char kind = line.empty() ? '\0' : line[0];
    std::string_view value = valueOf(line);
    try {
      switch (kind) {
        case 'm': {
          splitViews(fields, value, ' ');
          // Media name, port, protocol and at least one format are required. The check also keeps
          // the size() - 3 below from wrapping around.
          if (fields.size() < 4) throw SdpExceptions{2};
          setMediaName(fields[0]);
          std::string_view port = fields[1];
          size_t slash = port.find('/');
          port_ = readInt(port.substr(0, slash));
          portCount_ = 0;
          // "49170/2" gives port 49170 and count 2. With a second slash, as in "49170/2/3", the
          // count stays 0.
          if (slash != std::string_view::npos && port.find('/', slash + 1) == std::string_view::npos) {
            portCount_ = readInt(port.substr(slash + 1));
          }
          protocol_ = protocolCodeOf(fields[2]);
          formatTexts_.clear();
          formatNumbers_.clear();
          formatTexts_.reserve(fields.size() - 3);
          formatNumbers_.reserve(fields.size() - 3);
          for (size_t f = 3; f < fields.size(); ++f) addFormat(fields[f]);
          break;
        }
        case 'a':
          mutableAttributes().parse(value);
          break;
        case 'b':
          bandwidth_ = std::make_unique<SdpBandwidth>(value);
          break;
        case 'c':
          connection_ = std::make_unique<SdpConnection>(value);
          break;
        case 'i':
          title_ = value;
          break;
        case 'k':   // a media-level key is not read
        case '\r':
        case '\n':
          break;
        default:
          // Code 4 passes the catch below unchanged, because the kind is not a, b or c.
          throw SdpExceptions{4};
      }
    } catch (const SdpExceptions& e) {
      // The record's own code is replaced by 6, the one parseViews treats as fatal for a section.
      if (kind == 'a' || kind == 'b' || kind == 'c') throw SdpExceptions{6};
      throw;
    }
  }
}

// Cuts the text into views without copying it, so the text must stay alive and unchanged until
// parseViews returns.
bool SdpSession::parse(std::string_view text) {
  // Lines end at "\n"; a "\r" right before it belongs to the line end, any other stays.
  std::vector<std::string_view> lines;
  lines.reserve(64);
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      // A last line without "\n" is taken as it stands, a trailing "\r" included.
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = lf;
    // The test against start keeps an empty line from looking at the character before it, which at
    // the very beginning would lie outside the text.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return parseViews(lines);
}

bool SdpSession::parseLines(const std::vector<std::string>& lines) {
  // The caller's lines are passed on untrimmed, so they may still end in "\r"; the version check
  // in parseViews allows for that.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return parseViews(views);
}

bool SdpSession::parseViews(const std::vector<std::string_view>& lines) {
  if (lines.size() < 3) {
    content_ = false;
    return false;
  }
  times_.clear();
  if (lines[0] != "v=0" && lines[0] != "v=0\r") return false;

  std::vector<std::string_view> fields;
  const size_t n = lines.size();
  size_t i = 1;
  while (i < n) {
    std::string_view line = lines[i];
    std::string_view value = valueOf(line);
    switch (line.empty() ? '\0' : line[0]) {
      case 'o': {
        std::string_view origin[6];
        // An origin with fewer than six fields changes nothing. With six, user and ids are taken
        // even when the network or address type is unknown.
        if (splitFields(value, ' ', origin, 6) >= 6) {
          originUser_ = origin[0];
          sessionId_ = readUInt32(origin[1]);
          sessionVersion_ = readUInt32(origin[2]);
          if (origin[3] == "IN") {
            originNetworkType_ = 1;
            if (origin[4] == "IP4" || origin[4] == "IP6") {
              originAddressType_ = origin[4] == "IP4" ? 1 : 2;
              originAddress_ = origin[5];
            }
          }
        }
        break;
      }
      case 's': sessionName_ = value; break;
      case 'i': information_ = value; break;
      case 'u': uri_ = value; break;
      case 'e': emails_.emplace_back(value); break;
      case 'p': phones_.emplace_back(value); break;
      case 'c':
        try {
          // Reading into a local first means that a throw leaves an earlier connection untouched.
          SdpConnection read(value);
          if (connection_) {
            connection_->assign(read);
          } else {
            connection_ = std::make_unique<SdpConnection>(std::move(read));
          }
        } catch (const SdpExceptions& e) {
          // The record throws 0 for an unknown network type and 1 for an unknown address type;
          // both end the parse here.
          if (e.code >= 0 && e.code <= 2) return false;
        }
        break;
      case 't': {
        // The r= lines right after a t= line belong to it and are handed over together. The loop
        // index then jumps past them, hence the continue that skips the ++i.
        size_t end = i + 1;
        while (end < n && startsWith(lines[end], 'r')) ++end;
        try {
          times_.emplace_back(std::vector<std::string_view>(lines.begin() + i, lines.begin() + end));
        } catch (const SdpExceptions& e) {
          // SdpTime reports a wrong field count as 2, so such a time is dropped with its repeats
          // and reading goes on.
          if (e.code == 6) return false;
        }
        i = end;
        continue;
      }
      case 'z':
        splitViews(fields, value, ' ');
        // Zones come as pairs of time and offset. Of the three fields "100 -1h 200", the last one
        // is paired with "0".
        for (size_t f = 0; f < fields.size(); f += 2) {
          zones_.emplace_back(fields[f], f + 1 < fields.size() ? fields[f + 1] : std::string_view("0"));
        }
        break;
      case 'b':
        try {
          setBandwidth(SdpBandwidth(value));
        } catch (const SdpExceptions&) {
        }
        break;
      case 'k':
        try {
          setEncryptionKey(SdpEncryptionKey(value));
        } catch (const SdpExceptions&) {
        }
        break;
      case 'a':
        try {
          mutableAttributes().parse(value);
        } catch (const SdpExceptions&) {
        }
        break;
      case 'm':
        // Everything from here on is media sections, each up to the next m= line.
        while (i < n) {
          size_t end = i + 1;
          while (end < n && !startsWith(lines[end], 'm')) ++end;
          try {
            media_.push_back(std::make_unique<SdpMediaDescription>(lines.data() + i, end - i));
          } catch (const SdpExceptions& e) {
            // A section dropped for another code leaves no placeholder, so positions in media_ can
            // differ from the order of the m= lines.
            if (e.code == 6) return false;
          }
          i = end;
        }
        // The index has reached the end here, so no line after the first m= is read as a session
        // line.
        continue;
      default:
        break;  // lines of unknown kinds, the empty one included, carry nothing we keep
    }
    ++i;
  }
  content_ = true;
  return true;
}

}  // namespace qx
