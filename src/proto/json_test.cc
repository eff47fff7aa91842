/*
 * Runs hostile and ordinary text through the JSON helpers and libobs's own reader and writer. A
 * capturing log handler shows what would have been logged, and a round trip shows what a written
 * field still holds.
 */
#include "proto/json.h"

#include <gtest/gtest.h>
#include <obs.hpp>
#include <util/base.h>

#include <string>
#include <vector>

#include "util/logging.h"

namespace {

std::vector<std::string> logged;

// Stands in for the engine's log handler, honouring mutes the same way.
void captureLog(int, const char* format, va_list args, void*) {
  // Without this check the muted rejections would be captured too, and the count in the first test
  // would be wrong.
  if (LogMute::active()) return;
  char text[8192];
  vsnprintf(text, sizeof text, format, args);
  logged.push_back(text);
}

TEST(JsonTest, RejectedInputNeverReachesTheLog) {
  base_set_log_handler(captureLog, nullptr);
  logged.clear();
  const std::string secret = "tok_SECRET_4711";
  for (const std::string& text :
       {std::string("{\"cmd\":\"start\",\"session\":\"") + secret,  // cut off mid-string
        "start " + secret, std::string("{\"cmd\":\"ping\"}\0{\"x\":1}", 23), std::string("[") + secret,
        std::string(300000, '[')}) {
    OBSDataAutoRelease record = proto::parseRecord(text);
    // Prints 40 characters at most, as one of the inputs is 300000 long.
    EXPECT_EQ(record, nullptr) << text.substr(0, 40);
  }
  // Parsed without the mute on purpose: it proves that the handler is installed and that libobs
  // does report rejections. Exactly one captured line then means that the guarded inputs logged
  // nothing.
  OBSDataAutoRelease unmuted = obs_data_create_from_json("{\"cut");
  base_set_log_handler(nullptr, nullptr);
  ASSERT_EQ(logged.size(), 1u) << "the capture itself must see an unguarded rejection";
  EXPECT_EQ(logged[0].find("tok_SECRET"), std::string::npos) << logged[0];
}

TEST(JsonTest, ParsesObjectsAndLeavesOtherShapesToTheReader) {
  OBSDataAutoRelease ping = proto::parseRecord("{\"cmd\":\"ping\"}");
  ASSERT_NE(ping, nullptr);
  EXPECT_STREQ(obs_data_get_string(ping, "cmd"), "ping");
  OBSDataAutoRelease big = proto::parseRecord("{\"cmd\":\"x\",\"pad\":\"" +
                                              std::string(10 * 1024 * 1024, 'a') + "\"}");
  EXPECT_NE(big, nullptr);
  // A bare number is valid JSON but not an object, so it gives no record.
  OBSDataAutoRelease number = proto::parseRecord("42");
  EXPECT_EQ(number, nullptr);
}

TEST(JsonTest, WritableTextSurvivesTheWriter) {
  // The NUL case passes its length, 3 + 1 + 4 = 8, or the string would end at the NUL. Its
  // expected text is split in two because the b of "byte" would otherwise be read as part of the
  // hex escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {std::string("nul\0byte", 8), "nul\xEF\xBF\xBD" "byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proto::writableText(c.in), c.out);
    OBSDataAutoRelease record = obs_data_create();
    proto::setText(record, "message", c.in);
    // Writes the record out and parses it again, so a field that the writer drops or cuts short
    // shows up as a difference.
    OBSDataAutoRelease back = obs_data_create_from_json(obs_data_get_json(record));
    EXPECT_STREQ(obs_data_get_string(back, "message"), c.out.c_str()) << "field lost on output";
  }
}

}  // namespace
