/*
 * Checks the encoder catalogue through its public functions: which registered ids are picked and
 * in what order, what the array of encoder objects holds, and which settings each encoder type
 * gets. The tests create libobs data records but never start libobs or create an encoder, so they
 * need no graphics hardware. Ids, labels and numbers are written out here, so a change to the
 * catalogue must be repeated in these expectations.
 */
#include "engine/encoders.h"

#include <gtest/gtest.h>
#include <obs.hpp>

namespace {

using Ids = std::vector<std::string>;

TEST(EncodersTest, KeepsKnownTypesInPreferenceOrder) {
  struct Case {
    Ids registered, expected;
  } cases[] = {
      {{"ffmpeg_aac", "obs_x264"}, {"obs_x264"}},
      {{"obs_x264", "obs_qsv11_v2", "h264_texture_amf", "obs_nvenc_h264_tex"},
       {"obs_nvenc_h264_tex", "h264_texture_amf", "obs_qsv11_v2", "obs_x264"}},
      {{"obs_x264", "ffmpeg_vaapi", "obs_qsv11_v2"}, {"obs_qsv11_v2", "ffmpeg_vaapi", "obs_x264"}},
      // libobs 32 registers "ffmpeg_nvenc" only as a deprecated alias of obs-nvenc's
      // non-texture encoder; the engine records with the native ids.
      {{"ffmpeg_nvenc", "obs_nvenc_h264_soft", "obs_x264"}, {"obs_x264"}},
      // Exact matches only: a prefix, a suffix or another case is a different encoder.
      {{"obs_x264_v2", "obs_x26", "OBS_X264", "ffmpeg_aac"}, {}},
      {{"obs_x264", "obs_x264"}, {"obs_x264"}},
  };
  // The result follows the catalogue's order, not the order of registration: x264 is registered
  // first in the second case and still comes out last.
  for (const Case& c : cases) EXPECT_EQ(pickKnownEncoders(c.registered), c.expected);
}

TEST(EncodersTest, ReadyArrayCarriesLabelsAndHardwareFlags) {
  OBSDataArrayAutoRelease array =
      buildEncoderArray({"obs_nvenc_h264_tex", "obs_x264", "unknown_enc"});
  // An ASSERT, because the loop below reads three items and would go on with missing ones after a
  // mere EXPECT.
  ASSERT_EQ(obs_data_array_count(array), 3u);
  struct Row {
    const char* id;
    const char* label;
    bool hardware;
  } rows[] = {{"obs_nvenc_h264_tex", "NVIDIA NVENC H.264", true},
              {"obs_x264", "x264 (CPU)", false},
              {"unknown_enc", "unknown_enc", false}};
  // The unknown third id is kept rather than dropped: its own id serves as the label and it counts
  // as software.
  for (size_t i = 0; i < 3; ++i) {
    // obs_data_array_item returns a new reference, which the wrapper releases on each pass.
    OBSDataAutoRelease item = obs_data_array_item(array, i);
    EXPECT_STREQ(obs_data_get_string(item, "id"), rows[i].id);
    EXPECT_STREQ(obs_data_get_string(item, "label"), rows[i].label);
    EXPECT_EQ(obs_data_get_bool(item, "hardware"), rows[i].hardware);
  }
}

TEST(EncodersTest, SettingsFollowTheEncoderTable) {
  OBSDataAutoRelease x264 = encoderSettingsFor("obs_x264");
  EXPECT_EQ(obs_data_get_int(x264, "keyint_sec"), 2);
  EXPECT_STREQ(obs_data_get_string(x264, "rate_control"), "CRF");
  EXPECT_EQ(obs_data_get_int(x264, "crf"), 23);
  EXPECT_STREQ(obs_data_get_string(x264, "preset"), "veryfast");

  OBSDataAutoRelease nvenc = encoderSettingsFor("obs_nvenc_h264_tex");
  EXPECT_STREQ(obs_data_get_string(nvenc, "rate_control"), "CQP");
  EXPECT_EQ(obs_data_get_int(nvenc, "cqp"), 23);
  EXPECT_STREQ(obs_data_get_string(nvenc, "preset"), "p5");

  OBSDataAutoRelease amf = encoderSettingsFor("h264_texture_amf");
  EXPECT_STREQ(obs_data_get_string(amf, "rate_control"), "CQP");
  EXPECT_EQ(obs_data_get_int(amf, "cqp"), 23);

  // Quick Sync is the one type tested here with a bitrate target and a ceiling instead of a
  // constant quality value.
  OBSDataAutoRelease qsv = encoderSettingsFor("obs_qsv11_v2");
  EXPECT_EQ(obs_data_get_int(qsv, "keyint_sec"), 2);
  EXPECT_STREQ(obs_data_get_string(qsv, "rate_control"), "VBR");
  EXPECT_EQ(obs_data_get_int(qsv, "bitrate"), 6000);
  EXPECT_EQ(obs_data_get_int(qsv, "max_bitrate"), 9000);
}

// The ASSERT guards the dereference on the next line. "obs_qsv11" is a prefix of a known id, so it
// would be found if the comparison stopped early.
TEST(EncodersTest, FindsOnlyWholeIds) {
  ASSERT_NE(findKnownEncoder("obs_qsv11_v2"), nullptr);
  EXPECT_STREQ(findKnownEncoder("obs_qsv11_v2")->label, "Intel Quick Sync H.264");
  EXPECT_EQ(findKnownEncoder("obs_qsv11"), nullptr);
  EXPECT_EQ(findKnownEncoder(""), nullptr);
}

}  // namespace
