// The audio devices changing under a recording of the Windows engine under the test Wine: the
// scenarios of e2e/sound_gaps.h that Wine can make, a new Windows default speaker and
// microphone, and the Windows engine that records them (devices named by their WASAPI ids, paths as
// Windows names them).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/sound_gaps.h"

namespace wine {

// The scenarios of the Windows engine: the Linux engine's, as far as Wine can make them, and
// the Windows defaults changed.
const std::vector<e2e::sound_gaps::Scenario>& windowsScenarios();

// The bounds of e2e::sound_gaps::kBounds for the Windows engine under Wine. There, as the recording
// starts, the audio now and then reaches the meters only after a pause longer than the levels' 600
// ms (the file loses nothing of it), so a report in the first second may say that a device delivers
// nothing.
inline constexpr e2e::sound_gaps::Bounds kWineBounds = {.firstSound = 250,
                                                        .touchedLoss = 400,
                                                        .untouchedLoss = 100,
                                                        .wrong = 100,
                                                        .heard = 1000,
                                                        .quietStart = 1000};

// The log line (ECMAScript, whole line) that win-wasapi writes for each capture stream it opens.
inline constexpr const char* kWasapiStreamLine =
    R"(.*\[info\] WASAPI: Device '.*' \[\d+ Hz\] initialized \(source: kelvora: .*\))";

// Whether the scenario changes what the Wine prefix holds for every user (the default devices
// in the registry): it then needs a prefix of its own.
bool changesThePrefix(const e2e::sound_gaps::Scenario& scenario);

// The Windows engine installed at `installRoot`, run under the test Wine in `prefix` as `user`,
// with its temporary files in `tempDir`.
e2e::sound_gaps::EngineUnderTest wineEngine(const std::filesystem::path& installRoot,
                                            const std::filesystem::path& prefix,
                                            const std::string& user,
                                            const std::filesystem::path& tempDir);

}  // namespace wine
