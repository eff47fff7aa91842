#include "proto/channel.h"

#include <gtest/gtest.h>
#include <obs.hpp>
#include <util/base.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "proto/command_queue.h"

namespace {

void dropLogLine(int, const char*, va_list, void*) {}

// The reader thread and the main thread at work together as in the engine: the reader queues
// records and answers bad lines itself while the main thread pops records and answers each one,
// both writing to the same event stream.
TEST(ChannelTest, ReaderAndMainThreadShareTheChannelLineByLine) {
  base_set_log_handler(dropLogLine, nullptr);
  // The parent's lines are all written before the reader starts, so the two threads under test
  // are the only ones at work.
  constexpr int kLines = 400;
  FILE* in = tmpfile();
  FILE* out = tmpfile();
  ASSERT_TRUE(in && out);
  for (int i = 0; i < kLines; ++i) {
    std::string line = i % 2 ? "{\"cmd\":\"ping\",\"n\":" + std::to_string(i) + "}\n"
                             : "not json " + std::to_string(i) + "\r\n";
    ASSERT_EQ(fwrite(line.data(), 1, line.size(), in), line.size());
  }
  rewind(in);
  proto::setStreams(in, out);
  std::thread reader(proto::readCommands);

  int answered = 0;
  for (;;) {
    OBSDataAutoRelease record = CommandQueue::instance().pop(60000);
    ASSERT_NE(record, nullptr) << "the reader stopped queueing";
    if (std::string(obs_data_get_string(record, "reason")) == "stdin_closed") break;
    const long long n = obs_data_get_int(record, "n");
    proto::sendEvent("pong", [&](obs_data_t* e) { obs_data_set_int(e, "n", n); });
    ++answered;
  }
  reader.join();
  proto::setStreams(stdin, stdout);
  fclose(in);
  base_set_log_handler(nullptr, nullptr);

  rewind(out);
  int pongs = 0, errors = 0;
  for (std::string line; platform::readLine(out, line);) {
    OBSDataAutoRelease event = obs_data_create_from_json(line.c_str());
    ASSERT_NE(event, nullptr) << "not one whole event: " << line;
    const std::string name = obs_data_get_string(event, "event");
    if (name == "pong") {
      EXPECT_EQ(obs_data_get_int(event, "n") % 2, 1) << line;
      ++pongs;
    } else {
      EXPECT_EQ(name, "error") << line;
      EXPECT_EQ(std::string(obs_data_get_string(event, "message")).rfind("cannot parse command: not json ", 0), 0u)
          << line;
      ++errors;
    }
  }
  fclose(out);
  EXPECT_EQ(answered, kLines / 2);
  EXPECT_EQ(pongs, kLines / 2);
  EXPECT_EQ(errors, kLines / 2);
}

}  // namespace
