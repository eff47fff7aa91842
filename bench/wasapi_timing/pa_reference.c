/*
 * pa_reference: what PulseAudio itself says about the capture time of the same audio that the
 * Windows probe (wasapi_timing.exe) reads through Wine's winepulse.
 *
 * - Records the given source (default: the server's default source) natively as s16le stereo
 *   48 kHz with a 10 ms fragment, PA_STREAM_ADJUST_LATENCY | INTERPOLATE_TIMING |
 *   AUTO_TIMING_UPDATE. For every chunk it peeks, pa_stream_get_latency() (for a record stream:
 *   the age of the next unread sample, i.e. source latency + what waits in the stream's buffer)
 *   gives PulseAudio's own capture time of the chunk's first frame: now - latency.
 * - Finds the marker clicks in channel 0 (a rise to >= 0.5) and prints PulseAudio's capture
 *   time of each onset on CLOCK_MONOTONIC.
 * - Once a second it prints the source's latency and every source output's buffer and source
 *   latency (the same figures `pactl list sources` / `pactl list source-outputs` show), which
 *   includes Wine's record stream.
 * - Serves a clock on 127.0.0.1:PORT: for each byte received it answers 16 bytes, its
 *   CLOCK_MONOTONIC and CLOCK_MONOTONIC_RAW in ns, so the probe can place Wine's QPC on them.
 *
 * Lines:
 *   clk <mono ns> <raw ns>
 *   chunk <mono ns> <bytes> <latency us> <negative> <source_usec> <transport_usec> <read_index> <write_index>
 *   marker <capture mono ns> <latency us> <frame offset in chunk>
 *   source <mono ns> <name> latency_us <n> configured_us <n>
 *   output <mono ns> <index> <name> buffer_us <n> source_us <n>
 *
 * Usage: pa_reference [--seconds N] [--source NAME] [--port PORT] [--out FILE]
 */
#define _GNU_SOURCE
#include <pulse/pulseaudio.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static FILE *out;
static pa_stream *stream;
static pa_context *ctx;
static pa_mainloop *ml;
static const char *source_name;
static int16_t last_sample;
static int64_t deadline_ns;
static int64_t next_info_ns;

