/*
 * Turns the variable's text into settings per slot by cutting it at ';' into entries, at the first
 * '=' into name and items, at ',' into items and at ':' into fields. The first error ends the
 * parse: it comes back up as false with a message, and parseFakeModules() drops what it had
 * gathered. Looking a slot up afterwards needs its name, which slotFromModuleFile() takes from the
 * module's path.
 */
#include "fake_module_config.h"

namespace kelvora_fakes {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Keeps empty parts, so "a,,b" gives three and an empty text gives one; callers decide what an
// empty part means. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(separator);
    // Without a further separator `at` is npos and substr takes the rest, so the last part is
    // stored before the return.
    parts.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool validName(std::string_view s) {
  return !s.empty() && s.find_first_of(":,;= \t") == std::string_view::npos;
}

// Returns false so that callers can report and leave in one statement.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool parseItem(std::string_view item, FakeSlotConfig& slot, bool& sawEmpty, std::string* error) {
  if (item == "init_fails") {
    slot.initFails = true;
    return true;
  }
  if (item == "crash") {
    slot.crashes = true;
    return true;
  }
  if (item == "empty") {
    // Leaves no trace in `slot`, hence the flag: parseSlot() must still see that the keyword was
    // there.
    sawEmpty = true;
    return true;
  }
  auto fields = split(item, ':');
  if (fields.size() != 3 || !validName(fields[1]))
    return fail(error, "malformed item '" + std::string(item) + "'");
  std::string id(fields[1]);
  if (fields[0] == "encoder") {
    if (fields[2] == "uncreatable")
      slot.encoders.push_back({id, FakeEncoderBehaviour::Uncreatable});
    else if (fields[2] == "refuses_start")
      slot.encoders.push_back({id, FakeEncoderBehaviour::RefusesStart});
    else
      return fail(error, "unknown encoder behaviour '" + std::string(fields[2]) + "'");
    return true;
  }
  if (fields[0] == "output") {
    if (fields[2] == "ignores_stop")
      slot.outputs.push_back({id, FakeOutputBehaviour::IgnoresStop});
    else if (fields[2] == "ignores_graceful_stop")
      slot.outputs.push_back({id, FakeOutputBehaviour::IgnoresGracefulStop});
    else
      return fail(error, "unknown output behaviour '" + std::string(fields[2]) + "'");
    return true;
  }
  return fail(error, "unknown item kind '" + std::string(fields[0]) + "'");
}

bool parseSlot(std::string_view entry, FakeModulesConfig& config, std::string* error) {
  // Only the first '=' separates; in "a=b=empty" the item is "b=empty", which parseItem() refuses
  // as malformed.
  auto eq = entry.find('=');
  if (eq == std::string_view::npos) return fail(error, "entry without '=': '" + std::string(entry) + "'");
  auto name = trim(entry.substr(0, eq));
  if (!validName(name)) return fail(error, "bad slot name in '" + std::string(entry) + "'");
  if (config.slots.contains(name)) return fail(error, "slot '" + std::string(name) + "' given twice");

  FakeSlotConfig slot;
  bool sawEmpty = false;
  size_t items = 0;
  for (auto item : split(entry.substr(eq + 1), ',')) {
    // Skipped before it is counted: "a=empty," holds one item, "a=," none.
    if (item.empty()) continue;
    ++items;
    if (!parseItem(item, slot, sawEmpty, error)) {
      if (error) *error = "slot '" + std::string(name) + "': " + *error;
      return false;
    }
  }
  // A lone keyword keeps a typo from reading as a different behaviour.
  if (items == 0) return fail(error, "slot '" + std::string(name) + "' has no behaviour");
  // Counting items, not kinds, also refuses "a=empty,empty".
  if ((slot.initFails || slot.crashes || sawEmpty) && items != 1)
    return fail(error, "slot '" + std::string(name) + "': init_fails/crash/empty must stand alone");

  config.slots.emplace(std::string(name), std::move(slot));
  return true;
}

}  // namespace

FakeSlotConfig FakeModulesConfig::slot(std::string_view name) const {
  auto it = slots.find(name);
  return it == slots.end() ? FakeSlotConfig{} : it->second;
}

std::optional<FakeModulesConfig> parseFakeModules(std::string_view text, std::string* error) {
  FakeModulesConfig config;
  for (auto entry : split(text, ';')) {
    if (entry.empty()) continue;
    if (!parseSlot(entry, config, error)) return std::nullopt;
  }
  return config;
}

std::string slotFromModuleFile(std::string_view fileName) {
  auto slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  if (fileName.ends_with(".so")) fileName.remove_suffix(3);
  return std::string(fileName);
}

}  // namespace kelvora_fakes
