#include "platform/capture_types.h"

#include <obs.hpp>

#include <charconv>
#include <cinttypes>

#include "proto/json.h"

namespace platform {

const char* const kScreenCaptureType = "xshm_input";
const char* const kMicCaptureType = "pulse_input_capture";
const char* const kDesktopCaptureType = "pulse_output_capture";
const char* const kAudioDeviceProperty = "device_id";

namespace {

const char* const kScreenProperty = "screen";

// No X screen has this number, so a monitor id that is not a screen number captures nothing
// instead of silently capturing screen 0.
constexpr long long kNoScreen = 1 << 20;

}  // namespace

void setScreenSettings(obs_data_t* settings, const std::string& monitorId) {
  long long screen = 0;  // an empty id means the first screen
  if (!monitorId.empty()) {
    const char* end = monitorId.data() + monitorId.size();
    auto [ptr, ec] = std::from_chars(monitorId.data(), end, screen);
    if (ec != std::errc() || ptr != end || screen < 0 || screen >= kNoScreen) screen = kNoScreen;
  }
  obs_data_set_int(settings, kScreenProperty, screen);
  obs_data_set_bool(settings, "show_cursor", true);
}

std::string monitorIdOf(obs_data_t* settings) {
  return std::to_string(obs_data_get_int(settings, kScreenProperty));
}

void listMonitors(obs_data_array_t* array) {
  // The screen capture's property list crashes without an instance, so ask a private one.
  OBSSourceAutoRelease probe =
      obs_source_create_private(kScreenCaptureType, "kelvora: screen list", nullptr);
  if (!probe) return;
  obs_properties_t* props = obs_source_properties(probe);
  if (!props) return;
  if (obs_property_t* list = obs_properties_get(props, kScreenProperty)) {
    size_t count = obs_property_list_item_count(list);
    for (size_t i = 0; i < count; ++i) {
      if (obs_property_list_item_disabled(list, i)) continue;
      OBSDataAutoRelease item = obs_data_create();
      proto::setText(item, "id", std::to_string(obs_property_list_item_int(list, i)));
      proto::setText(item, "name", obs_property_list_item_name(list, i));
      obs_data_array_push_back(array, item);
    }
  }
  obs_properties_destroy(props);
}

}  // namespace platform
