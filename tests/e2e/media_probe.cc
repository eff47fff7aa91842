/*
 * Measures recorded files in three ways. Most functions run ffprobe or ffmpeg and parse the text
 * or samples they print; one walks the file's top-level boxes itself, to find where a file cut
 * short stops being whole; the tone functions do arithmetic on samples that decodeAudioTrack() can
 * supply. The functions share no state, and each starts again from the file or samples it is
 * given.
 */
#include "e2e/media_probe.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/subprocess.h"

namespace e2e {

namespace {

// The lines of a program's output.
std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    // Without a newline at the end, find() gives npos and the cap makes the last line run to the
    // end of the text. A final newline adds no empty line.
    const size_t eol = std::min(out.find('\n', at), out.size());
    lines.push_back(out.substr(at, eol - at));
    at = eol + 1;
  }
  return lines;
}

}  // namespace

nlohmann::json probeStreams(const std::filesystem::path& file) {
  std::string out;
  int status = testing_support::runCommand(
      {"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", file.string()}, &out);
  if (status != 0) return nullptr;
  // With exceptions off, text that does not parse gives a discarded value, which is not an object
  // and so ends as null.
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  return parsed.is_object() ? parsed["streams"] : nullptr;
}

int64_t countVideoFrames(const std::filesystem::path& file) {
  std::string out;
  int status = testing_support::runCommand(
      {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", file.string()},
      &out);
  // ffprobe may print "N/A" instead of a count, on which stoll would throw, so the first character
  // must be a digit.
  if (status != 0 || out.empty() || !std::isdigit(static_cast<unsigned char>(out[0]))) return -1;
  return std::stoll(out);
}

std::vector<double> streamEnds(const std::filesystem::path& file) {
  std::string out;
  // The exit status is not checked: the packets printed before an error in a cut file still count.
  testing_support::runCommand(
      {"ffprobe", "-v", "quiet", "-show_entries", "packet=stream_index,pts_time,duration_time",
       "-of", "csv=p=0", file.string()},
      &out);
  std::vector<double> ends;
  for (const std::string& line : linesOf(out)) {
    // stream_index,pts_time,duration_time; a packet without a time reads "N/A".
    const size_t comma1 = line.find(','), comma2 = line.find(',', comma1 + 1);
    if (comma1 == std::string::npos || comma2 == std::string::npos) continue;
    char* end = nullptr;
    const long stream = std::strtol(line.c_str(), &end, 10);
    const double pts = std::strtod(line.c_str() + comma1 + 1, &end);
    // strtod consumed nothing, so the packet has no time, as with "N/A". An unreadable duration
    // just counts as 0.
    if (end == line.c_str() + comma1 + 1) continue;
    const double duration = std::strtod(line.c_str() + comma2 + 1, nullptr);
    if (stream < 0 || stream > 16) continue;
    // Streams appear in packet order, not by index, so the list grows as needed; a stream skipped
    // over stays at 0 until it has a packet.
    if (ends.size() <= static_cast<size_t>(stream)) ends.resize(stream + 1, 0.0);
    // Packets come in decoding order, where times can go back, so the latest end is kept rather
    // than the last. "0,1.50,0.04" puts the end of stream 0 at 1.54 or later.
    ends[stream] = std::max(ends[stream], pts + duration);
  }
  return ends;
}

std::vector<double> streamStarts(const std::filesystem::path& file) {
  std::string out;
  if (testing_support::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=start_time",
                                   "-of", "csv=p=0", file.string()},
                                  &out) != 0)
    return {};
  std::vector<double> starts;
  for (const std::string& line : linesOf(out))
    if (!line.empty()) starts.push_back(std::strtod(line.c_str(), nullptr));
  return starts;
}

double lastVideoKeyFrame(const std::filesystem::path& file) {
  std::string out;
  testing_support::runCommand({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                               "packet=pts_time,flags", "-of", "csv=p=0", file.string()},
                              &out);
  double last = -1;
  for (const std::string& line : linesOf(out)) {
    // pts_time,flags: "K" marks a key frame.
    const size_t comma = line.find(',');
    if (comma != std::string::npos && line.find('K', comma) != std::string::npos)
      last = std::max(last, std::strtod(line.c_str(), nullptr));
  }
  return last;
}

