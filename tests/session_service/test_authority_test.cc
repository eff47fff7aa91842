// The test authority's certificates, which the Windows engine checks under Wine.
#include "session_service/test_authority.h"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include <memory>

namespace session_service {
namespace {

// The lengths of the two halves of a certificate's ECDSA signature, in bytes.
std::pair<int, int> signatureHalves(const X509* certificate) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
      d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature)), &ECDSA_SIG_free);
  if (!parsed) return {0, 0};
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  return {BN_num_bytes(r), BN_num_bytes(s)};
}

// Wine's crypt32 refuses an ECDSA signature whose r or s is shorter than the key (about 1 in
// 128 come out so), which made the Wine session tests fail now and then. 300 server
// certificates would hold such a signature with a chance of about 9 in 10.
TEST(TestAuthority, SignsOnlyWithFullLengthSignatures) {
  auto authority = TestAuthority::create("kelvora test authority");
  ASSERT_TRUE(authority);
  for (int i = 0; i < 300; ++i) {
    ServerIdentity identity = authority->issue("DNS:localhost,IP:127.0.0.1");
    ASSERT_TRUE(identity);
    EXPECT_EQ(signatureHalves(identity.certificate.get()), std::make_pair(32, 32)) << i;
  }
}

}  // namespace
}  // namespace session_service
