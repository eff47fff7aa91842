/*
 * Synthesizes the beep and finds its onsets again by shifting 4 kHz down to zero and tracking the
 * magnitude over a sliding window. Both feed methods pass single samples to push, which waits for
 * a trigger, collects the envelope around it, has finish compute the onset, then waits for quiet
 * before arming again. The state carries over between calls, so a stream may be fed in pieces of
 * any size, but one detector serves one stream.
 */
#include "beep.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace clapper {

double Beep::sample(int64_t frame) {
  if (frame < 0 || frame >= kFrames) return 0;
  double gain = 1;
  if (frame < kRampFrames)
    gain = 0.5 - 0.5 * std::cos(std::numbers::pi * frame / kRampFrames);
  else if (frame >= kFrames - kRampFrames * 5)  // a softer end, so it does not click
    gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (kFrames - frame) / (kRampFrames * 5));
  return kAmplitude * gain * std::sin(2 * std::numbers::pi * kHz * frame / kRate);
}

// The oscillator turns 30 degrees a frame (360 * 4000 / 48000), so the 96-frame window spans eight
// whole cycles and a steady beep gives an envelope without ripple.
BeepDetector::BeepDetector()
    : window_(kWindow), step_(std::polar(1.0, -2 * std::numbers::pi * Beep::kHz / Beep::kRate)) {}

void BeepDetector::feed(const int16_t* samples, size_t frames, int channels) {
  for (size_t f = 0; f < frames; ++f) {
    int sum = 0;
    for (int c = 0; c < channels; ++c) sum += samples[f * channels + c];
    push(static_cast<float>(sum) / (32768.0f * channels));
  }
}

void BeepDetector::feedMono(const float* samples, size_t frames) {
  for (size_t f = 0; f < frames; ++f) push(samples[f]);
}

void BeepDetector::push(float x) {
  // A moving sum of x·e^(-iωn): its magnitude is half the 4 kHz amplitude times the window.
  std::complex<double> product = static_cast<double>(x) * oscillator_;
  oscillator_ *= step_;
  if ((fed_ & 1023) == 0) oscillator_ /= std::abs(oscillator_);  // keep rounding from drifting
  std::complex<double>& slot = window_[static_cast<size_t>(fed_ % kWindow)];
  // The slot still holds the product from kWindow frames ago (zero at first), so swapping it keeps
  // the sum current without rescanning the window.
  sum_ += product - slot;
  slot = product;
  const int64_t frame = fed_++;
  const auto envelope = static_cast<float>(2.0 * std::abs(sum_) / kWindow);

  switch (state_) {
    case State::Idle:
      if (envelope >= kTrigger && frame - lastOnset_ >= kMinGap && frame >= kWindow) {
        collected_.assign(history_.begin(), history_.end());
        collectedStart_ = frame - static_cast<int64_t>(history_.size());
        state_ = State::Collecting;
      }
      break;
    case State::Collecting:
      break;
    case State::Quiet:
      // Collecting ends about 60 ms after the trigger while the 100 ms beep still sounds;
      // demanding 20 ms in a row below half the trigger keeps its tail from counting as a second
      // beep.
      quietRun_ = envelope < kTrigger / 2 ? quietRun_ + 1 : 0;
      if (quietRun_ >= kQuietFrames) state_ = State::Idle;
      break;
  }
  // Kept outside the switch so that the frame that triggers is collected too, right after the
  // history copied above.
  if (state_ == State::Collecting) {
    collected_.push_back(envelope);
    if (static_cast<int>(collected_.size()) >= kHistory + kCollect) finish();
  }
  // Appended last: earlier, the triggering frame would land in collected_ twice.
  history_.push_back(envelope);
  if (static_cast<int>(history_.size()) > kHistory) history_.pop_front();
}

void BeepDetector::finish() {
  const float peak = *std::max_element(collected_.begin(), collected_.end());
  const float half = peak / 2;
  size_t i = 0;
  while (i < collected_.size() && collected_[i] < half) ++i;
  double crossing = static_cast<double>(i);
  // Interpolates between frames: with half 0.2, below 0.15, above 0.25 and i = 10, the crossing is
  // 9.5.
  if (i > 0 && i < collected_.size()) {
    const float below = collected_[i - 1], above = collected_[i];
    crossing = (i - 1) + (half - below) / std::max(above - below, 1e-9f);
  }
  // The envelope at n averages frames n-kWindow+1..n, and the ramp reaches half its energy
  // halfway through: both delays are taken off.
  const double onset = static_cast<double>(collectedStart_) + crossing - (kWindow - 1) / 2.0 -
                       Beep::kRampFrames / 2.0;
  found_.push_back(BeepOnset{onset, peak});
  lastOnset_ = static_cast<int64_t>(onset);
  quietRun_ = 0;
  state_ = State::Quiet;
  collected_.clear();
}

std::vector<BeepOnset> BeepDetector::take() {
  std::vector<BeepOnset> out;
  out.swap(found_);
  return out;
}

}  // namespace clapper
