// Certificates made at test time: a private certificate authority and the server identities
// it vouches for.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace session_service {

// Owning OpenSSL handles.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using CertificatePtr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A server's certificate and private key.
struct ServerIdentity {
  CertificatePtr certificate;
  KeyPtr key;
  explicit operator bool() const { return certificate && key; }
};

// A certificate authority that exists only for this run; nothing trusts it unless pointed at
// its certificate file.
class TestAuthority {
 public:
  // nullptr when OpenSSL cannot make the key or the certificate.
  static std::unique_ptr<TestAuthority> create(const std::string& commonName);

  std::string certificatePem() const;
  bool writeCertificatePem(const std::filesystem::path& file) const;

  // A server certificate for `subjectAltNames` in OpenSSL's notation, e.g.
  // "DNS:localhost,IP:127.0.0.1"; an empty identity on failure.
  ServerIdentity issue(const std::string& subjectAltNames) const;

 private:
  TestAuthority() = default;
  CertificatePtr certificate_;
  KeyPtr key_;
};

}  // namespace session_service
