#include "platform/https_get.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

namespace {

constexpr DWORD kReadChunk = 2048;

// The name of the WinHTTP errors a session check meets, for the log.
const char* winHttpErrorName(DWORD error) {
  switch (error) {
#define KELVORA_NAME(code) \
  case code:               \
    return #code;
    KELVORA_NAME(ERROR_WINHTTP_TIMEOUT)
    KELVORA_NAME(ERROR_WINHTTP_INTERNAL_ERROR)
    KELVORA_NAME(ERROR_WINHTTP_INVALID_URL)
    KELVORA_NAME(ERROR_WINHTTP_UNRECOGNIZED_SCHEME)
    KELVORA_NAME(ERROR_WINHTTP_NAME_NOT_RESOLVED)
    KELVORA_NAME(ERROR_WINHTTP_OPERATION_CANCELLED)
    KELVORA_NAME(ERROR_WINHTTP_CANNOT_CONNECT)
    KELVORA_NAME(ERROR_WINHTTP_CONNECTION_ERROR)
    KELVORA_NAME(ERROR_WINHTTP_RESEND_REQUEST)
    KELVORA_NAME(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED)
    KELVORA_NAME(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID)
    KELVORA_NAME(ERROR_WINHTTP_SECURE_CERT_CN_INVALID)
    KELVORA_NAME(ERROR_WINHTTP_SECURE_INVALID_CA)
    KELVORA_NAME(ERROR_WINHTTP_SECURE_CERT_REV_FAILED)
    KELVORA_NAME(ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
    KELVORA_NAME(ERROR_WINHTTP_SECURE_FAILURE)
    KELVORA_NAME(ERROR_WINHTTP_SECURE_CERT_REVOKED)
    KELVORA_NAME(ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE)
    KELVORA_NAME(ERROR_WINHTTP_INVALID_SERVER_RESPONSE)
    KELVORA_NAME(ERROR_WINHTTP_HEADER_NOT_FOUND)
    KELVORA_NAME(ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR)
    KELVORA_NAME(ERROR_WINHTTP_AUTODETECTION_FAILED)
    KELVORA_NAME(ERROR_NOT_ENOUGH_MEMORY)
    KELVORA_NAME(ERROR_INVALID_PARAMETER)
#undef KELVORA_NAME
    default:
      return nullptr;
  }
}

// Notes the call that failed and the error it left, and hands the answer back.
HttpsAnswer failed(HttpsAnswer& answer, const char* call, DWORD error = GetLastError()) {
  answer.failure = std::string(call) + " failed: error " + std::to_string(error);
  if (const char* name = winHttpErrorName(error)) answer.failure += std::string(" (") + name + ")";
  return answer;
}

HttpsAnswer refused(HttpsAnswer& answer, std::string why) {
  answer.failure = std::move(why);
  return answer;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

// One WinHTTP handle, closed once.
class Internet {
 public:
  explicit Internet(HINTERNET handle = nullptr) : handle_(handle) {}
  ~Internet() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  // Hands the handle over without closing it.
  HINTERNET release() {
    HINTERNET handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  operator HINTERNET() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// The authorities of a PEM bundle, and a chain engine that trusts those and nothing else.
class TrustedSet {
 public:
  TrustedSet() = default;
  TrustedSet(const TrustedSet&) = delete;
  TrustedSet& operator=(const TrustedSet&) = delete;
  ~TrustedSet() {
    if (engine_) CertFreeCertificateChainEngine(engine_);
    if (store_) CertCloseStore(store_, 0);
  }

  // False when the file cannot be read or holds no certificate.
  bool load(const std::string& pemFile) {
    std::string pem;
    if (!readFile(pemFile, pem)) return false;
    store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store_) return false;
    int added = 0;
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
      size_t end = pem.find(kEnd, at);
      if (end == std::string::npos) break;
      end += kEnd.size();
      added += addPemCertificate(pem.data() + at, static_cast<DWORD>(end - at));
      at = end;
    }
    if (added == 0) return false;

    CERT_CHAIN_ENGINE_CONFIG config{};
    // Wine 8 refuses the full size of this record; the shorter one ends before the last field,
    // which the engine does not use.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = store_;
    return CertCreateCertificateChainEngine(&config, &engine_) != FALSE;
  }

  // True when `certificate` chains to one of the authorities and names `host`.
  bool vouchesFor(const CERT_CONTEXT* certificate, const std::wstring& host) const {
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    if (!CertGetCertificateChain(engine_, certificate, nullptr, certificate->hCertStore,
                                 &chainPara, 0, nullptr, &chain))
      return false;

    HTTPSPolicyCallbackData ssl{};
    ssl.cbStruct = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // Both the chain's own verdict and the SSL policy (name, usage) must be clean; Wine's policy
    // check alone lets an untrusted root pass.
    bool ok = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR &&
              CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
              status.dwError == 0;
    CertFreeCertificateChain(chain);
    return ok;
  }

 private:
  static bool readFile(const std::string& utf8Path, std::string& content) {
    FILE* file = _wfopen(widen(utf8Path).c_str(), L"rb");
    if (!file) return false;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) content.append(chunk, n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
  }

  int addPemCertificate(const char* pem, DWORD length) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr))
      return 0;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem, length, CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
      return 0;
    return CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING,
                                            reinterpret_cast<const BYTE*>(der.data()), size,
                                            CERT_STORE_ADD_ALWAYS, nullptr)
               ? 1
               : 0;
  }

  HCERTSTORE store_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
};

