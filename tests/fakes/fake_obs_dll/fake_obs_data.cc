// The fake libobs's key/value record: JSON-backed, keys written in alphabetical order as the
// real writer does.
#include "fake_obs.h"

#include <atomic>
#include <string>

// Records and arrays are reference-counted handles around JSON values. Creating one gives the
// caller a single reference, and the matching release deletes it when the count reaches zero.
// Setters ignore a null record or name, while getters look the key up through member() and fall
// back to an empty string, 0 or false. Putting a record into an array, or an array into a record,
// copies its JSON, so later changes to the source don't show and each handle still needs its own
// release.
struct obs_data {
  std::atomic<long> refs{1};
  Json value = Json::object();
  std::string json;  // text of the last obs_data_get_json, owned by the record
};

struct obs_data_array {
  std::atomic<long> refs{1};
  Json items = Json::array();
};

namespace {

// Looks up without inserting, as operator[] would; the pointer leads into the record itself.
const Json* member(obs_data_t* data, const char* name) {
  if (!data || !name) return nullptr;
  auto it = data->value.find(name);
  return it == data->value.end() ? nullptr : &*it;
}

}  // namespace

FAKE_API obs_data_t* obs_data_create(void) { return new obs_data(); }

FAKE_API obs_data_t* obs_data_create_from_json(const char* json_string) {
  if (!json_string) return nullptr;
  // With exceptions off, malformed text gives a discarded value; valid JSON that is no object,
  // such as [1], is refused too.
  Json parsed = Json::parse(json_string, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  obs_data_t* data = new obs_data();
  data->value = std::move(parsed);
  return data;
}

FAKE_API void obs_data_release(obs_data_t* data) {
  if (data && --data->refs == 0) delete data;
}

FAKE_API const char* obs_data_get_json(obs_data_t* data) {
  if (!data) return nullptr;
  // Invalid UTF-8 is replaced, since the default handler would throw. The returned text lasts
  // until the next call on this record or its release.
  data->json = data->value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return data->json.c_str();
}

FAKE_API void obs_data_erase(obs_data_t* data, const char* name) {
  if (data && name) data->value.erase(name);
}

FAKE_API void obs_data_set_string(obs_data_t* data, const char* name, const char* val) {
  if (data && name) data->value[name] = val ? val : "";
}

FAKE_API void obs_data_set_int(obs_data_t* data, const char* name, long long val) {
  if (data && name) data->value[name] = val;
}

FAKE_API void obs_data_set_double(obs_data_t* data, const char* name, double val) {
  if (data && name) data->value[name] = val;
}

FAKE_API void obs_data_set_bool(obs_data_t* data, const char* name, bool val) {
  if (data && name) data->value[name] = val;
}

FAKE_API void obs_data_set_array(obs_data_t* data, const char* name, obs_data_array_t* array) {
  if (data && name) data->value[name] = array ? array->items : Json::array();
}

FAKE_API const char* obs_data_get_string(obs_data_t* data, const char* name) {
  const Json* value = member(data, name);
  if (!value || !value->is_string()) return "";
  // A reference, not a copy: the pointer must outlive this call.
  return value->get_ref<const std::string&>().c_str();
}

FAKE_API long long obs_data_get_int(obs_data_t* data, const char* name) {
  const Json* value = member(data, name);
  // Fractions are truncated, so 2.9 reads as 2.
  return value && value->is_number() ? value->get<long long>() : 0;
}

FAKE_API bool obs_data_get_bool(obs_data_t* data, const char* name) {
  const Json* value = member(data, name);
  return value && value->is_boolean() ? value->get<bool>() : false;
}

FAKE_API obs_data_array_t* obs_data_array_create(void) { return new obs_data_array(); }

FAKE_API size_t obs_data_array_push_back(obs_data_array_t* array, obs_data_t* obj) {
  if (!array || !obj) return 0;
  array->items.push_back(obj->value);
  return array->items.size() - 1;
}

FAKE_API void obs_data_array_release(obs_data_array_t* array) {
  if (array && --array->refs == 0) delete array;
}

// A copy of the record (the engine reads settings only).
obs_data_t* fakeDataCopy(obs_data_t* data) {
  // A null source still yields an empty record, which the caller must release.
  obs_data_t* copy = new obs_data();
  if (data) copy->value = data->value;
  return copy;
}
