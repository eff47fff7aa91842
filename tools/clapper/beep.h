// The clapper's beep and the detector that finds its onsets in a stream of samples, used alike
// on what a sound device delivers and on a recording's decoded track, so both see the same
// instant of each beep.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace clapper {

struct Beep {
  static constexpr int kRate = 48000;
  // Far from the test tones (440 Hz, 1 kHz), and on a null of the detector's 2 ms window for
  // 1 kHz.
  static constexpr double kHz = 4000;
  static constexpr double kAmplitude = 0.4;
  static constexpr int kRampFrames = 48;  // 1 ms raised-cosine rise: a sharp but clean onset
  static constexpr int kFrames = kRate / 10;

  // Sample `frame` of the beep (0 outside it), -1..1.
  static double sample(int64_t frame);
};

// One beep found in a stream.
struct BeepOnset {
  double frame = 0;  // where the beep starts, in frames since the first sample fed
  double level = 0;  // its amplitude, 0..1 of full scale
};

// Streams mono samples through a 4 kHz demodulator with a 2 ms window; an onset is where the
// envelope first reaches half of the beep's peak, moved back by the window's and the ramp's
// delay.
class BeepDetector {
 public:
  BeepDetector();

  // Interleaved s16 samples; the channels are averaged.
  void feed(const int16_t* samples, size_t frames, int channels);
  void feedMono(const float* samples, size_t frames);
  // Onsets found since the last call.
  std::vector<BeepOnset> take();
  // Frames fed so far.
  int64_t frames() const { return fed_; }

 private:
  void push(float x);
  void finish();

  static constexpr int kWindow = 96;
  static constexpr double kTrigger = 0.05;
  static constexpr int kHistory = Beep::kRate / 50;   // 20 ms kept before a trigger
  static constexpr int kCollect = Beep::kRate * 6 / 100;  // 60 ms looked at after it
  static constexpr int kQuietFrames = Beep::kRate / 50;
  static constexpr int kMinGap = Beep::kRate / 5;

  std::vector<std::complex<double>> window_;
  std::complex<double> sum_{};
  std::complex<double> step_;
  std::complex<double> oscillator_{1, 0};
  int64_t fed_ = 0;
  std::deque<float> history_;  // envelope of the last kHistory frames
  enum class State { Idle, Collecting, Quiet } state_ = State::Idle;
  std::vector<float> collected_;
  int64_t collectedStart_ = 0;
  int64_t lastOnset_ = -kMinGap;
  int quietRun_ = 0;
  std::vector<BeepOnset> found_;
};

}  // namespace clapper
