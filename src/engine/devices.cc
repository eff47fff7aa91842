// The devices event: monitors, microphones and speakers, read afresh from the plug-ins.
#include <obs.hpp>

#include "engine/engine.h"
#include "platform/capture_types.h"
#include "proto/channel.h"
#include "proto/json.h"

namespace {

// The enabled items of one list property of a source type, as {"id", "name"} objects.
void listPropertyItems(const char* sourceType, const char* property, obs_data_array_t* array) {
  obs_properties_t* props = obs_get_source_properties(sourceType);
  if (!props) return;
  if (obs_property_t* list = obs_properties_get(props, property)) {
    size_t count = obs_property_list_item_count(list);
    for (size_t i = 0; i < count; ++i) {
      if (obs_property_list_item_disabled(list, i)) continue;
      OBSDataAutoRelease item = obs_data_create();
      const char* id = obs_property_list_item_string(list, i);
      const char* name = obs_property_list_item_name(list, i);
      proto::setText(item, "id", id ? id : "");
      proto::setText(item, "name", name ? name : "");
      obs_data_array_push_back(array, item);
    }
  }
  obs_properties_destroy(props);
}

}  // namespace

void Engine::cmdListDevices() {
  // Enumerated before the event is written, so no plug-in call runs under the output lock.
  OBSDataArrayAutoRelease monitors = obs_data_array_create();
  platform::listMonitors(monitors);
  OBSDataArrayAutoRelease mics = obs_data_array_create();
  listPropertyItems(platform::kMicCaptureType, platform::kAudioDeviceProperty, mics);
  OBSDataArrayAutoRelease speakers = obs_data_array_create();
  listPropertyItems(platform::kDesktopCaptureType, platform::kAudioDeviceProperty, speakers);

  proto::sendEvent("devices", [&](obs_data_t* e) {
    obs_data_set_array(e, "monitors", monitors);
    obs_data_set_array(e, "mics", mics);
    obs_data_set_array(e, "speakers", speakers);
  });
}
