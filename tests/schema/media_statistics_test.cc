// The engine's statistics reports as the client reads them: which fields reach the host's JSON
// and under which keys, and reports that must be refused.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <string>
#include <vector>

#include "call/MediaStatisticsData.pb.h"
#include "foundation/error_codes.h"
#include "schema/coder.h"
#include "schema/media_statistics.h"

namespace {

// The coder's bytes are copied into a string of their own because the coder dies with this call.
// The result is the message with its length in front, the form DecodeStatisticsReport takes.
std::string Framed(const google::protobuf::MessageLite& m) {
  TProtobufCoder coder;
  coder.EncodeMessage(m);
  return std::string(coder.Encoded());
}

// The report's JSON after a decode of its frame, as the host's query makes it.
std::string JsonOf(const MediaStatisticsDataInner& report) {
  const std::string frame = Framed(report);
  MediaStatisticsDataInner decoded;
  // EXPECT is used because ASSERT works only in functions that return void. After a failed decode
  // the function goes on and renders whatever `decoded` holds.
  EXPECT_EQ(qx::kOk, qx::DecodeStatisticsReport(frame.data(), static_cast<int>(frame.size()), &decoded));
  return qx::StatisticsReportJson(decoded);
}

// Keys of the object in order, and of each element of its arrays as "Array[i].key=value".
std::vector<std::string> Members(const std::string& json) {
  std::vector<std::string> out;
  cJSON* root = cJSON_Parse(json.c_str());
  EXPECT_TRUE(root != nullptr) << json;
  if (!root) return out;
  for (cJSON* a = root->child; a; a = a->next) {
    // A top-level key is listed whatever its value, so a stray scalar or an empty array also shows
    // up in a comparison.
    out.push_back(a->string);
    int i = 0;
    for (cJSON* e = a->child; e; e = e->next, ++i)
      for (cJSON* f = e->child; f; f = f->next)
        out.push_back(std::string(a->string) + "[" + std::to_string(i) + "]." + f->string + "=" +
                      (cJSON_IsString(f) ? std::string(f->valuestring) : std::to_string(f->valueint)));
  }
  // The entries of `out` are copies, so the tree can be freed before they are returned.
  cJSON_Delete(root);
  return out;
}

// The new entry belongs to `set`, so the returned pointer is good only while that message lives.
// stat1 and stat17 are filled although the JSON has no key for them: a renderer that picked them
// up would add entries to the compared list.
VideoSenderStatisticsInner* FullSender(MediaStatisticsInner* set, int channel) {
  VideoSenderStatisticsInner* s = set->add_videosender();
  s->set_channelid(channel);
  s->set_codecname("H264");
  s->set_losspercent(3);
  s->set_rttms(40);
  s->set_transmitbitrate(512);
  s->set_width(640);
  s->set_height(480);
  s->set_framerate(15);
  s->set_stat1(99);
  s->set_stat17(98);
  return s;
}

TEST(StatisticsJson, SenderKeysComeInTheirOrderWithTheirFields) {
  MediaStatisticsDataInner report;
  report.set_text1("ignored");
  FullSender(report.add_statistics(), 7);
  const std::string json = JsonOf(report);
  EXPECT_NE(std::string::npos, json.find('\t')) << "cJSON's formatted print";
  // The whole list is compared, so order and absence both count: text1, stat1 and stat17 must
  // leave no trace, and lossPercent and rttMs come last although they were set before the bit
  // rate.
  EXPECT_EQ((std::vector<std::string>{"VideoSenderStatistics", "VideoSenderStatistics[0].channelId=7",
                                      "VideoSenderStatistics[0].codecName=H264",
                                      "VideoSenderStatistics[0].transmitBitrate=512",
                                      "VideoSenderStatistics[0].width=640", "VideoSenderStatistics[0].height=480",
                                      "VideoSenderStatistics[0].frameRate=15",
                                      "VideoSenderStatistics[0].lossPercent=3", "VideoSenderStatistics[0].rttMs=40"}),
            Members(json));
}

TEST(StatisticsJson, ReceiverFieldsFiveToEightAreItsSizeRateAndBitRate) {
  MediaStatisticsDataInner report;
  VideoReceiverStatisticsInner* r = report.add_statistics()->add_videoreceiver();
  r->set_channelid(2);
  r->set_codecname("VP8");
  r->set_width(320);
  r->set_height(240);
  r->set_framerate(25);
  r->set_transmitbitrate(300);
  // Three more fields that are present in the message but must add nothing to the list below.
  r->set_stat9(1);
  r->set_stat16(2);
  r->set_stat26(3);
  EXPECT_EQ((std::vector<std::string>{"VideoReceiverStatistics", "VideoReceiverStatistics[0].channelId=2",
                                      "VideoReceiverStatistics[0].codecName=VP8",
                                      "VideoReceiverStatistics[0].transmitBitrate=300",
                                      "VideoReceiverStatistics[0].width=320", "VideoReceiverStatistics[0].height=240",
                                      "VideoReceiverStatistics[0].frameRate=25"}),
            Members(JsonOf(report)));
}

TEST(StatisticsJson, OnlyTheFirstSetAndOnlyPresentFieldsAreRendered) {
  MediaStatisticsDataInner report;
  MediaStatisticsInner* first = report.add_statistics();
  VideoSenderStatisticsInner* s = first->add_videosender();
  s->set_channelid(1);
  s->set_stat17(700);  // not the sender's bit rate, which is field 16
  s->set_losspercent(5);
  // Audio entries in the rendered set get no key, even with a field filled.
  first->add_audiosender()->set_stat1(4);
  first->add_audioreceiver()->set_stat8(1.5f);
  // A complete second set: if it were rendered or merged, channel 9 and its other fields would
  // appear beside the two expected values.
  FullSender(report.add_statistics(), 9);
  EXPECT_EQ((std::vector<std::string>{"VideoSenderStatistics", "VideoSenderStatistics[0].channelId=1",
                                      "VideoSenderStatistics[0].lossPercent=5"}),
            Members(JsonOf(report)));
}

TEST(StatisticsJson, ListsInOrderAndEmptyListsLeftOut) {
  MediaStatisticsDataInner report;
  MediaStatisticsInner* set = report.add_statistics();
  for (int channel : {4, 5, 6}) set->add_videosender()->set_channelid(channel);
  EXPECT_EQ((std::vector<std::string>{"VideoSenderStatistics", "VideoSenderStatistics[0].channelId=4",
                                      "VideoSenderStatistics[1].channelId=5", "VideoSenderStatistics[2].channelId=6"}),
            Members(JsonOf(report)));

  // A set that holds no video entry still gives a JSON object, only one without keys. That differs
  // from a report with no set at all, which gives the empty string below.
  MediaStatisticsDataInner none;
  none.add_statistics()->add_audiosender();
  EXPECT_TRUE(Members(JsonOf(none)).empty()) << "an object without either key";
  EXPECT_FALSE(JsonOf(none).empty());

  MediaStatisticsDataInner empty;
  empty.set_text1("no sets");
  // Members cannot be used here, since an empty string does not parse as JSON and its own check
  // would fail.
  EXPECT_EQ("", JsonOf(empty));
}

TEST(StatisticsReport, SignedAndWideFieldsKeepTheirValues) {
  MediaStatisticsDataInner report;
  VideoSenderStatisticsInner* s = report.add_statistics()->add_videosender();
  s->set_channelid(-1);
  // The shift needs a 64-bit operand: 1 << 40 does not fit an int. The value is beyond 32 bits, so
  // a narrower field would lose it.
  s->set_stat3(int64_t{1} << 40);
  VideoSenderStatisticsInner alone;
  alone.set_channelid(-1);
  // Protobuf extends a negative int32 to 64 bits before writing it as a varint. At 7 bits a byte,
  // 64 bits take ten bytes, and the tag makes eleven.
  EXPECT_EQ(11u, alone.SerializeAsString().size()) << "tag and ten bytes of a negative int32";
  const std::string frame = Framed(report);
  MediaStatisticsDataInner back;
  // ASSERT, because the lines below index entry 0 of lists that would be empty after a failed
  // decode.
  ASSERT_EQ(qx::kOk, qx::DecodeStatisticsReport(frame.data(), static_cast<int>(frame.size()), &back));
  EXPECT_EQ(-1, back.statistics(0).videosender(0).channelid());
  EXPECT_EQ(int64_t{1} << 40, back.statistics(0).videosender(0).stat3());
  EXPECT_NE(std::string::npos, qx::StatisticsReportJson(back).find("-1"));

  AudioReceiverStatisticsInner audio;
  audio.set_stat8(1.5f);
  // The tag is 8 * 8 + 5 = 0x45, field 8 as a 32-bit value, followed by 1.5f (0x3FC00000) with its
  // low byte first. The length is given because the bytes hold NULs.
  EXPECT_EQ(std::string("\x45\x00\x00\xc0\x3f", 5), audio.SerializeAsString());
}

TEST(StatisticsReport, UnreadableReportsAreRefused) {
  MediaStatisticsDataInner report;
  FullSender(report.add_statistics(), 1);
  const std::string good = Framed(report);
  const std::string body = report.SerializeAsString();
  // Each case breaks one rule of the frame. Without its prefix, the body's first byte, tag 0x12,
  // is taken for a length of 18, which does not match what follows. The malformed message has a
  // correct prefix of 3, but its field 2 announces five bytes and one is left.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"a prefix that never ends", "\x80\x80\x80"},
      {"cut short", good.substr(0, good.size() - 3)},
      {"bytes after the message", good + std::string("\x08\x01", 2)},
      {"no prefix", body},
      {"a malformed message", std::string("\x03\x12\x05\x0a", 4)},
  };
  for (const Case& c : cases) {
    MediaStatisticsDataInner out;
    EXPECT_EQ(qx::err::kCodingFailed,
              qx::DecodeStatisticsReport(c.bytes.data(), static_cast<int>(c.bytes.size()), &out))
        << c.what;
  }
  MediaStatisticsDataInner out;
  EXPECT_EQ(qx::err::kCodingFailed, qx::DecodeStatisticsReport(nullptr, 4, &out));
}

TEST(StatisticsReport, FieldsOutsideTheSchemaSurviveAndAreNotRendered) {
  // A sender entry with fields 5 and 6, which the schema leaves unused.
  const std::string sender = std::string("\x10\x02\x28\x07\x30\x08", 6);
  // Each wrapping adds a tag and a one-byte length, which is enough below 128: 6 bytes of sender
  // make a set of 8, a message of 10 and a frame of 11.
  const std::string set = std::string("\x0a", 1) + static_cast<char>(sender.size()) + sender;
  const std::string msg = std::string("\x12", 1) + static_cast<char>(set.size()) + set;
  const std::string frame = static_cast<char>(msg.size()) + msg;
  MediaStatisticsDataInner out;
  ASSERT_EQ(qx::kOk, qx::DecodeStatisticsReport(frame.data(), static_cast<int>(frame.size()), &out));
  // Protobuf keeps fields it does not know and writes them after the known ones. Here they already
  // stand after field 2, so the bytes come back identical.
  EXPECT_EQ(msg, out.SerializeAsString());
  EXPECT_EQ((std::vector<std::string>{"VideoSenderStatistics", "VideoSenderStatistics[0].channelId=2"}),
            Members(qx::StatisticsReportJson(out)));
}

}  // namespace
