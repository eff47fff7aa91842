// Behaviour of the fake libobs plug-in module, chosen per module slot through one environment
// variable read when the module loads:
//
//   KELVORA_FAKE_MODULES = [ slot-entry *( ";" slot-entry ) ]
//   slot-entry           = slot "=" item *( "," item )
//   item                 = "init_fails"
//                        | "crash"            (libobs's fatal-error path, bcrash, while loading)
//                        | "empty"
//                        | "encoder:" id ":" ( "uncreatable" | "refuses_start" )
//                        | "output:" id ":" ( "ignores_stop" | "ignores_graceful_stop" )
//
// `slot` is the module's file name without ".so" (libobs names a module after its file, so a copy
// or symlink at core/obs-nvenc/obs-nvenc.so is slot "obs-nvenc"). Spaces around tokens are
// ignored, and so are empty entries (a trailing ";" or ","). A slot without an entry behaves
// like "empty". "init_fails", "crash" and "empty" stand alone in their slot; ids hold none of ":,;=".
//
// Example:
//   obs-nvenc=encoder:obs_nvenc_h264_tex:uncreatable,encoder:h264_texture_amf:refuses_start;
//   obs-x264=encoder:obs_x264:refuses_start;obs-qsv11=output:mp4_output:ignores_stop
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora_fakes {

inline constexpr const char* kFakeModulesVariable = "KELVORA_FAKE_MODULES";

// The last error a "refuses_start" encoder leaves; libobs hands it on to the output whose start
// it spoiled (obs_output_get_last_error).
inline constexpr const char* kRefusedStartError = "fake encoder: no hardware";

// How a fake encoder type fails.
enum class FakeEncoderBehaviour {
  Uncreatable,   // listed, but obs_video_encoder_create() gives NULL
  RefusesStart,  // created, but its create() callback fails when an output starts
};

// How a fake output type handles stop requests.
enum class FakeOutputBehaviour {
  IgnoresStop,          // neither obs_output_stop nor obs_output_force_stop ends it
  IgnoresGracefulStop,  // obs_output_stop is ignored, obs_output_force_stop ends it
};

// One fake encoder type to register.
struct FakeEncoderEntry {
  std::string id;
  FakeEncoderBehaviour behaviour;
};

// One fake output type to register.
struct FakeOutputEntry {
  std::string id;
  FakeOutputBehaviour behaviour;
};

// What the module does in one slot.
struct FakeSlotConfig {
  bool initFails = false;
  bool crashes = false;
  std::vector<FakeEncoderEntry> encoders;
  std::vector<FakeOutputEntry> outputs;
};

// The whole variable, by slot name.
struct FakeModulesConfig {
  std::map<std::string, FakeSlotConfig, std::less<>> slots;

  // The slot's entry, or the "empty" behaviour when it has none.
  FakeSlotConfig slot(std::string_view name) const;
};

// Parses the variable's value; none with `error` set when it is malformed.
std::optional<FakeModulesConfig> parseFakeModules(std::string_view text, std::string* error);

// The slot a module file stands for: its base name without the ".so" extension.
std::string slotFromModuleFile(std::string_view fileName);

}  // namespace kelvora_fakes
