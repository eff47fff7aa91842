// Registers the fake encoder and output types with libobs; call only inside obs_module_load.
#pragma once

#include "fake_module_config.h"

namespace kelvora_fakes {

void registerFakeEncoder(const FakeEncoderEntry& entry);
void registerFakeOutput(const FakeOutputEntry& entry);

}  // namespace kelvora_fakes
