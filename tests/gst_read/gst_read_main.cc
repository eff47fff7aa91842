// kelvora-gst-read: decodes a recording's H.264 video and AAC tracks to the end with GStreamer,
// as the players built on it do, and prints for each stream how many buffers it decoded, the
// first one's media time, the start of the segment it is played in and the moment (running
// time) it is shown; and every error and warning GStreamer raised.
//
//   stream NAME BUFFERS SEGMENT_START FIRST_PTS FIRST_SHOWN   (seconds, "none" when unknown)
//   problem TEXT
//
// Exits with 1 when GStreamer failed.
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Stream {
  std::string name;
  GstSegment segment{};
  bool haveSegment = false;
  size_t buffers = 0;
  GstClockTime firstPts = GST_CLOCK_TIME_NONE;
  GstClockTime firstShown = GST_CLOCK_TIME_NONE;
};

// Runs on the stream's own thread; the main thread reads the stream once the pipeline is down.
GstPadProbeReturn watch(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (stream->buffers++ == 0) {
      stream->firstPts = GST_BUFFER_PTS(buffer);
      if (stream->haveSegment)
        stream->firstShown =
            gst_segment_to_running_time(&stream->segment, GST_FORMAT_TIME, stream->firstPts);
    }
  } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
             GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && !stream->haveSegment) {
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    stream->segment = *segment;
    stream->haveSegment = true;
  }
  return GST_PAD_PROBE_OK;
}

std::string seconds(GstClockTime t) {
  if (!GST_CLOCK_TIME_IS_VALID(t)) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.9f", static_cast<double>(t) / GST_SECOND);
  return text;
}

void problem(const char* kind, GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  if (kind[0] == 'e')
    gst_message_parse_error(message, &error, &debug);
  else
    gst_message_parse_warning(message, &error, &debug);
  std::printf("problem %s from %s: %s (%s)\n", kind, GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
              error ? error->message : "", debug ? debug : "");
  g_clear_error(&error);
  g_free(debug);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvora-gst-read FILE AUDIO_TRACKS\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  std::vector<Stream> streams(1 + std::atoi(argv[2]));
  std::string description = "filesrc name=source ! qtdemux name=demux";
  for (size_t i = 0; i < streams.size(); ++i) {
    streams[i].name = i == 0 ? "video_0" : "audio_" + std::to_string(i - 1);
    description += " demux." + streams[i].name + " ! queue ! " +
                   (i == 0 ? "avdec_h264" : "avdec_aac") + " ! fakesink sync=false name=" +
                   streams[i].name;
  }
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline || error) {
    std::printf("problem cannot build the pipeline: %s\n", error ? error->message : "");
    return 1;
  }
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  g_object_set(source, "location", argv[1], nullptr);
  gst_object_unref(source);
  for (Stream& stream : streams) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), stream.name.c_str());
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        watch, &stream, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
  }

  int status = 0;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  for (bool done = false; !done;) {
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 120 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
    if (!message) {
      std::printf("problem no end of the file within 120 s\n");
      status = 1;
      break;
    }
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR:
        problem("error", message);
        status = 1;
        done = true;
        break;
      case GST_MESSAGE_WARNING:
        problem("warning", message);
        break;
      default:
        done = true;
    }
    gst_message_unref(message);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);

  for (const Stream& stream : streams)
    std::printf("stream %s %zu %s %s %s\n", stream.name.c_str(), stream.buffers,
                seconds(stream.haveSegment ? stream.segment.start : GST_CLOCK_TIME_NONE).c_str(),
                seconds(stream.firstPts).c_str(), seconds(stream.firstShown).c_str());
  gst_deinit();
  return status;
}
