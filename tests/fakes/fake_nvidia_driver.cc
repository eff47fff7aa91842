// A fake NVIDIA driver for a machine without NVIDIA's GPU: one library that answers as NVENC,
// CUDA and NVML when a test puts it under the driver's names: libnvidia-encode.so.1,
// libcuda.so.1 and libnvidia-ml.so.1 on LD_LIBRARY_PATH on Linux; nvEncodeAPI64.dll, nvcuda.dll
// and nvml.dll beside the engine on Windows (cross-built in tests/windows). It reports one GPU
// that can encode H.264, so that the real obs-nvenc-test passes and the real obs-nvenc registers
// its encoders; the GPU is not the one that renders (no OpenGL or Direct3D 11 interop), and the
// driver refuses the H.264 presets, so every NVENC encoder fails to be created, as on a machine
// whose driver cannot encode after all.
//
// Only what obs-nvenc and obs-nvenc-test call is answered for real; every other entry point
// exists and reports "not supported".
#include <ffnvcodec/nvEncodeAPI.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kCudaSuccess = 0;
constexpr int kCudaErrorInvalidGraphicsContext = 219;
constexpr int kCudaErrorNotSupported = 801;
constexpr int kNvmlSuccess = 0;
constexpr int kNvmlErrorNotFound = 6;
constexpr int kNvmlErrorNotSupported = 3;

int session;
int context;

// What every NVENC entry point without its own answer reports.
NVENCSTATUS NVENCAPI unsupported() { return NV_ENC_ERR_UNIMPLEMENTED; }

