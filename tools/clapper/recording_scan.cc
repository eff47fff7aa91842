#include "recording_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "beep.h"
#include "child_output.h"
#include "clap_layout.h"

namespace clapper {

namespace {

// The time base of one decoded stream as its showinfo filter sees it. ffmpeg prints pts_time
// with six significant digits (5.1, Debian 12's), which past 100 s is a millisecond and past
// 1000 s ten: enough to move every flash of a long recording by milliseconds at once. The exact
// time is the integer pts in the filter's time base, which showinfo states once ("config in
// time_base: 1/30") and which for audio is one over the rate each ashowinfo line gives.
struct TimeBase {
  int64_t num = 0, den = 0;
};

// Notes a "config in time_base: N/D" line; true when it was one.
bool timeBaseLine(const std::string& line, TimeBase* base) {
  auto at = line.find("config in time_base:");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  const int64_t num = std::strtoll(line.c_str() + at + 20, &end, 10);
  if (*end != '/') return false;
  const int64_t den = std::strtoll(end + 1, nullptr, 10);
  if (num > 0 && den > 0) *base = TimeBase{num, den};
  return true;
}

// The presentation time of one showinfo/ashowinfo frame line, with its "nb_samples:" when
// present; from pts_time only when the line or `base` does not give the exact one.
bool frameLine(const std::string& line, const TimeBase& base, double* seconds, long* samples) {
  if (line.find("showinfo") == std::string::npos || line.find(" n:") == std::string::npos)
    return false;
  auto at = line.find("pts_time:");
  if (at == std::string::npos) return false;
  *seconds = std::strtod(line.c_str() + at + 9, nullptr);
  TimeBase exact = base;
  if (auto r = line.find(" rate:"); r != std::string::npos)
    exact = TimeBase{1, std::strtoll(line.c_str() + r + 6, nullptr, 10)};
  if (auto p = line.find(" pts:"); p != std::string::npos && exact.num > 0 && exact.den > 0) {
    char* end = nullptr;
    const long long pts = std::strtoll(line.c_str() + p + 5, &end, 10);
    if (end != line.c_str() + p + 5)
      *seconds = static_cast<double>(pts) * static_cast<double>(exact.num) /
                 static_cast<double>(exact.den);
  }
  if (samples) {
    auto s = line.find("nb_samples:");
    *samples = s == std::string::npos ? 0 : std::strtol(line.c_str() + s + 11, nullptr, 10);
  }
  return true;
}

std::string lastLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
    out += lines[i] + "\n";
  return out;
}

bool scanVideo(const std::string& file, int x, int y, RecordingClaps& result, std::string* error) {
  const std::string crop = "crop=" + std::to_string(kBandWidth) + ":" +
                           std::to_string(kBandHeight) + ":" + std::to_string(bandX(x)) + ":" +
                           std::to_string(bandY(y)) + ":exact=1";
  const size_t frameBytes = static_cast<size_t>(kBandWidth) * kBandHeight;

  std::vector<std::optional<ClapReading>> readings;
  std::vector<double> pts;
  TimeBase base;
  std::vector<std::string> chatter;
  std::string pending;
  int status = runReading(
      {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-copyts", "-i", file,
       "-map", "0:v:0", "-fps_mode", "passthrough", "-vf", crop + ",showinfo", "-f", "rawvideo",
       "-pix_fmt", "gray", "-"},
      [&](const char* data, size_t n) {
        pending.append(data, n);
        size_t used = 0;
        while (pending.size() - used >= frameBytes) {
          readings.push_back(
              readBand(reinterpret_cast<const unsigned char*>(pending.data() + used)));
          used += frameBytes;
        }
        pending.erase(0, used);
      },
      [&](const std::string& line) {
        double t;
        if (timeBaseLine(line, &base)) return;
        if (frameLine(line, base, &t, nullptr))
          pts.push_back(t);
        else
          chatter.push_back(line);
      });
  if (status != 0 || readings.empty()) {
    if (error) *error = "ffmpeg could not decode the video of " + file + ":\n" + lastLines(chatter);
    return false;
  }
  if (pts.size() != readings.size()) {
    if (error)
      *error = "ffmpeg gave " + std::to_string(readings.size()) + " frames but " +
               std::to_string(pts.size()) + " timestamps";
    return false;
  }
  addFlashes(readings, pts, result);
  return true;
}

bool scanAudio(const std::string& file, int track, RecordingClaps& result, std::string* error) {
  BeepDetector detector;
  // Decoded frames: where each starts among the samples, and its presentation time.
  std::vector<std::pair<int64_t, double>> anchors;
  int64_t announced = 0;
  std::vector<std::string> chatter;
  std::string pending;
  std::vector<BeepOnset> onsets;
  int status = runReading(
      {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-copyts", "-i", file,
       "-map", "0:a:" + std::to_string(track), "-af", "ashowinfo", "-ac", "1", "-ar",
       std::to_string(Beep::kRate), "-f", "s16le", "-"},
      [&](const char* data, size_t n) {
        pending.append(data, n);
        const size_t frames = pending.size() / 2;
        detector.feed(reinterpret_cast<const int16_t*>(pending.data()), frames, 1);
        pending.erase(0, frames * 2);
        for (const BeepOnset& o : detector.take()) onsets.push_back(o);
      },
      [&](const std::string& line) {
        double t;
        long samples;
        if (frameLine(line, TimeBase{}, &t, &samples)) {
          anchors.emplace_back(announced, t);
          announced += samples;
        } else {
          chatter.push_back(line);
        }
      });
  if (status != 0 || anchors.empty()) {
    if (error)
      *error = "ffmpeg could not decode audio track " + std::to_string(track + 1) + " of " +
               file + ":\n" + lastLines(chatter);
    return false;
  }
  std::vector<double>& beeps = result.timeline.beeps[trackKey(track)];
  for (const BeepOnset& o : onsets) {
    auto after = std::upper_bound(anchors.begin(), anchors.end(), o.frame,
                                  [](double f, const auto& a) { return f < a.first; });
    const auto& anchor = after == anchors.begin() ? anchors.front() : *(after - 1);
    beeps.push_back(anchor.second + (o.frame - anchor.first) / Beep::kRate);
  }
  return true;
}

}  // namespace

