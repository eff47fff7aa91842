// The demo's kelvora-session-service program, started the way the demo starts it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "session/session.h"
#include "support/temp_dir.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LineReader;
using testing_support::Subprocess;

// Runs the program once for each way of ending it and expects exit status 0 both times. Each round
// has its own temporary folder, so a certificate file left by the first cannot satisfy the second.
TEST(SessionServiceProgram, ServesChecksUntilToldToStop) {
  struct Case {
    const char* what;
    bool bySignal;
  };
  for (const Case& c : {Case{"standard input closed", false}, Case{"SIGTERM", true}}) {
    SCOPED_TRACE(c.what);
    auto dir = testing_support::TempDir::create("kelvora-service-");
    ASSERT_TRUE(dir);
    const std::string caFile = (dir->path() / "ca.pem").string();
    Subprocess::Options options;
    options.argv = {KELVORA_SESSION_SERVICE_BIN, "--ca-out", caFile};
    options.pipeStdin = true;
    options.pipeStdout = true;
    std::string error;
    auto process = Subprocess::start(options, &error);
    ASSERT_TRUE(process) << error;

    // The program prints its address only after it has written the certificate file and bound its
    // port, so the session check can rely on both once this line has arrived.
    LineReader reader(process->stdoutFd());
    auto host = reader.readLine(10s);
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->starts_with("localhost:")) << *host;
    EXPECT_EQ(verifySession("demoToken", {*host, caFile}), SessionResult::valid);

    // The signal is sent without closing standard input first, so each round exercises one trigger
    // alone.
    if (c.bySignal)
      process->signal(SIGTERM);
    else
      process->closeStdin();
    auto status = process->wait(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
  }
}

// With no arguments argc is 1 instead of 3, so main returns the 2 from usage().
TEST(SessionServiceProgram, RefusesToRunWithoutACertificatePath) {
  EXPECT_EQ(testing_support::runCommand({KELVORA_SESSION_SERVICE_BIN}), 2);
}

}  // namespace
