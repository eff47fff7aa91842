/*
 * Creates P-256 keys and X.509 certificates with OpenSSL for tests in which a client checks a
 * server's identity. `create` makes a self-signed authority and `issue` signs server certificates
 * with its key, both through makeCertificate, which signs again until both halves of the signature
 * have full length. The authority's key and certificate are set in `create` and only read
 * afterwards, so `issue` can be called repeatedly. Clients get the authority's certificate as PEM
 * text or as a file.
 */
#include "session_service/test_authority.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <utility>
#include <vector>

namespace session_service {
namespace {

constexpr long kValidBeforeNow = 60L * 60;          // tolerate clocks a little behind
constexpr long kValidAfterNow = 2L * 24 * 60 * 60;  // outlives any test run

using Extensions = std::vector<std::pair<int, std::string>>;

KeyPtr makeKey() { return KeyPtr(EVP_EC_gen("P-256")); }

// 63 bits keep the serial positive and within 8 bytes. BN_to_ASN1_INTEGER fills the integer that
// the certificate already owns, so its result needs no free.
bool setRandomSerial(X509* certificate) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  return serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Wine 8's crypt32 joins an ECDSA signature's r and s without padding either to the key's size,
// so it fails to verify one whose r or s happens to be shorter than 32 bytes (1 signature in
// about 128): the Windows engine's session check under Wine then refused the test's server now
// and then. Windows itself verifies such signatures.
constexpr int kSigningAttempts = 64;
constexpr int kP256Bytes = 32;

// Measures r and s as numbers, without leading zero bytes: an r below 2^248 counts 31 bytes or
// fewer and gives false. A signature that is missing or cannot be parsed gives false too.
bool signatureHasFullLengthHalves(const X509* certificate) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  if (!signature) return false;
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  // d2i_ECDSA_SIG moves `der` forward, so it gets a local pointer; r and s below belong to
  // `parsed` and must not be freed.
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
      d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature)), &ECDSA_SIG_free);
  if (!parsed) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  return BN_num_bytes(r) == kP256Bytes && BN_num_bytes(s) == kP256Bytes;
}

// Builds and signs a certificate; a self-signed one when `issuer` is null.
CertificatePtr makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey,
                               X509* issuer, EVP_PKEY* issuerKey, const Extensions& extensions) {
  CertificatePtr certificate(X509_new());
  if (!certificate) return nullptr;
  X509* c = certificate.get();
  X509_NAME* subject = X509_get_subject_name(c);
  // The encoded value 2 means X.509 v3, the version that may carry extensions. The issuer name
  // comes last because a self-signed certificate copies its own subject, which must be filled by
  // then.
  bool ok = X509_set_version(c, 2) == 1 && setRandomSerial(c) &&
            X509_gmtime_adj(X509_getm_notBefore(c), -kValidBeforeNow) &&
            X509_gmtime_adj(X509_getm_notAfter(c), kValidAfterNow) &&
            X509_set_pubkey(c, subjectKey) == 1 &&
            X509_NAME_add_entry_by_txt(
                subject, "CN", MBSTRING_ASC,
                reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
            X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : subject) == 1;
  if (!ok) return nullptr;

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Some extension values are worked out from this context: "hash" from the subject's public key,
  // which must be set already, and "keyid:always" from the issuer's subject key identifier, which
  // `create` gives the authority.
  X509V3_set_ctx(&context, issuer ? issuer : c, c, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) return nullptr;
    // X509_add_ext stores a copy, so ours is freed whether or not the call succeeded.
    ok = X509_add_ext(c, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    if (!ok) return nullptr;
  }
  // ECDSA picks a new random nonce at each signing, so a short signature is simply made again.
  for (int attempt = 0; attempt < kSigningAttempts; ++attempt) {
    // The signature covers the extensions, so signing follows them; a further attempt replaces
    // only the signature and keeps the names, key and serial.
    if (X509_sign(c, issuerKey, EVP_sha256()) <= 0) return nullptr;
    if (signatureHasFullLengthHalves(c)) return certificate;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TestAuthority> TestAuthority::create(const std::string& commonName) {
  std::unique_ptr<TestAuthority> authority(new TestAuthority);
  authority->key_ = makeKey();
  if (!authority->key_) return nullptr;
  authority->certificate_ = makeCertificate(commonName, authority->key_.get(), nullptr,
                                            authority->key_.get(),
                                            {{NID_basic_constraints, "critical,CA:TRUE"},
                                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                             {NID_subject_key_identifier, "hash"}});
  if (!authority->certificate_) return nullptr;
  return authority;
}

std::string TestAuthority::certificatePem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), &BIO_free);
  if (!memory || PEM_write_bio_X509(memory.get(), certificate_.get()) != 1) return {};
  char* bytes = nullptr;
  // `bytes` points into the BIO's own buffer, hence the copy into a string before `memory` is
  // freed.
  long length = BIO_get_mem_data(memory.get(), &bytes);
  return length > 0 ? std::string(bytes, static_cast<std::size_t>(length)) : std::string();
}

bool TestAuthority::writeCertificatePem(const std::filesystem::path& file) const {
  std::string pem = certificatePem();
  if (pem.empty()) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << pem;
  // Closing flushes, so a write that fails only then, as on a full disk, still shows in the state
  // returned below.
  out.close();
  return static_cast<bool>(out);
}

ServerIdentity TestAuthority::issue(const std::string& subjectAltNames) const {
  ServerIdentity identity;
  identity.key = makeKey();
  if (!identity.key) return {};
  identity.certificate = makeCertificate("kelvora test server", identity.key.get(),
                                         certificate_.get(), key_.get(),
                                         {{NID_basic_constraints, "critical,CA:FALSE"},
                                          {NID_key_usage, "critical,digitalSignature"},
                                          {NID_ext_key_usage, "serverAuth"},
                                          {NID_subject_alt_name, subjectAltNames},
                                          {NID_subject_key_identifier, "hash"},
                                          {NID_authority_key_identifier, "keyid:always"}});
  // Returning an empty identity drops the new key as well, so the caller never holds a key without
  // its certificate.
  if (!identity.certificate) return {};
  return identity;
}

}  // namespace session_service
