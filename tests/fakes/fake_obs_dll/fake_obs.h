// A fake of libobs's obs.dll, so the real kelvora-engine.exe can start under Wine, where no
// Windows libobs, Direct3D or plug-in module can run. It implements the functions the engine
// imports, with just enough behaviour for the process layer: records, logging, start-up and
// shutdown, modules found on disk, capture sources that exist but capture nothing, and no
// encoders (so a recording start ends at the AAC encoder).
//
// Set by the test through the environment:
//   KELVORA_FAKE_OBS_STARTUP=fail   obs_startup refuses to start.
#pragma once

#include <obs.h>
#include <util/base.h>
#include <util/platform.h>

#include <nlohmann/json.hpp>

#define FAKE_API extern "C" __declspec(dllexport)

using Json = nlohmann::json;

obs_data_t* fakeDataCopy(obs_data_t* data);
