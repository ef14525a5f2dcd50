// The built executable against the local emulator, as the demo runs it: a
// session pointing at the emulator, the apps' documents served over HTTPS by
// an authority the process trusts through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "emulator/emulator.h"
#include "emulator/session.h"
#include "support/http_tls.h"
#include "support/session_fixture.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

// The space the session targets. Bare names in the tests below, such as "pets" or "orders", are
// looked up as apps there.
constexpr char kDevSpace[] = "a3c1e5f7-2b4d-4e6f-8a0c-1e3f5a7c9e01";

// Gives each test its own certificates, emulator and session file, all kept under one temporary
// directory, so no test sees another's state.
class EmulatorRoundTripTest : public ::testing::Test {
 protected:
  // The order matters: the emulator's options take the paths of certificate files that must
  // already be written, and the session records the emulator's URL, so the emulator is started
  // before the session is written.
  void SetUp() override {
    const TestCertificates tls = MakeTestCertificates(dir_.path() / "tls");
    ca_path_ = tls.ca_path;
    emulator::Options options;
    options.fixture = examples_ / "cloud_foundry.json";
    options.tls_cert = tls.cert_path;
    options.tls_key = tls.key_path;
    emulator_ = std::make_unique<emulator::Emulator>(options);
    emulator_->Start();
    cf_home_ = WriteSessionFile(
        dir_.path() / "cf",
        {.target = emulator_->Url(),
         .access_token = "bearer " + MakeTestJwt("5f0e8a52-7c1d-4b7e-9a53-2d6f1c0e9b11", "demo",
                                                 "demo@example.com"),
         .space_guid = kDevSpace,
         .space_name = "dev",
         .org_guid = "0b8e6d3c-1f2a-4c5b-8d7e-6a9f0e1d2c33",
         .org_name = "demo-org"});
    // HOME is a separate directory without a session, so the executable can find its login only
    // through CF_HOME.
    std::filesystem::create_directories(dir_.path() / "home");
  }

  // Runs in the examples directory, so that "./petstore.json" names the file there. SSL_CERT_FILE
  // points at the authority made in SetUp; without it the HTTPS reads of the apps' documents would
  // fail verification.
  ProcessResult Run(const std::vector<std::string>& args) {
    return RunBinary(OXTEL_BINARY, args,
                     {{"HOME", (dir_.path() / "home").string()},
                      {"CF_HOME", cf_home_},
                      {"SSL_CERT_FILE", ca_path_}},
                     examples_.string());
  }

  const std::filesystem::path examples_ = std::filesystem::path(OXTEL_SOURCE_DIR) / "examples";
  // Declared before emulator_ and so destroyed after it: the certificate files outlast the server
  // that was given their paths.
  TempDir dir_;
  std::string ca_path_;
  std::string cf_home_;
  std::unique_ptr<emulator::Emulator> emulator_;
};

TEST_F(EmulatorRoundTripTest, ValidatesTheBundledDocumentsAndTheAppsOfTheSpace) {
  // The first two locations are files, in JSON and in YAML; the last two are app names, whose
  // documents come through the emulator.
  for (const char* location : {"./petstore.json", "./petstore.yaml", "pets", "catalog"}) {
    const ProcessResult result = Run({"validate", location});
    EXPECT_EQ(result.status, 0) << location << "\n" << result.out;
    EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n") << location;
  }
  // An invalid document is a verdict and not a failure of the command, so the status stays 0 and
  // only the output tells the two apart.
  for (const char* location : {"./broken.json", "orders"}) {
    const ProcessResult result = Run({"validate", location});
    EXPECT_EQ(result.status, 0) << location;
    EXPECT_TRUE(result.out.starts_with("The OpenAPI specification is not valid.\nStatus: FAIL\n"))
        << location << "\n"
        << result.out;
    EXPECT_NE(result.out.find("\"path\": \"/info\""), std::string::npos) << result.out;
  }
}

// What `oxtel-emulator --session DIR` writes is all the plugin needs: with
// only the two variables it prints, an app's document is read over HTTPS
// and the apps of the session's space are listed.
TEST(EmulatorSessionRoundTripTest, TheWrittenSessionIsAllThePluginNeeds) {
  TempDir dir;
  // Here the certificate and key stay in memory as PEM text, made for the loopback address; only
  // the authority's certificate reaches the disk, through WriteSession.
  const emulator::TlsMaterial tls = emulator::MakeTlsMaterial("127.0.0.1");
  emulator::Options options;
  options.fixture = std::filesystem::path(OXTEL_SOURCE_DIR) / "examples" / "cloud_foundry.json";
  options.tls_cert_pem = tls.cert_pem;
  options.tls_key_pem = tls.key_pem;
  emulator::Emulator served(options);
  served.Start();
  const std::filesystem::path session = dir.path() / "session";
  emulator::WriteSession(session, emulator::SessionFileText(served.Fixture(), served.Url()),
                         tls.ca_pem);
  std::filesystem::create_directories(dir.path() / "home");
  const std::map<std::string, std::string> env = {{"HOME", (dir.path() / "home").string()},
                                                  {"CF_HOME", session.string()},
                                                  {"SSL_CERT_FILE", (session / "ca.pem").string()}};

  const ProcessResult validated = RunBinary(OXTEL_BINARY, {"validate", "pets"}, env);
  EXPECT_EQ(validated.status, 0) << validated.out;
  EXPECT_EQ(validated.out, "Successfully validated OpenAPI.\nOK\n");
  // No space is named on the command line: "dev" in the heading has to come from the written
  // session.
  const ProcessResult listed = RunBinary(OXTEL_BINARY, {"list"}, env);
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find("Here are the apps in dev:"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace oxtel::testing
