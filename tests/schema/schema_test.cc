// Every message of the schema against its field table: each field fills under its number and
// wire type, two elements per repeated field, unknown fields survive and follow the known ones,
// required fields make the message uninitialised when missing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "all_schema.h"
#include "schema/coder.h"

namespace {

using google::protobuf::MessageLite;

enum Kind { kU32, kU64, kI32, kI64, kFloat, kString, kBytes, kMessage };
enum Label { kOptional, kRequired, kRepeated };

struct FieldShape {
  int number;
  Kind kind;
  Label label;
  const char* sub;  // element type name of a message field
};

struct MessageShape {
  const char* type_name;
  const MessageLite* prototype;
  std::vector<FieldShape> fields;
};

const std::vector<MessageShape>& Shapes() {
  static const std::vector<MessageShape> shapes = {
#include "field_tables.inc"
  };
  return shapes;
}

const MessageShape& ShapeOf(const std::string& name) {
  for (const auto& shape : Shapes()) {
    if (name == shape.type_name) return shape;
  }
  ADD_FAILURE() << "no table for " << name;
  return Shapes().front();
}

void PutVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void PutTag(std::string* out, int number, int wire) { PutVarint(out, (uint64_t(number) << 3) | wire); }

void PutLengthDelimited(std::string* out, int number, const std::string& bytes) {
  PutTag(out, number, 2);
  PutVarint(out, bytes.size());
  out->append(bytes);
}

// Writes one value of `field`. `wire_input` picks the form fed to the parser; the expected
// re-encoding differs only for uint32, whose input carries bits above 32 that must be dropped.
// A field declared with the wrong width or sign therefore fails to round-trip.
struct Skip {
  const MessageShape* shape = nullptr;
  int number = 0;
};

std::string Build(const MessageShape& shape, bool wire_input, bool descending, const Skip& skip,
                  int depth = 0);

void PutValue(std::string* out, const FieldShape& f, int element, bool wire_input, bool descending,
              const Skip& skip, int depth) {
  const uint64_t salt = uint64_t(f.number) * 3 + element;
  switch (f.kind) {
    case kU32:
      PutTag(out, f.number, 0);
      PutVarint(out, wire_input ? (uint64_t(1) << 32) + 300 + salt : 300 + salt);
      break;
    case kU64:
      PutTag(out, f.number, 0);
      PutVarint(out, (uint64_t(1) << 40) + salt);
      break;
    case kI32:
      PutTag(out, f.number, 0);
      PutVarint(out, static_cast<uint64_t>(-static_cast<int64_t>(salt + 1)));
      break;
    case kI64:
      PutTag(out, f.number, 0);
      PutVarint(out, static_cast<uint64_t>(-(int64_t(1) << 40) - int64_t(salt)));
      break;
    case kFloat: {
      PutTag(out, f.number, 5);
      float v = 1.5f + static_cast<float>(salt);
      char raw[4];
      std::memcpy(raw, &v, 4);
      out->append(raw, 4);
      break;
    }
    case kString:
    case kBytes:
      PutLengthDelimited(out, f.number, "v" + std::to_string(salt));
      break;
    case kMessage:
      PutLengthDelimited(out, f.number,
                         depth > 4 ? std::string()
                                   : Build(ShapeOf(f.sub), wire_input, descending, skip, depth + 1));
      break;
  }
}

std::string Build(const MessageShape& shape, bool wire_input, bool descending, const Skip& skip,
                  int depth) {
  std::vector<FieldShape> fields = shape.fields;
  if (descending) std::reverse(fields.begin(), fields.end());
  std::string out;
  for (const auto& f : fields) {
    if (skip.shape == &shape && skip.number == f.number) continue;
    const int elements = f.label == kRepeated ? 2 : 1;
    for (int e = 0; e < elements; ++e) {
      // Elements keep their order whatever order the fields arrive in.
      PutValue(&out, f, e, wire_input, descending, skip, depth);
    }
  }
  return out;
}

// A field no table knows: 10 on the envelope, 99 elsewhere.
std::string UnknownField(const MessageShape& shape) {
  std::string out;
  const int number = std::string(shape.type_name) == "MsgLiteInner" ? 10 : 99;
  PutTag(&out, number, 0);
  PutVarint(&out, 77);
  PutLengthDelimited(&out, number + 1, "zz");
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

std::string Frame(const std::string& body) {
  std::string out;
  PutVarint(&out, body.size());
  return out + body;
}

TEST(Schema, EveryMessageReportsItsTypeName) {
  for (const auto& shape : Shapes()) {
    EXPECT_EQ(shape.prototype->GetTypeName(), shape.type_name);
  }
}

TEST(Schema, EveryFieldRoundTripsInNumberOrderWithUnknownFieldsLast) {
  for (const auto& shape : Shapes()) {
    SCOPED_TRACE(shape.type_name);
    // Fields arrive in descending order with the unknown ones first; they must come back in
    // number order, followed by the unknown ones as read.
    const std::string input = UnknownField(shape) + Build(shape, true, true, Skip{});
    const std::string expected = Build(shape, false, false, Skip{}) + UnknownField(shape);

    std::unique_ptr<MessageLite> message(shape.prototype->New());
    ASSERT_EQ(TProtobufCoder::DecodeMessage(message.get(), Frame(input)), qx::kOk);
    TProtobufCoder coder;
    ASSERT_EQ(coder.EncodeMessage(*message), qx::kOk);
    EXPECT_EQ(Hex(coder.Encoded()), Hex(Frame(expected)));

    // And once more through a fresh message: the re-encoding is stable.
    std::unique_ptr<MessageLite> again(shape.prototype->New());
    ASSERT_EQ(TProtobufCoder::DecodeMessage(again.get(), coder.Encoded()), qx::kOk);
    TProtobufCoder second;
    ASSERT_EQ(second.EncodeMessage(*again), qx::kOk);
    EXPECT_EQ(Hex(second.Encoded()), Hex(coder.Encoded()));
  }
}

TEST(Schema, MissingRequiredFieldFailsTheDecodeAtAnyDepth) {
  int required_seen = 0;
  for (const auto& outer : Shapes()) {
    // Skip each required field of this message or of any message it contains.
    for (const auto& inner : Shapes()) {
      for (const auto& f : inner.fields) {
        if (f.label != kRequired) continue;
        const Skip skip{&inner, f.number};
        const std::string full = Build(outer, false, false, Skip{});
        const std::string cut = Build(outer, false, false, skip);
        if (cut == full) continue;  // `inner` does not occur inside `outer`
        ++required_seen;
        SCOPED_TRACE(std::string(outer.type_name) + " without " + inner.type_name + "." +
                     std::to_string(f.number));
        std::unique_ptr<MessageLite> message(outer.prototype->New());
        ASSERT_TRUE(message->ParsePartialFromString(cut));
        EXPECT_FALSE(message->IsInitialized());
        std::unique_ptr<MessageLite> decoded(outer.prototype->New());
        EXPECT_EQ(TProtobufCoder::DecodeMessage(decoded.get(), Frame(cut)), qx::err::kCoderParseFailed);
        // Encoding does not check required fields.
        TProtobufCoder coder;
        EXPECT_EQ(coder.EncodeMessage(*message), qx::kOk);
      }
    }
    std::unique_ptr<MessageLite> full(outer.prototype->New());
    ASSERT_TRUE(full->ParsePartialFromString(Build(outer, false, false, Skip{})));
    EXPECT_TRUE(full->IsInitialized()) << outer.type_name;
  }
  EXPECT_GT(required_seen, 0);
}

TEST(Schema, MessagesWithoutRequiredFieldsAreInitialisedWhenEmpty) {
  for (const auto& shape : Shapes()) {
    bool has_required = false;
    for (const auto& f : shape.fields) has_required |= f.label == kRequired;
    std::unique_ptr<MessageLite> message(shape.prototype->New());
    EXPECT_EQ(message->IsInitialized(), !has_required) << shape.type_name;
  }
}

TEST(Schema, DeclaredDefaults) {
  UserAuthInner auth;
  EXPECT_FALSE(auth.has_authtype());
  EXPECT_EQ(auth.authtype(), 1u);
  GroupMemberInner member;
  EXPECT_EQ(member.speakstate(), 1u);
  member.set_speakstate(0);
  member.Clear();
  EXPECT_EQ(member.speakstate(), 1u);
  QueryGroupMemberCardRespInner card;
  EXPECT_EQ(card.speakstate(), 1u);
  // Every other default is zero or empty.
  UserAuthRespInner reply;
  EXPECT_EQ(reply.authstate(), 0u);
  EXPECT_EQ(reply.version(), 0u);
  EXPECT_TRUE(reply.linkid().empty());
  EXPECT_FALSE(reply.has_transferpolicy());
  EXPECT_EQ(reply.transferpolicy().servers_size(), 0);
}

TEST(Schema, EnumerationValidityTests) {
  struct Case {
    bool (*valid)(int);
    std::vector<int> yes, no;
  };
  const Case cases[] = {
      {DZREventType_IsValid, {1, 23, 47, 53, 55, 61, 65, 133}, {0, 24, 46, 54, 62, 64, 134, -1}},
      {CallEventCode_IsValid, {1, 5, 20}, {0, 21, -1}},
      {SipMessageCmdCode_IsValid, {201, 206, 301, 304, 306, 308, 601, 611, 701, 704, 801, 810},
       {0, 200, 207, 305, 309, 600, 612, 705, 800, 811}},
      {RestCmdKind_IsValid, {1, 2}, {0, 3}},
  };
  for (const auto& c : cases) {
    for (int v : c.yes) EXPECT_TRUE(c.valid(v)) << v;
    for (int v : c.no) EXPECT_FALSE(c.valid(v)) << v;
  }
  int dzr_valid = 0;
  for (int v = -5; v < 300; ++v) dzr_valid += DZREventType_IsValid(v);
  EXPECT_EQ(dzr_valid, 106);
}

TEST(Schema, AnEnumerationTypedNumberFieldKeepsEveryValue) {
  // The event fields are plain numbers: an event outside the enumeration still parses.
  DZRDataInner dzr;
  dzr.set_dzrevent(999);
  CallEventDataInner call;
  call.set_callevent(0);
  call.set_callid("c");
  std::string bytes = dzr.SerializeAsString();
  DZRDataInner back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.dzrevent(), 999u);
  CallEventDataInner call_back;
  ASSERT_TRUE(call_back.ParseFromString(call.SerializeAsString()));
  EXPECT_TRUE(call_back.has_callevent());
}

}  // namespace
