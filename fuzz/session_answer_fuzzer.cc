// Fuzz target: the session service's answer as the check judges it (status, whether the body
// arrived whole, the body). Besides crashes, leaks and sanitizer reports it stops when a
// judgement breaks the rules that the recorder's safety rests on:
// - only 401 and 403 reject, whatever came with them;
// - only a complete 200 answer can make a session valid, and only when its body is a JSON
//   object whose "id" is a non-empty string (checked against a second JSON reader);
// - the same answer is always judged the same way.
#include <util/base.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_oracle.h"
#include "session/answer.h"

namespace {

void dropLogLine(int, const char*, va_list, void*) {}

void check(bool ok, const char* broken) {
  if (ok) return;
  fprintf(stderr, "session answer: %s\n", broken);
  abort();
}

// The first byte picks the status (its low six bits: one of the statuses that matter, so that
// most inputs reach the body, or else any status from the next two bytes) and whether the body
// was cut off (bit 6). The body follows the first three bytes.
constexpr long kStatuses[] = {200, 200, 200, 200, 401, 403, 0, 204, 301, 302, 400, 402, 404, 500};
constexpr size_t kStatusCount = sizeof kStatuses / sizeof kStatuses[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base_set_log_handler(dropLogLine, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned pick = data[0] & 0x3F;
  const long status = pick < kStatusCount ? kStatuses[pick] : static_cast<long>(data[1]) << 8 | data[2];
  const bool complete = (data[0] & 0x40) == 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::string why;
  const SessionResult result = judgeAnswer(status, complete, body, "", &why);
  check(judgeAnswer(status, complete, body, "", nullptr) == result,
        "the same answer was judged twice differently");
  check(why.empty() == (result == SessionResult::valid), "a reason for a valid session, or none");
  // The reason goes to the log, and the answer may echo the token: it is made of the status
  // alone.
  const std::string code = std::to_string(status);
  check(why.empty() || why == "the service refused the session (status " + code + ")" ||
            why == "the service answered status " + code || why == "no complete answer" ||
            why == "no answer: no complete answer" ||
            why == "the answer names no user (no JSON record with a non-empty \"id\" string)",
        "a reason made of more than the status");

  const bool refusal = status == 401 || status == 403;
  check((result == SessionResult::rejected) == refusal, "a rejection that is not 401 or 403");
  if (result == SessionResult::valid) {
    check(status == 200 && complete, "a valid session without a complete 200 answer");
    check(namesUser(body), "a valid session whose body names no user");
  }
  return 0;
}