// A secure GET request on `connection` with cookies, redirects and automatic authentication
// switched off. With `privateTrust`, WinHTTP lets an unknown root pass and the caller checks the
// chain itself. Without a request, `error` holds the failed call's error.
HINTERNET openRequest(HINTERNET connection, const std::wstring& path, bool privateTrust,
                      int receiveMs, DWORD& error) {
  Internet request(WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_SECURE));
  // Read before the handle is closed, which may overwrite it.
  auto fail = [&error] {
    error = GetLastError();
    return nullptr;
  };
  if (!request) return fail();
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                   WINHTTP_DISABLE_AUTHENTICATION;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
    return fail();
  // The wait for the answer's first bytes (the TLS handshake included) has the receive limit
  // too; Wine otherwise waits for a silent server without end.
  DWORD receive = static_cast<DWORD>(receiveMs);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive))
    return fail();
  if (privateTrust) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      return fail();
  }
  return request.release();
}

Certificate serverCertificate(HINTERNET request) {
  const CERT_CONTEXT* certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size))
    return nullptr;
  return Certificate(certificate);
}

// Reads what is left of an answer's body, up to `limit` bytes, so the connection can carry the
// next request.
void drainBody(HINTERNET request, size_t limit) {
  char chunk[kReadChunk];
  size_t total = 0;
  for (DWORD read = 0; total <= limit; total += read) {
    if (!WinHttpReadData(request, chunk, sizeof chunk, &read) || read == 0) return;
  }
}

}  // namespace

HttpsAnswer httpsGet(const HttpsRequest& request, std::size_t maxBody) {
  HttpsAnswer answer;
  const std::wstring host = widen(request.hostName);
  const std::wstring path = widen(request.path);
  const bool privateTrust = !request.caFile.empty();

  // Closed in reverse order of declaration: request, connection, session.
  Internet session(WinHttpOpen(widen(request.userAgent).c_str(),
                               WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed(answer, "WinHttpOpen");
  if (!WinHttpSetTimeouts(session, request.resolveMs, request.connectMs, request.sendMs,
                          request.receiveMs))
    return failed(answer, "WinHttpSetTimeouts");
  Internet connection(WinHttpConnect(session, host.c_str(), request.port, 0));
  if (!connection) return failed(answer, "WinHttpConnect");

  // With a private authority, WinHTTP can only be told to let an unknown root pass, and a chain
  // checked after a request is sent is checked too late for what the request carried. So the
  // server first proves itself on a request that carries nothing but the path; the headers
  // follow only once its chain is verified.
  TrustedSet trusted;
  Certificate proven;
  if (privateTrust) {
    if (!trusted.load(request.caFile))
      return refused(answer, "the authority file holds no readable certificate");
    DWORD error = 0;
    Internet probe(openRequest(connection, path, true, request.receiveMs, error));
    if (!probe) return failed(answer, "setting up the request", error);
    if (!WinHttpSendRequest(probe, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0))
      return failed(answer, "WinHttpSendRequest");
    if (!WinHttpReceiveResponse(probe, nullptr)) return failed(answer, "WinHttpReceiveResponse");
    proven = serverCertificate(probe);
    if (!proven) return failed(answer, "WinHttpQueryOption");
    if (!trusted.vouchesFor(proven.get(), host))
      return refused(answer, "the authority file does not vouch for the server's certificate");
    drainBody(probe, maxBody);
  }

  DWORD error = 0;
  Internet get(openRequest(connection, path, privateTrust, request.receiveMs, error));
  if (!get) return failed(answer, "setting up the request", error);
  std::wstring headers;
  for (const std::string& line : request.headers) {
    if (!headers.empty()) headers += L"\r\n";
    headers += widen(line);
  }
  if (!WinHttpSendRequest(get, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return failed(answer, "WinHttpSendRequest");
  if (!WinHttpReceiveResponse(get, nullptr)) return failed(answer, "WinHttpReceiveResponse");
  if (privateTrust) {
    // The answer counts only from the server that proved itself (normally the same connection).
    Certificate answered = serverCertificate(get);
    if (!answered || !trusted.vouchesFor(answered.get(), host) ||
        !CertCompareCertificate(X509_ASN_ENCODING, answered->pCertInfo, proven->pCertInfo))
      return refused(answer, "the answer came from another server than the one that proved itself");
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(get, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failed(answer, "WinHttpQueryHeaders");
  answer.status = static_cast<long>(status);
  if (status != 200) return answer;

  char chunk[kReadChunk];
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(get, chunk, sizeof chunk, &read)) return failed(answer, "WinHttpReadData");
    if (read == 0) break;
    if (answer.body.size() + read > maxBody)
      return refused(answer, "the answer's body is over " + std::to_string(maxBody) + " bytes");
    answer.body.append(chunk, read);
  }
  answer.complete = true;
  return answer;
}

}  // namespace platform