uintmax_t wholeFragmentsLength(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (!in || error) return 0;
  // `at` is the end of the boxes walked so far, `whole` the end of the last one that was not a
  // moof.
  uintmax_t at = 0, whole = 0;
  bool fragmentWithoutData = false;
  unsigned char header[16];
  while (at + 8 <= size && in.seekg(static_cast<std::streamoff>(at)) &&
         in.read(reinterpret_cast<char*>(header), std::min<uintmax_t>(16, size - at))) {
    uintmax_t length = 0;
    // Box sizes are big-endian and count the header too. Size 1 means that a 64-bit size follows
    // the type, and size 0 that the box runs to the end of the file.
    for (int i = 0; i < 4; ++i) length = length << 8 | header[i];
    if (length == 1 && at + 16 <= size) {
      length = 0;
      for (int i = 8; i < 16; ++i) length = length << 8 | header[i];
    } else if (length == 0) {
      length = size - at;
    }
    // A size below the 8-byte header would keep the walk from advancing properly; a box that ends
    // past the file is the one cut short.
    if (length < 8 || at + length > size) break;
    const std::string type(reinterpret_cast<const char*>(header) + 4, 4);
    // A fragment's data follows its header: without it the header is no use.
    if (type == "moof") {
      fragmentWithoutData = true;
    } else {
      fragmentWithoutData = false;
      whole = at + length;
    }
    at += length;
  }
  // With a 32-byte ftyp, a 100-byte moof and then a cut mdat, `at` is 132 but the answer is 32, as
  // the moof has lost its data.
  return fragmentWithoutData ? whole : at;
}

std::string ffmpegDecodeErrors(const std::filesystem::path& file, uintmax_t length) {
  std::string out;
  // ffmpeg's subfile protocol shows only the bytes from `start` to `end`, so a cut tail can be
  // left out without copying the file.
  const std::string input =
      length ? "subfile,,start,0,end," + std::to_string(length) + ",,:" + file.string()
             : file.string();
  // ffmpeg reports on its standard error.
  const int status = testing_support::runCommand(
      {"sh", "-c", "exec \"$@\" 2>&1", "sh", "ffmpeg", "-nostdin", "-v", "error", "-i", input,
       "-map", "0", "-f", "null", "-"},
      &out);
  if (status != 0) out += "ffmpeg exited with " + std::to_string(status) + "\n";
  return out;
}

std::vector<int16_t> decodeAudioTrack(const std::filesystem::path& file, int track) {
  std::string out;
  testing_support::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map",
                               "0:a:" + std::to_string(track), "-ac", "1", "-ar", "48000", "-f",
                               "s16le", "-"},
                              &out);
  // Two bytes make a sample; an odd last byte is dropped, and no output gives no samples.
  std::vector<int16_t> samples(out.size() / 2);
  std::memcpy(samples.data(), out.data(), samples.size() * 2);
  return samples;
}

double toneLevelDb(std::span<const int16_t> samples, double hz, int rate) {
  if (samples.empty()) return -200.0;
  const double w = 2.0 * M_PI * hz / rate, coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t x : samples) {
    double s = x / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // A full-scale sine over N samples gives a magnitude of N / 2.
  const double amplitude = 2.0 * std::sqrt(std::max(power, 0.0)) / samples.size();
  return 20.0 * std::log10(std::max(amplitude, 1e-10));
}

std::vector<double> toneBlocksDb(std::span<const int16_t> samples, double hz, size_t blockFrames,
                                 int rate) {
  std::vector<double> levels;
  // A block size of 0 would never advance, so it yields nothing. A partial block at the end is
  // left out: 50000 samples in blocks of 4800 give 10 levels.
  for (size_t at = 0; blockFrames && at + blockFrames <= samples.size(); at += blockFrames)
    levels.push_back(toneLevelDb(samples.subspan(at, blockFrames), hz, rate));
  return levels;
}


}  // namespace e2e
