/*
 * wasapi_timing: a probe that prints what WASAPI's capture timestamps look like.
 *
 * It opens the default capture endpoint (eCapture, eCommunications, as libobs's win-wasapi
 * does for a "default" microphone) in shared mode with the same choices as win-wasapi:
 * the mix format, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, a 5 s buffer (BUFFER_TIME_100NS),
 * periodicity 0, an "Audio" MMCSS thread, and the same drain loop (GetNextPacketSize, then
 * GetBuffer / ReleaseBuffer until the packet size is 0).
 *
 * For every GetBuffer it logs one line:
 *   pkt <n> <wake> <now> <frames> <flags> <devpos> <qpcpos> <age> <devstep> <qpcstep> <kth>
 *       <padding> <marker>
 * all times in 100 ns units of QueryPerformanceCounter:
 *   wake     QPC when the wait on the event returned
 *   now      QPC right after GetBuffer returned (libobs calls os_gettime_ns() here)
 *   qpcpos   u64QPCPosition as returned by GetBuffer
 *   age      now - qpcpos, the apparent age of the packet's first frame
 *   devstep  devpos - (previous devpos + previous frames): 0 when the position is consistent
 *   qpcstep  qpcpos - previous qpcpos
 *   kth      0 for the first packet drained after a wake, 1 for the next, ...
 *   padding  GetCurrentPadding before the first GetBuffer of this wake (frames queued)
 *   marker   frame index inside the packet where channel 0 first rises to >= 0.5 (a marker
 *            click in the test tone), or -1
 *
 * With --clock HOST:PORT it first and last exchanges a few hundred pings with a helper that
 * answers each with its Linux CLOCK_MONOTONIC and CLOCK_MONOTONIC_RAW (pa_reference), so the
 * QPC values can be placed on the Linux clock that PulseAudio uses. Lines:
 *   sync <qpc before> <qpc after> <mono ns> <raw ns>
 *
 * At the end it prints a summary with the median and p10..p90 of age.
 *
 * Usage: wasapi_timing.exe [--seconds N] [--poll] [--clock 127.0.0.1:PORT] [--out FILE]
 */
#define COBJMACROS
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <initguid.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <avrt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>

#define BUFFER_TIME_100NS (5 * 10000000) /* the value win-wasapi passes to Initialize */

/* KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, spelled out so no ksuser import is needed */
static const GUID subtype_float = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

static LARGE_INTEGER qpf;

static uint64_t qpc100(void)
{
	LARGE_INTEGER c;
	QueryPerformanceCounter(&c);
	uint64_t v = (uint64_t)c.QuadPart, f = (uint64_t)qpf.QuadPart;
	return (v / f) * 10000000ULL + (v % f) * 10000000ULL / f;
}

static FILE *out;

static void die(const char *what, HRESULT hr)
{
	fprintf(stderr, "wasapi_timing: %s failed: 0x%08lx\n", what, (unsigned long)hr);
	if (out && out != stdout)
		fprintf(out, "# error %s 0x%08lx\n", what, (unsigned long)hr);
	exit(1);
}

/* ---- clock pings ---------------------------------------------------------------------- */

static SOCKET clock_sock = INVALID_SOCKET;

static int clock_connect(const char *hostport)
{
	char host[128];
	const char *colon = strrchr(hostport, ':');
	if (!colon || colon - hostport >= (int)sizeof(host))
		return -1;
	memcpy(host, hostport, colon - hostport);
	host[colon - hostport] = 0;
	WSADATA wsa;
	if (WSAStartup(MAKEWORD(2, 2), &wsa))
		return -1;
	struct addrinfo hints = {0}, *res = NULL;
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	if (getaddrinfo(host, colon + 1, &hints, &res) || !res)
		return -1;
	clock_sock = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
	if (clock_sock == INVALID_SOCKET || connect(clock_sock, res->ai_addr, (int)res->ai_addrlen)) {
		freeaddrinfo(res);
		return -1;
	}
	freeaddrinfo(res);
	BOOL nodelay = TRUE;
	setsockopt(clock_sock, IPPROTO_TCP, TCP_NODELAY, (const char *)&nodelay, sizeof(nodelay));
	return 0;
}