std::string trackKey(int audioTrack) { return "track" + std::to_string(audioTrack + 1); }

int bandX(int x) { return (x + ClapLayout::kRowX) & ~1; }
int bandY(int y) { return (y + ClapLayout::rowCenterY() - kBandHeight / 2) & ~1; }

std::optional<ClapReading> readBand(const unsigned char* band) {
  return readClap([&](int cell) {
    // The mean of an 8x8 block at the cell's centre.
    const int cx = cell * ClapLayout::kCell + ClapLayout::kCell / 2 - 4;
    int sum = 0;
    for (int r = kBandHeight / 2 - 4; r < kBandHeight / 2 + 4; ++r)
      for (int c = cx; c < cx + 8; ++c) sum += band[r * kBandWidth + c];
    return sum / 64;
  });
}

void addFlashes(const std::vector<std::optional<ClapReading>>& readings,
                const std::vector<double>& seconds, RecordingClaps& result) {
  result.videoFrames += readings.size();
  // Each frame that caught a clap gives onset = its time minus the milliseconds it shows; a
  // frame repeated because rendering lagged shows an older picture, so the earliest estimate
  // of each clap is the one to trust.
  std::map<uint32_t, double> onsets;
  for (const Flash& f : result.timeline.flashes) onsets.emplace(f.index, f.seconds);
  for (size_t i = 0; i < readings.size() && i < seconds.size(); ++i) {
    if (!readings[i]) {
      ++result.unreadableFrames;
      continue;
    }
    if (!readings[i]->on) continue;
    ++result.framesWithClap;
    const double onset = seconds[i] - readings[i]->ms / 1000.0;
    auto [it, inserted] = onsets.emplace(readings[i]->index, onset);
    if (!inserted) it->second = std::min(it->second, onset);
  }
  result.timeline.flashes.clear();
  for (auto [index, at] : onsets) result.timeline.flashes.push_back(Flash{index, at});
  std::sort(result.timeline.flashes.begin(), result.timeline.flashes.end(),
            [](const Flash& a, const Flash& b) { return a.seconds < b.seconds; });
}

std::vector<double> beepSeconds(const float* mono, size_t frames, double startSeconds) {
  BeepDetector detector;
  detector.feedMono(mono, frames);
  std::vector<double> out;
  for (const BeepOnset& o : detector.take()) out.push_back(startSeconds + o.frame / Beep::kRate);
  return out;
}

std::optional<RecordingClaps> scanRecording(const std::string& file,
                                            const std::vector<int>& audioTracks, int x, int y,
                                            std::string* error) {
  RecordingClaps result;
  if (!scanVideo(file, x, y, result, error)) return std::nullopt;
  for (int track : audioTracks)
    if (!scanAudio(file, track, result, error)) return std::nullopt;
  return result;
}

}  // namespace clapper
