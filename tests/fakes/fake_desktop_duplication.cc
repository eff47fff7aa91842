// A fake of DXGI desktop duplication for the Windows engine under Wine, whose DuplicateOutput and
// DuplicateOutput1 are stubs: with them the screen capture of Windows 8 and later records black.
// It is a libobs plug-in module that a Wine test installs in place of the optional obs-qsv11. Its
// load points those two methods of Wine's DXGI outputs (one method table serves every output) at
// a duplication that, for each frame asked of it, copies the output's part of the screen with GDI
// into a Direct3D 11 texture, as the real one hands over the desktop image: BGRA, opaque, without
// the pointer. Never shipped.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_5.h>
#include <obs-module.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

OBS_DECLARE_MODULE()

namespace {

// A broken test set-up must not pass for a behaviour, so it ends the process loudly.
[[noreturn]] void setupError(const char* what, HRESULT hr) {
  std::fprintf(stderr, "kelvora-fake-desktop-duplication: %s (0x%08lx)\n", what,
               static_cast<unsigned long>(hr));
  std::fflush(stderr);
  std::abort();
}

class FakeDuplication final : public IDXGIOutputDuplication {
 public:
  // Takes over `device` and `context`.
  FakeDuplication(ID3D11Device* device, ID3D11DeviceContext* context, const RECT& desktop)
      : device_(device), context_(context), desktop_(desktop) {}

  HRESULT create() {
    const LONG width = desktop_.right - desktop_.left;
    const LONG height = desktop_.bottom - desktop_.top;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    HRESULT hr = device_->CreateTexture2D(&desc, nullptr, &texture_);
    if (FAILED(hr)) return hr;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as the texture
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    memoryDc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(memoryDc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (!memoryDc_ || !bitmap_) return E_FAIL;
    SelectObject(memoryDc_, bitmap_);
    return S_OK;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) ||
        riid == __uuidof(IDXGIOutputDuplication)) {
      AddRef();
      *object = static_cast<IDXGIOutputDuplication*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IDXGIObject: nothing in libobs asks for these.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
    *parent = nullptr;
    return E_NOTIMPL;
  }

  // IDXGIOutputDuplication
  void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override {
    *desc = {};
    desc->ModeDesc.Width = static_cast<UINT>(desktop_.right - desktop_.left);
    desc->ModeDesc.Height = static_cast<UINT>(desktop_.bottom - desktop_.top);
    desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
    desc->DesktopImageInSystemMemory = FALSE;
  }

  HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT, DXGI_OUTDUPL_FRAME_INFO* info,
                                             IDXGIResource** resource) override {
    if (acquired_) return DXGI_ERROR_INVALID_CALL;
    const LONG width = desktop_.right - desktop_.left;
    const LONG height = desktop_.bottom - desktop_.top;
    HDC screen = GetDC(nullptr);
    const BOOL copied =
        BitBlt(memoryDc_, 0, 0, width, height, screen, desktop_.left, desktop_.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    if (!copied) return DXGI_ERROR_ACCESS_LOST;
    GdiFlush();
    // GDI leaves the fourth byte 0; the desktop image is opaque.
    auto* pixel = static_cast<uint32_t*>(bits_);
    for (LONG i = 0; i < width * height; ++i) pixel[i] |= 0xff000000u;
    context_->UpdateSubresource(texture_, 0, nullptr, bits_, static_cast<UINT>(width) * 4, 0);

    HRESULT hr = texture_->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(resource));
    if (FAILED(hr)) return hr;
    *info = {};
    QueryPerformanceCounter(&info->LastPresentTime);
    info->AccumulatedFrames = 1;
    acquired_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT, RECT*, UINT* required) override {
    *required = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT* required) override {
    *required = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT, void*, UINT* required,
                                                 DXGI_OUTDUPL_POINTER_SHAPE_INFO*) override {
    *required = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT*) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() override { return DXGI_ERROR_INVALID_CALL; }
  HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
    if (!acquired_) return DXGI_ERROR_INVALID_CALL;
    acquired_ = false;
    return S_OK;
  }

 private:
  ~FakeDuplication() {
    if (bitmap_) DeleteObject(bitmap_);
    if (memoryDc_) DeleteDC(memoryDc_);
    if (texture_) texture_->Release();
    context_->Release();
    device_->Release();
  }

  std::atomic<ULONG> refs_{1};
  ID3D11Device* device_;
  ID3D11DeviceContext* context_;
  const RECT desktop_;
  ID3D11Texture2D* texture_ = nullptr;
  HDC memoryDc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  void* bits_ = nullptr;
  bool acquired_ = false;
};