static void clock_pings(int count)
{
	if (clock_sock == INVALID_SOCKET)
		return;
	for (int i = 0; i < count; i++) {
		unsigned char reply[16];
		int got = 0;
		uint64_t before = qpc100();
		if (send(clock_sock, "p", 1, 0) != 1)
			return;
		while (got < 16) {
			int n = recv(clock_sock, (char *)reply + got, 16 - got, 0);
			if (n <= 0)
				return;
			got += n;
		}
		uint64_t after = qpc100();
		int64_t mono, raw;
		memcpy(&mono, reply, 8);
		memcpy(&raw, reply + 8, 8);
		fprintf(out, "sync %llu %llu %lld %lld\n", (unsigned long long)before, (unsigned long long)after,
			(long long)mono, (long long)raw);
		Sleep(1);
	}
}

/* ---- summary ---------------------------------------------------------------------------- */

static int cmp_i64(const void *a, const void *b)
{
	int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
	return x < y ? -1 : x > y;
}

static void print_percentiles(FILE *f, const char *name, int64_t *v, size_t n)
{
	if (!n) {
		fprintf(f, "# %s: no samples\n", name);
		return;
	}
	qsort(v, n, sizeof(*v), cmp_i64);
	fprintf(f, "# %s (us, n=%llu): min %.1f", name, (unsigned long long)n, v[0] / 10.0);
	for (int p = 10; p <= 90; p += 10)
		fprintf(f, " p%d %.1f", p, v[(n - 1) * p / 100] / 10.0);
	fprintf(f, " max %.1f\n", v[n - 1] / 10.0);
}

/* ---- main ------------------------------------------------------------------------------- */