NVENCSTATUS NVENCAPI openSession(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS*, void** encoder) {
  *encoder = &session;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI guidCount(void*, uint32_t* count) {
  *count = 1;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI guids(void*, GUID* out, uint32_t size, uint32_t* count) {
  if (size < 1) return NV_ENC_ERR_INVALID_PARAM;
  out[0] = NV_ENC_CODEC_H264_GUID;
  *count = 1;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI caps(void*, GUID, NV_ENC_CAPS_PARAM* param, int* value) {
  switch (param->capsToQuery) {
    case NV_ENC_CAPS_WIDTH_MAX:
    case NV_ENC_CAPS_HEIGHT_MAX: *value = 4096; break;
    case NV_ENC_CAPS_NUM_ENCODER_ENGINES: *value = 1; break;
    default: *value = 0; break;
  }
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI presetConfig(void*, GUID, GUID, NV_ENC_TUNING_INFO, NV_ENC_PRESET_CONFIG*) {
  return NV_ENC_ERR_UNSUPPORTED_DEVICE;
}

NVENCSTATUS NVENCAPI destroyEncoder(void*) { return NV_ENC_SUCCESS; }

const char* NVENCAPI lastError(void*) { return "fake NVIDIA driver: no encoder on this GPU"; }

}  // namespace

extern "C" {

// --- NVENC (libnvidia-encode.so.1) ---------------------------------------------------------

NVENCSTATUS NVENCAPI NvEncodeAPIGetMaxSupportedVersion(uint32_t* version) {
  *version = (NVENCAPI_MAJOR_VERSION << 4) | NVENCAPI_MINOR_VERSION;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST* list) {
  // Every entry, from the first function to the end of the reserved ones, reports "not
  // implemented" unless it is answered below.
  using Entry = NVENCSTATUS(NVENCAPI*)();
  auto* first = reinterpret_cast<Entry*>(&list->nvEncOpenEncodeSession);
  auto* end = reinterpret_cast<Entry*>(reinterpret_cast<char*>(list) + sizeof(*list));
  for (Entry* entry = first; entry < end; ++entry) *entry = unsupported;
  list->nvEncOpenEncodeSessionEx = openSession;
  list->nvEncGetEncodeGUIDCount = guidCount;
  list->nvEncGetEncodeGUIDs = guids;
  list->nvEncGetEncodeCaps = caps;
  list->nvEncGetEncodePresetConfigEx = presetConfig;
  list->nvEncDestroyEncoder = destroyEncoder;
  list->nvEncGetLastErrorString = lastError;
  return NV_ENC_SUCCESS;
}

// --- CUDA (libcuda.so.1) --------------------------------------------------------------------

int cuInit(unsigned) { return kCudaSuccess; }
int cuDriverGetVersion(int* version) {
  *version = 12040;
  return kCudaSuccess;
}
int cuDeviceGetCount(int* count) {
  *count = 1;
  return kCudaSuccess;
}
int cuDeviceGet(int* device, int ordinal) {
  *device = ordinal;
  return ordinal == 0 ? kCudaSuccess : kCudaErrorNotSupported;
}
int cuCtxCreate_v2(void** ctx, unsigned, int) {
  *ctx = &context;
  return kCudaSuccess;
}
int cuCtxDestroy_v2(void*) { return kCudaSuccess; }
int cuCtxPushCurrent_v2(void*) { return kCudaSuccess; }
int cuCtxPopCurrent_v2(void** ctx) {
  if (ctx) *ctx = &context;
  return kCudaSuccess;
}
int cuCtxGetDevice(int* device) {
  *device = 0;
  return kCudaSuccess;
}
int cuDeviceGetPCIBusId(char* out, int size, int) {
  std::strncpy(out, "0000:01:00.0", static_cast<size_t>(size));
  if (size > 0) out[size - 1] = '\0';
  return kCudaSuccess;
}
int cuDeviceGetUuid_v2(unsigned char* uuid, int) {
  std::memset(uuid, 0, 16);
  return kCudaSuccess;
}
// The GPU does not render the OpenGL context of the process.
int cuGLGetDevices_v2(unsigned* count, int*, unsigned, int) {
  *count = 0;
  return kCudaErrorInvalidGraphicsContext;
}
int cuGetErrorName(int, const char** name) {
  *name = "CUDA_ERROR_FAKE";
  return kCudaSuccess;
}
int cuGetErrorString(int, const char** text) {
  *text = "fake NVIDIA driver";
  return kCudaSuccess;
}

// Present in a real driver, never answered here.
#define KELVORA_UNSUPPORTED_CUDA(name) \
  int name() { return kCudaErrorNotSupported; }
KELVORA_UNSUPPORTED_CUDA(cuDeviceGetAttribute)
KELVORA_UNSUPPORTED_CUDA(cuDeviceGetName)
KELVORA_UNSUPPORTED_CUDA(cuDeviceComputeCapability)
KELVORA_UNSUPPORTED_CUDA(cuCtxGetCurrent)
KELVORA_UNSUPPORTED_CUDA(cuCtxSetLimit)
KELVORA_UNSUPPORTED_CUDA(cuMemAlloc_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemAllocPitch_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemAllocManaged)
KELVORA_UNSUPPORTED_CUDA(cuMemsetD8Async)
KELVORA_UNSUPPORTED_CUDA(cuMemFree_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemcpy)
KELVORA_UNSUPPORTED_CUDA(cuMemcpyAsync)
KELVORA_UNSUPPORTED_CUDA(cuMemcpy2D_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemcpy2DAsync_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemcpyHtoD_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemcpyHtoDAsync_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemcpyDtoH_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemcpyDtoHAsync_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemcpyDtoD_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemcpyDtoDAsync_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemHostRegister_v2)
KELVORA_UNSUPPORTED_CUDA(cuMemHostUnregister)
KELVORA_UNSUPPORTED_CUDA(cuDevicePrimaryCtxRetain)
KELVORA_UNSUPPORTED_CUDA(cuDevicePrimaryCtxRelease)
KELVORA_UNSUPPORTED_CUDA(cuDevicePrimaryCtxSetFlags)
KELVORA_UNSUPPORTED_CUDA(cuDevicePrimaryCtxGetState)
KELVORA_UNSUPPORTED_CUDA(cuDevicePrimaryCtxReset)
KELVORA_UNSUPPORTED_CUDA(cuStreamCreate)
KELVORA_UNSUPPORTED_CUDA(cuStreamQuery)
KELVORA_UNSUPPORTED_CUDA(cuStreamSynchronize)
KELVORA_UNSUPPORTED_CUDA(cuStreamDestroy_v2)
KELVORA_UNSUPPORTED_CUDA(cuStreamAddCallback)
KELVORA_UNSUPPORTED_CUDA(cuStreamWaitEvent)
KELVORA_UNSUPPORTED_CUDA(cuEventCreate)
KELVORA_UNSUPPORTED_CUDA(cuEventDestroy_v2)
KELVORA_UNSUPPORTED_CUDA(cuEventSynchronize)
KELVORA_UNSUPPORTED_CUDA(cuEventQuery)
KELVORA_UNSUPPORTED_CUDA(cuEventRecord)
KELVORA_UNSUPPORTED_CUDA(cuLaunchKernel)
KELVORA_UNSUPPORTED_CUDA(cuLinkCreate)
KELVORA_UNSUPPORTED_CUDA(cuLinkAddData)
KELVORA_UNSUPPORTED_CUDA(cuLinkComplete)
KELVORA_UNSUPPORTED_CUDA(cuLinkDestroy)
KELVORA_UNSUPPORTED_CUDA(cuModuleLoadData)
KELVORA_UNSUPPORTED_CUDA(cuModuleUnload)
KELVORA_UNSUPPORTED_CUDA(cuModuleGetFunction)
KELVORA_UNSUPPORTED_CUDA(cuModuleGetGlobal)
KELVORA_UNSUPPORTED_CUDA(cuTexObjectCreate)
KELVORA_UNSUPPORTED_CUDA(cuTexObjectDestroy)
KELVORA_UNSUPPORTED_CUDA(cuGraphicsGLRegisterImage)
KELVORA_UNSUPPORTED_CUDA(cuGraphicsUnregisterResource)
KELVORA_UNSUPPORTED_CUDA(cuGraphicsMapResources)
KELVORA_UNSUPPORTED_CUDA(cuGraphicsUnmapResources)
KELVORA_UNSUPPORTED_CUDA(cuGraphicsSubResourceGetMappedArray)
KELVORA_UNSUPPORTED_CUDA(cuGraphicsResourceGetMappedPointer_v2)
KELVORA_UNSUPPORTED_CUDA(cuArrayCreate_v2)
KELVORA_UNSUPPORTED_CUDA(cuArray3DCreate_v2)
KELVORA_UNSUPPORTED_CUDA(cuArrayDestroy)
// Windows's driver also has Direct3D 11 interop, which NVIDIA's loader asks for there.
KELVORA_UNSUPPORTED_CUDA(cuD3D11GetDevice)
KELVORA_UNSUPPORTED_CUDA(cuD3D11GetDevices)
KELVORA_UNSUPPORTED_CUDA(cuGraphicsD3D11RegisterResource)
#undef KELVORA_UNSUPPORTED_CUDA

// --- NVML (libnvidia-ml.so.1) ---------------------------------------------------------------

int nvmlInit_v2() { return kNvmlSuccess; }
int nvmlShutdown() { return kNvmlSuccess; }
int nvmlSystemGetDriverVersion(char* out, unsigned size) {
  std::strncpy(out, "550.54.14", size);
  if (size > 0) out[size - 1] = '\0';
  return kNvmlSuccess;
}
// No per-device details: obs-nvenc-test then reports the device without them.
int nvmlDeviceGetHandleByPciBusId_v2(const char*, void**) { return kNvmlErrorNotFound; }

#define KELVORA_UNSUPPORTED_NVML(name) \
  int name() { return kNvmlErrorNotSupported; }
KELVORA_UNSUPPORTED_NVML(nvmlDeviceGetUUID)
KELVORA_UNSUPPORTED_NVML(nvmlDeviceGetName)
KELVORA_UNSUPPORTED_NVML(nvmlDeviceGetCurrPcieLinkGeneration)
KELVORA_UNSUPPORTED_NVML(nvmlDeviceGetCurrPcieLinkWidth)
KELVORA_UNSUPPORTED_NVML(nvmlDeviceGetArchitecture)
KELVORA_UNSUPPORTED_NVML(nvmlDeviceGetEncoderSessions)
KELVORA_UNSUPPORTED_NVML(nvmlDeviceGetEncoderCapacity)
KELVORA_UNSUPPORTED_NVML(nvmlDeviceGetEncoderUtilization)
#undef KELVORA_UNSUPPORTED_NVML

}  // extern "C"
