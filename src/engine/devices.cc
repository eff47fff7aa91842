// The devices event: monitors, microphones and speakers, read afresh from the plug-ins.
#include <obs.hpp>

#include "engine/engine.h"
#include "platform/capture_types.h"
#include "proto/channel.h"
#include "proto/json.h"

namespace {

// The enabled items of one list property of a source type, as {"id", "name"} objects; numeric
// items are reported as decimal text. A type whose properties need an instance is asked through
// a private one, which lives until the properties are gone.
void listPropertyItems(const char* sourceType, const char* property, bool needsInstance,
                       obs_data_array_t* array) {
  OBSSourceAutoRelease probe;
  obs_properties_t* props = nullptr;
  if (needsInstance) {
    probe = obs_source_create_private(sourceType, "kelvora: device list", nullptr);
    if (probe) props = obs_source_properties(probe);
  } else {
    props = obs_get_source_properties(sourceType);
  }
  if (!props) return;
  if (obs_property_t* list = obs_properties_get(props, property)) {
    const bool numeric = obs_property_list_format(list) == OBS_COMBO_FORMAT_INT;
    size_t count = obs_property_list_item_count(list);
    for (size_t i = 0; i < count; ++i) {
      if (obs_property_list_item_disabled(list, i)) continue;
      const char* id = numeric ? nullptr : obs_property_list_item_string(list, i);
      const char* name = obs_property_list_item_name(list, i);
      OBSDataAutoRelease item = obs_data_create();
      proto::setText(item, "id",
                     numeric ? std::to_string(obs_property_list_item_int(list, i)) : (id ? id : ""));
      proto::setText(item, "name", name ? name : "");
      obs_data_array_push_back(array, item);
    }
  }
  obs_properties_destroy(props);
}

void addDialogMonitor(bool chosenBefore, obs_data_array_t* array) {
  OBSDataAutoRelease item = obs_data_create();
  obs_data_set_string(item, "id", platform::kDialogMonitorId);
  obs_data_set_string(item, "name", chosenBefore
                                        ? "The screen chosen before in the system's screen "
                                          "sharing dialog"
                                        : "The screen you choose in the system's screen "
                                          "sharing dialog");
  obs_data_array_push_back(array, item);
}

}  // namespace

void Engine::cmdListDevices() {
  // Enumerated before the event is written, so no plug-in call runs under the output lock.
  OBSDataArrayAutoRelease monitors = obs_data_array_create();
  if (screenCapture && screenCapture->monitorProperty) {
    listPropertyItems(screenCapture->type, screenCapture->monitorProperty,
                      screenCapture->propertiesNeedInstance, monitors);
  } else if (screenCapture) {
    // The system's dialog offers the monitors, so there is one choice: whatever the user picks
    // there, or picked before when the capture has a token for it.
    addDialogMonitor(screenToken && screenToken->exists(), monitors);
  }
  OBSDataArrayAutoRelease mics = obs_data_array_create();
  listPropertyItems(platform::kMicCaptureType, platform::kAudioDeviceProperty, false, mics);
  OBSDataArrayAutoRelease speakers = obs_data_array_create();
  listPropertyItems(platform::kDesktopCaptureType, platform::kAudioDeviceProperty, false,
                    speakers);

  proto::sendEvent("devices", [&](obs_data_t* e) {
    obs_data_set_array(e, "monitors", monitors);
    obs_data_set_array(e, "mics", mics);
    obs_data_set_array(e, "speakers", speakers);
  });
}