static int64_t clock_ns(clockid_t id)
{
	struct timespec ts;
	clock_gettime(id, &ts);
	return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* ---- clock server --------------------------------------------------------------------------- */

static int listen_fd = -1;

static void *clock_server(void *arg)
{
	(void)arg;
	for (;;) {
		int fd = accept(listen_fd, NULL, NULL);
		if (fd < 0)
			return NULL;
		int one = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		char c;
		while (read(fd, &c, 1) == 1) {
			int64_t reply[2];
			reply[0] = clock_ns(CLOCK_MONOTONIC);
			reply[1] = clock_ns(CLOCK_MONOTONIC_RAW);
			if (write(fd, reply, sizeof(reply)) != sizeof(reply))
				break;
		}
		close(fd);
	}
}

static int start_clock_server(int port)
{
	listen_fd = socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	struct sockaddr_in a = {0};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (bind(listen_fd, (struct sockaddr *)&a, sizeof(a)) || listen(listen_fd, 4))
		return -1;
	pthread_t t;
	return pthread_create(&t, NULL, clock_server, NULL);
}

/* ---- PulseAudio --------------------------------------------------------------------------- */

static void source_info_cb(pa_context *c, const pa_source_info *i, int eol, void *u)
{
	(void)c;
	(void)u;
	if (eol || !i)
		return;
	fprintf(out, "source %lld %s latency_us %llu configured_us %llu\n", (long long)clock_ns(CLOCK_MONOTONIC),
		i->name, (unsigned long long)i->latency, (unsigned long long)i->configured_latency);
}

static void output_info_cb(pa_context *c, const pa_source_output_info *i, int eol, void *u)
{
	(void)c;
	(void)u;
	if (eol || !i)
		return;
	const char *name = i->name ? i->name : "?";
	char clean[96];
	snprintf(clean, sizeof(clean), "%s", name);
	for (char *p = clean; *p; p++)
		if (*p == ' ')
			*p = '_';
	fprintf(out, "output %lld %u %s buffer_us %llu source_us %llu\n", (long long)clock_ns(CLOCK_MONOTONIC),
		i->index, clean, (unsigned long long)i->buffer_usec, (unsigned long long)i->source_usec);
}

static void poll_infos(void)
{
	pa_operation *o;
	if (source_name)
		o = pa_context_get_source_info_by_name(ctx, source_name, source_info_cb, NULL);
	else
		o = pa_context_get_source_info_by_index(ctx, pa_stream_get_device_index(stream), source_info_cb, NULL);
	if (o)
		pa_operation_unref(o);
	o = pa_context_get_source_output_info_list(ctx, output_info_cb, NULL);
	if (o)
		pa_operation_unref(o);
}

static void read_cb(pa_stream *s, size_t nbytes, void *u)
{
	(void)nbytes;
	(void)u;
	for (;;) {
		const void *data;
		size_t len;
		if (pa_stream_peek(s, &data, &len) < 0 || len == 0)
			break;
		const int64_t now = clock_ns(CLOCK_MONOTONIC);
		pa_usec_t lat = 0;
		int neg = 0;
		int have_lat = pa_stream_get_latency(s, &lat, &neg) == 0;
		const pa_timing_info *ti = pa_stream_get_timing_info(s);
		fprintf(out, "chunk %lld %zu %lld %d %llu %llu %lld %lld\n", (long long)now, len,
			have_lat ? (long long)lat : -1LL, neg, ti ? (unsigned long long)ti->source_usec : 0ULL,
			ti ? (unsigned long long)ti->transport_usec : 0ULL, ti ? (long long)ti->read_index : -1LL,
			ti ? (long long)ti->write_index : -1LL);
		if (data && have_lat) {
			const int16_t *smp = data;
			const size_t frames = len / 4;
			const int64_t first = now - (neg ? -(int64_t)lat : (int64_t)lat) * 1000;
			for (size_t f = 0; f < frames; f++) {
				int16_t v = smp[f * 2];
				if (v >= 16384 && last_sample < 16384)
					fprintf(out, "marker %lld %llu %zu\n", (long long)(first + (int64_t)f * 1000000000LL / 48000),
						(unsigned long long)lat, f);
				last_sample = v;
			}
		}
		pa_stream_drop(s);
	}
	const int64_t now = clock_ns(CLOCK_MONOTONIC);
	if (now >= next_info_ns) {
		next_info_ns = now + 1000000000LL;
		poll_infos();
	}
	if (now >= deadline_ns)
		pa_mainloop_quit(ml, 0);
}

static void stream_state_cb(pa_stream *s, void *u)
{
	(void)u;
	if (pa_stream_get_state(s) == PA_STREAM_READY) {
		const pa_buffer_attr *a = pa_stream_get_buffer_attr(s);
		fprintf(out, "# record stream ready on %s: fragsize %u maxlength %u\n", pa_stream_get_device_name(s),
			a->fragsize, a->maxlength);
	} else if (pa_stream_get_state(s) == PA_STREAM_FAILED) {
		fprintf(stderr, "pa_reference: stream failed: %s\n", pa_strerror(pa_context_errno(ctx)));
		pa_mainloop_quit(ml, 1);
	}
}

static void context_state_cb(pa_context *c, void *u)
{
	(void)u;
	switch (pa_context_get_state(c)) {
	case PA_CONTEXT_READY: {
		pa_sample_spec ss = {.format = PA_SAMPLE_S16LE, .rate = 48000, .channels = 2};
		pa_buffer_attr attr = {.maxlength = (uint32_t)-1,
				       .tlength = (uint32_t)-1,
				       .prebuf = (uint32_t)-1,
				       .minreq = (uint32_t)-1,
				       .fragsize = 480 * 4};
		stream = pa_stream_new(c, "pa_reference", &ss, NULL);
		pa_stream_set_state_callback(stream, stream_state_cb, NULL);
		pa_stream_set_read_callback(stream, read_cb, NULL);
		if (pa_stream_connect_record(stream, source_name, &attr,
					     PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
						     PA_STREAM_AUTO_TIMING_UPDATE) < 0) {
			fprintf(stderr, "pa_reference: connect_record: %s\n", pa_strerror(pa_context_errno(c)));
			pa_mainloop_quit(ml, 1);
		}
		break;
	}
	case PA_CONTEXT_FAILED:
	case PA_CONTEXT_TERMINATED:
		fprintf(stderr, "pa_reference: context: %s\n", pa_strerror(pa_context_errno(c)));
		pa_mainloop_quit(ml, 1);
		break;
	default:
		break;
	}
}

int main(int argc, char **argv)
{
	double seconds = 20.0;
	int port = 0;
	const char *out_path = NULL;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
			seconds = atof(argv[++i]);
		else if (!strcmp(argv[i], "--source") && i + 1 < argc)
			source_name = argv[++i];
		else if (!strcmp(argv[i], "--port") && i + 1 < argc)
			port = atoi(argv[++i]);
		else if (!strcmp(argv[i], "--out") && i + 1 < argc)
			out_path = argv[++i];
		else {
			fprintf(stderr, "usage: %s [--seconds N] [--source NAME] [--port PORT] [--out FILE]\n", argv[0]);
			return 2;
		}
	}
	out = out_path ? fopen(out_path, "w") : stdout;
	if (!out)
		return 1;
	setvbuf(out, NULL, _IOLBF, 0);
	if (port && start_clock_server(port)) {
		fprintf(stderr, "pa_reference: cannot listen on 127.0.0.1:%d\n", port);
		return 1;
	}
	fprintf(out, "clk %lld %lld\n", (long long)clock_ns(CLOCK_MONOTONIC), (long long)clock_ns(CLOCK_MONOTONIC_RAW));
	deadline_ns = clock_ns(CLOCK_MONOTONIC) + (int64_t)(seconds * 1e9);

	ml = pa_mainloop_new();
	ctx = pa_context_new(pa_mainloop_get_api(ml), "pa_reference");
	pa_context_set_state_callback(ctx, context_state_cb, NULL);
	if (pa_context_connect(ctx, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) {
		fprintf(stderr, "pa_reference: connect: %s\n", pa_strerror(pa_context_errno(ctx)));
		return 1;
	}
	int ret = 0;
	pa_mainloop_run(ml, &ret);
	fprintf(out, "clk %lld %lld\n", (long long)clock_ns(CLOCK_MONOTONIC), (long long)clock_ns(CLOCK_MONOTONIC_RAW));
	if (stream)
		pa_stream_disconnect(stream);
	pa_context_disconnect(ctx);
	pa_context_unref(ctx);
	pa_mainloop_free(ml);
	if (out != stdout)
		fclose(out);
	return ret;
}