int main(int argc, char **argv)
{
	double seconds = 10.0;
	int poll_mode = 0;
	const char *clock_addr = NULL;
	const char *out_path = NULL;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
			seconds = atof(argv[++i]);
		else if (!strcmp(argv[i], "--poll"))
			poll_mode = 1;
		else if (!strcmp(argv[i], "--clock") && i + 1 < argc)
			clock_addr = argv[++i];
		else if (!strcmp(argv[i], "--out") && i + 1 < argc)
			out_path = argv[++i];
		else {
			fprintf(stderr, "usage: %s [--seconds N] [--poll] [--clock HOST:PORT] [--out FILE]\n",
				argv[0]);
			return 2;
		}
	}
	out = out_path ? fopen(out_path, "w") : stdout;
	if (!out) {
		fprintf(stderr, "cannot open %s\n", out_path);
		return 1;
	}
	QueryPerformanceFrequency(&qpf);
	fprintf(out, "# QueryPerformanceFrequency %lld\n", (long long)qpf.QuadPart);

	if (clock_addr) {
		if (clock_connect(clock_addr))
			fprintf(out, "# clock helper at %s not reachable\n", clock_addr);
		else
			clock_pings(200);
	}

	HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
	if (FAILED(hr))
		die("CoInitializeEx", hr);

	IMMDeviceEnumerator *enumerator = NULL;
	hr = CoCreateInstance(&CLSID_MMDeviceEnumerator, NULL, CLSCTX_ALL, &IID_IMMDeviceEnumerator,
			      (void **)&enumerator);
	if (FAILED(hr))
		die("CoCreateInstance(MMDeviceEnumerator)", hr);

	IMMDevice *device = NULL;
	hr = IMMDeviceEnumerator_GetDefaultAudioEndpoint(enumerator, eCapture, eCommunications, &device);
	if (FAILED(hr))
		die("GetDefaultAudioEndpoint", hr);
	LPWSTR id = NULL;
	if (SUCCEEDED(IMMDevice_GetId(device, &id))) {
		fprintf(out, "# device id %ls\n", id);
		CoTaskMemFree(id);
	}

	IAudioClient *client = NULL;
	hr = IMMDevice_Activate(device, &IID_IAudioClient, CLSCTX_ALL, NULL, (void **)&client);
	if (FAILED(hr))
		die("IMMDevice::Activate", hr);

	WAVEFORMATEX *wfex = NULL;
	hr = IAudioClient_GetMixFormat(client, &wfex);
	if (FAILED(hr))
		die("GetMixFormat", hr);
	int is_float = wfex->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
	if (wfex->wFormatTag == WAVE_FORMAT_EXTENSIBLE)
		is_float = IsEqualGUID(&((WAVEFORMATEXTENSIBLE *)wfex)->SubFormat, &subtype_float);
	const unsigned rate = wfex->nSamplesPerSec, channels = wfex->nChannels, bits = wfex->wBitsPerSample;
	fprintf(out, "# mix format tag 0x%x %s %u Hz %u ch %u bit block %u\n", wfex->wFormatTag,
		is_float ? "float" : "pcm", rate, channels, bits, wfex->nBlockAlign);

	DWORD flags = poll_mode ? 0 : AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
	hr = IAudioClient_Initialize(client, AUDCLNT_SHAREMODE_SHARED, flags, BUFFER_TIME_100NS, 0, wfex, NULL);
	if (FAILED(hr))
		die("IAudioClient::Initialize", hr);

	REFERENCE_TIME def_period = 0, min_period = 0, latency = 0;
	UINT32 buffer_frames = 0;
	IAudioClient_GetDevicePeriod(client, &def_period, &min_period);
	IAudioClient_GetStreamLatency(client, &latency);
	IAudioClient_GetBufferSize(client, &buffer_frames);
	fprintf(out, "# mode %s; device period default %.1f ms min %.1f ms; stream latency %.1f ms; buffer %u frames\n",
		poll_mode ? "polling" : "event", def_period / 1e4, min_period / 1e4, latency / 1e4, buffer_frames);

	IAudioCaptureClient *capture = NULL;
	hr = IAudioClient_GetService(client, &IID_IAudioCaptureClient, (void **)&capture);
	if (FAILED(hr))
		die("GetService(IAudioCaptureClient)", hr);

	HANDLE event = CreateEventW(NULL, FALSE, FALSE, NULL);
	if (!poll_mode) {
		hr = IAudioClient_SetEventHandle(client, event);
		if (FAILED(hr))
			die("SetEventHandle", hr);
	}

	DWORD task = 0;
	HANDLE mmcss = AvSetMmThreadCharacteristicsW(L"Audio", &task);
	fprintf(out, "# AvSetMmThreadCharacteristics %s\n", mmcss ? "ok" : "failed");

	const uint64_t start = qpc100();
	hr = IAudioClient_Start(client);
	if (FAILED(hr))
		die("IAudioClient::Start", hr);
	fprintf(out, "# started at %llu\n", (unsigned long long)start);
	fprintf(out, "# pkt n wake now frames flags devpos qpcpos age devstep qpcstep kth padding marker\n");

	const uint64_t end = start + (uint64_t)(seconds * 1e7);
	size_t cap = 4096, n = 0;
	int64_t *ages = malloc(cap * sizeof(*ages));
	uint64_t prev_devpos = 0, prev_qpc = 0;
	UINT32 prev_frames = 0;
	int have_prev = 0;
	float last_sample = 0.0f;
	unsigned long long total_frames = 0, packets_with_flags = 0;
	int64_t first_age = 0;

	for (;;) {
		uint64_t wake;
		if (poll_mode) {
			Sleep(10);
			wake = qpc100();
		} else {
			DWORD w = WaitForSingleObject(event, 2000);
			wake = qpc100();
			if (w == WAIT_TIMEOUT) {
				fprintf(out, "# no event for 2 s\n");
				if (wake >= end)
					break;
				continue;
			}
		}
		if (wake >= end)
			break;

		UINT32 padding = 0;
		IAudioClient_GetCurrentPadding(client, &padding);
		for (int kth = 0;; kth++) {
			UINT32 packet = 0;
			hr = IAudioCaptureClient_GetNextPacketSize(capture, &packet);
			if (FAILED(hr))
				die("GetNextPacketSize", hr);
			if (!packet)
				break;
			BYTE *data = NULL;
			UINT32 frames = 0;
			DWORD bflags = 0;
			UINT64 devpos = 0, qpcpos = 0;
			hr = IAudioCaptureClient_GetBuffer(capture, &data, &frames, &bflags, &devpos, &qpcpos);
			const uint64_t now = qpc100();
			if (FAILED(hr))
				die("GetBuffer", hr);
			if (hr == AUDCLNT_S_BUFFER_EMPTY)
				break;

			int marker = -1;
			for (UINT32 f = 0; f < frames; f++) {
				float s;
				if (bflags & AUDCLNT_BUFFERFLAGS_SILENT)
					s = 0.0f;
				else if (is_float)
					s = ((const float *)data)[(size_t)f * channels];
				else if (bits == 16)
					s = ((const int16_t *)data)[(size_t)f * channels] / 32768.0f;
				else
					s = ((const int32_t *)data)[(size_t)f * channels] / 2147483648.0f;
				if (marker < 0 && s >= 0.5f && last_sample < 0.5f)
					marker = (int)f;
				last_sample = s;
			}

			const int64_t age = (int64_t)(now - qpcpos);
			const int64_t devstep = have_prev ? (int64_t)(devpos - (prev_devpos + prev_frames)) : 0;
			const int64_t qpcstep = have_prev ? (int64_t)(qpcpos - prev_qpc) : 0;
			fprintf(out, "pkt %llu %llu %llu %u 0x%lx %llu %llu %lld %lld %lld %d %u %d\n",
				(unsigned long long)n, (unsigned long long)wake, (unsigned long long)now, frames,
				(unsigned long)bflags, (unsigned long long)devpos, (unsigned long long)qpcpos,
				(long long)age, (long long)devstep, (long long)qpcstep, kth, padding, marker);
			if (n == cap) {
				cap *= 2;
				ages = realloc(ages, cap * sizeof(*ages));
			}
			if (!n)
				first_age = age;
			ages[n++] = age;
			total_frames += frames;
			if (bflags)
				packets_with_flags++;
			prev_devpos = devpos;
			prev_frames = frames;
			prev_qpc = qpcpos;
			have_prev = 1;

			hr = IAudioCaptureClient_ReleaseBuffer(capture, frames);
			if (FAILED(hr))
				die("ReleaseBuffer", hr);
		}
	}

	const uint64_t stop = qpc100();
	IAudioClient_Stop(client);
	fprintf(out, "# stopped at %llu after %.3f s; %llu frames (%.1f frames/s); %llu packets with flags\n",
		(unsigned long long)stop, (stop - start) / 1e7, total_frames, total_frames / ((stop - start) / 1e7),
		packets_with_flags);
	fprintf(out, "# first packet age %.1f us\n", first_age / 10.0);
	print_percentiles(out, "age = now - u64QPCPosition", ages, n);
	if (out != stdout)
		print_percentiles(stdout, "age = now - u64QPCPosition", ages, n);

	clock_pings(200);

	if (mmcss)
		AvRevertMmThreadCharacteristics(mmcss);
	IAudioCaptureClient_Release(capture);
	IAudioClient_Release(client);
	CoTaskMemFree(wfex);
	IMMDevice_Release(device);
	IMMDeviceEnumerator_Release(enumerator);
	CoUninitialize();
	if (clock_sock != INVALID_SOCKET)
		closesocket(clock_sock);
	if (out != stdout)
		fclose(out);
	return 0;
}
