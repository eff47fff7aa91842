// A fake of obs-qsv-test.exe, the program that obs-qsv11 runs from the engine's folder to learn
// which display adapters are Intel GPUs that encode. Under Wine the only adapter is named
// "NVIDIA GeForce GTX 470", so the real program never says yes; this one reports one Intel
// adapter that encodes H.264, so that the real obs-qsv11 registers its encoders. Intel's runtime,
// which the VPL dispatcher looks for in the graphics driver, is still missing, so every Quick Sync
// encoder fails to be created, as on a machine whose driver cannot encode after all.
#include <cstdio>

int main() {
  // The INI text the real program writes: one section per adapter, in the adapters' order.
  std::fputs("[0]\nis_intel=true\nis_dgpu=false\nsupports_av1=false\nsupports_hevc=false\n",
             stdout);
  return 0;
}
