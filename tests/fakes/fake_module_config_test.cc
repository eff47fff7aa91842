// The KELVORA_FAKE_MODULES grammar, without libobs.
#include <gtest/gtest.h>

#include "fake_module_config.h"

namespace kelvora_fakes {
namespace {

// A failed parse is reported here and yields an empty config, so the caller's own checks still run
// on something valid. EXPECT is needed since gtest's ASSERT macros return void and do not compile
// in a function with a result.
FakeModulesConfig parsed(const std::string& text) {
  std::string error;
  auto config = parseFakeModules(text, &error);
  EXPECT_TRUE(config.has_value()) << text << ": " << error;
  return config.value_or(FakeModulesConfig{});
}

TEST(FakeModuleConfig, ReadsEveryBehaviourPerSlot) {
  auto config = parsed(
      "obs-nvenc=encoder:obs_nvenc_h264_tex:uncreatable,encoder:h264_texture_amf:refuses_start;"
      "obs-outputs=init_fails;obs-x264=empty;linux-capture=crash;"
      "obs-qsv11=output:mp4_output:ignores_stop,output:other_output:ignores_graceful_stop");

  auto nvenc = config.slot("obs-nvenc");
  EXPECT_FALSE(nvenc.initFails);
  // ASSERT, because the lines below index the vector; with fewer entries they would read past its
  // end. The entries are expected in the order of the text.
  ASSERT_EQ(nvenc.encoders.size(), 2u);
  EXPECT_EQ(nvenc.encoders[0].id, "obs_nvenc_h264_tex");
  EXPECT_EQ(nvenc.encoders[0].behaviour, FakeEncoderBehaviour::Uncreatable);
  EXPECT_EQ(nvenc.encoders[1].id, "h264_texture_amf");
  EXPECT_EQ(nvenc.encoders[1].behaviour, FakeEncoderBehaviour::RefusesStart);
  EXPECT_TRUE(nvenc.outputs.empty());

  auto outputs = config.slot("obs-outputs");
  EXPECT_TRUE(outputs.initFails);
  EXPECT_TRUE(outputs.encoders.empty());

  EXPECT_TRUE(config.slot("linux-capture").crashes);
  // The crash of one slot must not show in another: these flags belong to the slot, not to the
  // whole value.
  EXPECT_FALSE(outputs.crashes);

  // An explicit "empty" sets no field, so the result equals that of a slot without an entry.
  auto x264 = config.slot("obs-x264");
  EXPECT_FALSE(x264.initFails);
  EXPECT_TRUE(x264.encoders.empty());
  EXPECT_TRUE(x264.outputs.empty());

  auto qsv = config.slot("obs-qsv11");
  ASSERT_EQ(qsv.outputs.size(), 2u);
  EXPECT_EQ(qsv.outputs[0].id, "mp4_output");
  EXPECT_EQ(qsv.outputs[0].behaviour, FakeOutputBehaviour::IgnoresStop);
  EXPECT_EQ(qsv.outputs[1].id, "other_output");
  EXPECT_EQ(qsv.outputs[1].behaviour, FakeOutputBehaviour::IgnoresGracefulStop);
}

// Two ways to have no entry: an empty value, and one that names another slot only, whose
// init_fails must not carry over.
TEST(FakeModuleConfig, SlotWithoutEntryLoadsEmpty) {
  for (const char* text : {"", "obs-nvenc=init_fails"}) {
    auto slot = parsed(text).slot("obs-x264");
    EXPECT_FALSE(slot.initFails) << text;
    EXPECT_TRUE(slot.encoders.empty()) << text;
    EXPECT_TRUE(slot.outputs.empty()) << text;
  }
}

TEST(FakeModuleConfig, ToleratesSpacesAndEmptyEntries) {
  // Cut at ';' this gives five pieces, three of them blank; the obs-nvenc entry cut at ',' gives
  // three items, the middle one blank. What remains is two encoders and one init_fails.
  auto config = parsed(" ; obs-nvenc = encoder:a:uncreatable , ,encoder:b:refuses_start ;;obs-x264=init_fails; ");
  EXPECT_EQ(config.slot("obs-nvenc").encoders.size(), 2u);
  EXPECT_TRUE(config.slot("obs-x264").initFails);
}

TEST(FakeModuleConfig, RejectsMalformedValues) {
  for (const char* text : {
           "obs-nvenc",                                  // no '='
           "obs-nvenc=",                                 // no behaviour
           "=empty",                                     // no slot
           "obs nvenc=empty",                            // space inside a slot name
           "a=empty;a=init_fails",                       // slot given twice
           "a=init_fails,encoder:x:uncreatable",         // init_fails not alone
           "a=empty,empty",                              // empty not alone
           "a=crash,encoder:x:uncreatable",              // crash not alone
           "a=init_fail",                                // misspelt keyword
           "a=encoder:x",                                // missing behaviour
           "a=encoder::uncreatable",                     // missing id
           "a=encoder:x:fast",                           // unknown encoder behaviour
           "a=encoder:x:uncreatable:more",               // extra field
           "a=output:x:ignores",                         // unknown output behaviour
           "a=output:x:uncreatable",                     // encoder behaviour on an output
           "a=source:x:uncreatable",                     // unknown kind
       }) {
    // New for each text, so that a message left by an earlier one cannot satisfy the check below.
    std::string error;
    EXPECT_FALSE(parseFakeModules(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// A full path, a bare file name and a name without the extension: directories and ".so" are cut
// only when present.
TEST(FakeModuleConfig, SlotIsTheModuleFileName) {
  EXPECT_EQ(slotFromModuleFile("/opt/k/core/obs-nvenc/obs-nvenc.so"), "obs-nvenc");
  EXPECT_EQ(slotFromModuleFile("obs-x264.so"), "obs-x264");
  EXPECT_EQ(slotFromModuleFile("linux-capture"), "linux-capture");
}

}  // namespace
}  // namespace kelvora_fakes