HRESULT duplicate(IDXGIOutput* output, IUnknown* deviceObject, IDXGIOutputDuplication** out) {
  *out = nullptr;
  DXGI_OUTPUT_DESC desc;
  HRESULT hr = output->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  ID3D11Device* device = nullptr;
  hr = deviceObject->QueryInterface(__uuidof(ID3D11Device), reinterpret_cast<void**>(&device));
  if (FAILED(hr)) return hr;
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  auto* duplication = new FakeDuplication(device, context, desc.DesktopCoordinates);
  hr = duplication->create();
  if (FAILED(hr)) {
    duplication->Release();
    return hr;
  }
  *out = duplication;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE fakeDuplicateOutput(IDXGIOutput1* self, IUnknown* device,
                                              IDXGIOutputDuplication** out) {
  return duplicate(self, device, out);
}

HRESULT STDMETHODCALLTYPE fakeDuplicateOutput1(IDXGIOutput5* self, IUnknown* device, UINT, UINT,
                                               const DXGI_FORMAT*, IDXGIOutputDuplication** out) {
  return duplicate(self, device, out);
}

// Slots in the method table of IDXGIOutput5 (dxgi1_5.h): IUnknown 3, IDXGIObject 4, IDXGIOutput
// 12, then IDXGIOutput1's GetDisplayModeList1, FindClosestMatchingMode1, GetDisplaySurfaceData1,
// DuplicateOutput; IDXGIOutput2 to 4 one each; then IDXGIOutput5's DuplicateOutput1.
constexpr size_t kDuplicateOutputSlot = 22;
constexpr size_t kDuplicateOutput1Slot = 26;

void replaceSlot(void** table, size_t slot, void* function) {
  DWORD previous = 0;
  if (!VirtualProtect(&table[slot], sizeof(void*), PAGE_READWRITE, &previous))
    setupError("cannot make the DXGI output's method table writable", HRESULT_FROM_WIN32(GetLastError()));
  table[slot] = function;
  VirtualProtect(&table[slot], sizeof(void*), previous, &previous);
}

void installFakeDuplication() {
  IDXGIFactory1* factory = nullptr;
  HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) setupError("no DXGI factory", hr);
  IDXGIAdapter1* adapter = nullptr;
  hr = factory->EnumAdapters1(0, &adapter);
  if (FAILED(hr)) setupError("no DXGI adapter", hr);
  IDXGIOutput* output = nullptr;
  hr = adapter->EnumOutputs(0, &output);
  if (FAILED(hr)) setupError("no DXGI output", hr);
  IDXGIOutput1* output1 = nullptr;
  hr = output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1));
  if (FAILED(hr)) setupError("the DXGI output is no IDXGIOutput1", hr);
  replaceSlot(*reinterpret_cast<void***>(output1), kDuplicateOutputSlot,
              reinterpret_cast<void*>(&fakeDuplicateOutput));
  output1->Release();
  // libobs asks for DuplicateOutput1 where the output has it.
  IDXGIOutput5* output5 = nullptr;
  if (SUCCEEDED(output->QueryInterface(__uuidof(IDXGIOutput5), reinterpret_cast<void**>(&output5)))) {
    replaceSlot(*reinterpret_cast<void***>(output5), kDuplicateOutput1Slot,
                reinterpret_cast<void*>(&fakeDuplicateOutput1));
    output5->Release();
  }

  output->Release();
  adapter->Release();
  factory->Release();
}

// Wine tells a process the pointer's image only while one of its windows is in front (a desktop
// always has one), so a thread of the fake keeps a window of one grey pixel in front, at the
// top-left corner, with the arrow as its cursor.
DWORD WINAPI keepAWindowInFront(void*) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = CreateSolidBrush(RGB(128, 128, 128));
  windowClass.lpszClassName = L"KelvoraFakeDuplicationFront";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"",
                                WS_POPUP | WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  if (!window) setupError("cannot create the window in front", HRESULT_FROM_WIN32(GetLastError()));
  SetForegroundWindow(window);
  SetCursor(windowClass.hCursor);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

MODULE_EXPORT const char* obs_module_name(void) { return "kelvora-fake-desktop-duplication"; }

bool obs_module_load(void) {
  installFakeDuplication();
  HANDLE front = CreateThread(nullptr, 0, keepAWindowInFront, nullptr, 0, nullptr);
  if (!front) setupError("cannot start the window's thread", HRESULT_FROM_WIN32(GetLastError()));
  CloseHandle(front);
  std::fprintf(stderr, "kelvora-fake-desktop-duplication: DXGI outputs duplicate through GDI\n");
  return true;
}
