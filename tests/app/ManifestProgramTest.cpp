/*
 * Runs the installer in manifest mode against a loopback server. At SetUp the release tool makes
 * two keys, and only the first one's public key is handed to the program. Each test writes and
 * signs a manifest with the tool, publishes it together with its signature and the setup script,
 * runs the installer, then checks the output, exit status, log and the version-floor file in the
 * data folder. The refusal table prepares the server through the fixture's public helpers, and
 * each row expects nothing to run.
 */
#include <Poco/File.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "InstallerRun.h"
#include "PackageServer.h"
#include "app/CVersionFloor.h"
#include "app/CWebInstallerDlg.h"
#include "app/DataFolder.h"
#include "common/ResultCodes.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

// Each run is killed after 60 s. Manifest runs fetch more files than a plain download.
constexpr int kTimeoutMs = 60000;
// Far enough ahead that a default release never expires during a test.
constexpr char kFarFuture[] = "2099-12-31T23:59:59Z";

// A setup program that prints each of its arguments in brackets.
const std::string kSetup = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

// The test build of the installer in manifest mode, against nginx on
// loopback: keys made and manifests signed at test time with the release
// tool (tools/release/sign-manifest), the installer built with the first
// key only.
// Public: the refusal table's rows prepare the server through it.
class ManifestProgramTest : public ::testing::Test {
  public:
    // The defaults describe a release the installer accepts. The second argument holds a ";" so
    // that its arrival as one literal argument shows no shell is involved.
    struct Release {
        std::string version = "2.0";
        std::string product = "Norvale";
        std::string expires = kFarFuture;
        std::vector<std::string> urls;
        std::vector<std::string> arguments = {"--mode", "quiet; touch /tmp/never"};
        // A file name in the keys folder. "stranger.pem" is never given to the installer.
        std::string key = "release.pem";
    };

    void SetUp() override {
        // The first line the tool prints for the first key is kept and passed to the installer as
        // its only key.
        publicKey_ = Tool({"keygen", keys.File("release.pem")});
        Tool({"keygen", keys.File("stranger.pem")});
        // The same bytes are served and written to the work folder, so the digest the tool puts in
        // the manifest matches what is downloaded.
        setupUrl = server.Publish("setup.sh", kSetup);
        testsupport::WriteFile(work.File("setup.sh"), kSetup);
    }

    // Runs the release tool; its standard output without the line end.
    std::string Tool(const std::vector<std::string>& arguments) {
        Poco::Pipe output;
        // No working folder is given, and standard error is not captured, so the tool's complaints
        // appear in the test's own output.
        Poco::ProcessHandle tool =
            Poco::Process::launch(testsupport::SourcePath("tools/release/sign-manifest"), arguments,
                                  nullptr, &output, nullptr);
        std::string text;
        char buffer[1024];
        // Output is read to its end before waiting, so the tool cannot block on a full pipe.
        for (int got = 0; (got = output.readBytes(buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        EXPECT_EQ(tool.wait(), 0) << ::testing::PrintToString(arguments);
        // Text up to the first line end. With no line end, find returns npos and the whole text is
        // kept.
        return text.substr(0, text.find('\n'));
    }

    // Writes and signs the release's manifest in the work folder.
    void Write(const Release& release) {
        std::vector<std::string> arguments = {"write",
                                              "--key",
                                              keys.File(release.key),
                                              "--product",
                                              release.product,
                                              "--version",
                                              release.version,
                                              "--file",
                                              work.File("setup.sh"),
                                              "--expires",
                                              release.expires,
                                              "--output",
                                              work.File("release.json")};
        // With no URLs given, the manifest names only the fixture's setup script.
        for (const std::string& url :
             release.urls.empty() ? std::vector<std::string>{setupUrl} : release.urls) {
            arguments.insert(arguments.end(), {"--url", url});
        }
        for (const std::string& argument : release.arguments) {
            // One word: an argument may start with "-".
            arguments.push_back("--argument=" + argument);
        }
        Tool(arguments);
    }
    // Re-signs release.json in place with the trusted key after a test has altered it, so the
    // signature itself is valid.
    void Sign() { Tool({"sign", "--key", keys.File("release.pem"), work.File("release.json")}); }
    // Puts the manifest and its signature of the work folder on the server.
    void Serve() {
        server.Publish("release.json", testsupport::ReadFile(work.File("release.json")));
        server.Publish("release.json.sig", testsupport::ReadFile(work.File("release.json.sig")));
    }
    void Publish(const Release& release) {
        Write(release);
        Serve();
    }

    // The direct URL is empty and a manifest URL is given; the built-in minimum is 1.0. The
    // rollback test's 1.9 is above that minimum, so only the recorded floor can refuse it.
    apptest::InstallerRun Run() {
        return apptest::RunInstaller(
            {{"WEBINSTALLER_TEST_URL", ""},
             {"WEBINSTALLER_TEST_DATA_ROOT", root.Path()},
             {"WEBINSTALLER_TEST_MANIFEST_URL", server.Url("release.json")},
             {"WEBINSTALLER_TEST_KEYS", publicKey_},
             {"WEBINSTALLER_TEST_MINIMUM_VERSION", "1.0"}},
            work.Path(), false, kTimeoutMs);
    }

    std::string DataFolder() const { return DataFolderPath(root.Path(), "Norvale"); }
    std::string Log() const { return testsupport::ReadFile(DataFolder() + "WebInstaller.log"); }
    std::string Floor() const {
        return testsupport::ReadFile(DataFolder() + CVersionFloor::kFileName);
    }
    // The data folder as the installer makes it, with a version record.
    void RecordFloor(const std::string& version) {
        // The folder is created with the permissions the installer uses: 0700 for the data folder,
        // 0755 for its parent, and 0600 for the record. A folder others can write is refused
        // elsewhere.
        Poco::File(DataFolder()).createDirectories();
        ASSERT_EQ(::chmod(DataFolder().c_str(), 0700), 0);
        ASSERT_EQ(::chmod((root.Path() + "Web Installer").c_str(), 0755), 0);
        testsupport::WriteFile(DataFolder() + CVersionFloor::kFileName, version + "\n");
        ASSERT_EQ(::chmod((DataFolder() + CVersionFloor::kFileName).c_str(), 0600), 0);
    }

    testsupport::TempDir root;
    testsupport::TempDir work;
    testsupport::TempDir keys;
    apptest::PackageServer server;
    std::string setupUrl;

  private:
    std::string publicKey_;
};

// The manifest's arguments reach the program as they are, one argument each,
// never through a shell; the download time follows.
const std::regex kRanWithTheManifestsArguments(
    "\\[--mode\\]\n\\[quiet; touch /tmp/never\\]\n\\[/D1\\]\n\\[[0-9]+\\]\n");

TEST_F(ManifestProgramTest, AGoodManifestRunsTheProgramItNamesAndRaisesTheFloor) {
    // The version record ends as "2.0\n", and neither the setup file nor a manifest copy remains
    // in the data folder.
    Publish(Release{});
    const apptest::InstallerRun run = Run();
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, 0) << run.terminal << Log();
    // The manifest's two arguments come first, then /D1 and a number.
    EXPECT_TRUE(std::regex_match(run.output, kRanWithTheManifestsArguments)) << run.output;
    EXPECT_EQ(Floor(), "2.0\n");
    EXPECT_NE(Log().find("The release manifest is verified: version 2.0"), std::string::npos)
        << Log();
    EXPECT_FALSE(Poco::File(DataFolder() + "demo-setup.sh").exists());
    EXPECT_FALSE(Poco::File(DataFolder() + "release-manifest.json").exists());
}

TEST_F(ManifestProgramTest, ADeadFirstMirrorLeavesTheSecond) {
    Release release;
    // The first mirror is a free loopback port with nothing listening, so only the second URL can
    // deliver the file.
    release.urls = {
        "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/setup.sh",
        setupUrl};
    Publish(release);
    const apptest::InstallerRun run = Run();
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, 0) << run.terminal << Log();
    EXPECT_TRUE(std::regex_match(run.output, kRanWithTheManifestsArguments)) << run.output;
}

// After version 2.0 was installed, a manifest of 1.9 signed by the same key
// is refused (a rollback), though 1.9 is above the built-in minimum.
TEST_F(ManifestProgramTest, AfterAnInstallAnOlderReleaseIsRefused) {
    Publish(Release{});
    const apptest::InstallerRun first = Run();
    ASSERT_TRUE(first.exited) << first.terminal;
    ASSERT_EQ(first.status, 0) << first.terminal << Log();
    ASSERT_EQ(Floor(), "2.0\n");
    Release older;
    older.version = "1.9";
    // Signed with the same trusted key; only the recorded floor of 2.0 stands in the way.
    Publish(older);
    const apptest::InstallerRun second = Run();
    ASSERT_TRUE(second.exited) << second.terminal;
    EXPECT_EQ(second.status, CWebInstallerDlg::kExitManifestOldVersion) << second.terminal;
    EXPECT_EQ(second.output, "");
    // The floor must not move down after the refusal.
    EXPECT_EQ(Floor(), "2.0\n");
}

struct RefusalCase {
    std::string name;
    // A plain function pointer, so the table's lambdas must capture nothing.
    void (*prepare)(ManifestProgramTest& test);
    int32_t code;
    int exitStatus;
    // Logged, with the run's account.
    std::string logged;
};

class RefusedManifestTest : public ManifestProgramTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

// Nothing runs, and each refusal has its own code, message and exit status.
TEST_P(RefusedManifestTest, RunsNothing) {
    // In the NotOnTheServer case this does nothing, so release.json is never published and the
    // fetch gets a 404.
    GetParam().prepare(*this);
    const apptest::InstallerRun run = Run();
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, GetParam().exitStatus) << run.terminal << Log();
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.terminal.find(CWebInstallerDlg::FailureMessage(GetParam().code)),
              std::string::npos)
        << run.terminal;
    EXPECT_NE(Log().find(GetParam().logged), std::string::npos) << Log();
    EXPECT_FALSE(Poco::File(DataFolder() + "demo-setup.sh").exists());
    // Only the BelowTheFloor case may leave a version record, the one RecordFloor wrote. Every
    // other refusal must leave no record.
    EXPECT_FALSE(Poco::File(DataFolder() + CVersionFloor::kFileName).exists() &&
                 GetParam().code != common::kManifestVersionTooLow);
}

using Test = ManifestProgramTest;
using Release = ManifestProgramTest::Release;

// The log's suffix for a refusal code, for example "(error 7)" for code 7.
std::string Error(int32_t code) {
    return "(error " + std::to_string(code) + ")";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedManifestTest,
    ::testing::ValuesIn(std::vector<RefusalCase>{
        {"ChangedByOneByte",
         [](Test& test) {
             test.Write(Release{});
             std::string manifest = testsupport::ReadFile(test.work.File("release.json"));
             // Another program's digest, one hexadecimal digit changed.
             const size_t digit = manifest.find("\"sha256\": \"") + 11;
             // A '0' becomes '1', and anything else becomes '0', so the byte always changes and
             // the old signature no longer matches.
             manifest[digit] = manifest[digit] == '0' ? '1' : '0';
             testsupport::WriteFile(test.work.File("release.json"), manifest);
             test.Serve();
         },
         common::kManifestSignatureBad, CWebInstallerDlg::kExitManifestUnsigned,
         Error(common::kManifestSignatureBad)},
        {"SignedByAnotherKey",
         [](Test& test) {
             Release release;
             release.key = "stranger.pem";
             test.Publish(release);
         },
         common::kManifestSignatureBad, CWebInstallerDlg::kExitManifestUnsigned,
         Error(common::kManifestSignatureBad)},
        {"Expired",
         [](Test& test) {
             Release release;
             release.expires = "2001-01-01T00:00:00Z";
             test.Publish(release);
         },
         common::kManifestExpired, CWebInstallerDlg::kExitManifestExpired,
         Error(common::kManifestExpired)},
        {"BelowTheFloor",
         [](Test& test) {
             // The recorded floor 2.0.1 is above the default release's 2.0, as the expected log
             // line states.
             test.RecordFloor("2.0.1");
             test.Publish(Release{});
         },
         common::kManifestVersionTooLow, CWebInstallerDlg::kExitManifestOldVersion,
         "version 2.0, below the lowest accepted, 2.0.1"},
        {"OverTheCap",
         [](Test& test) {
             test.Write(Release{});
             // Signed as it is, but longer than any manifest may be.
             testsupport::WriteFile(test.work.File("release.json"),
                                    testsupport::ReadFile(test.work.File("release.json")) +
                                        std::string(64 * 1024, ' '));
             // The padded text is signed again, so the signature check passes and only the size
             // cap can refuse it.
             test.Sign();
             test.Serve();
         },
         common::kManifestTooLarge, CWebInstallerDlg::kExitManifestTooLarge,
         Error(common::kManifestTooLarge)},
        {"ForAnotherProduct",
         [](Test& test) {
             Release release;
             release.product = "Norvale Pro";
             test.Publish(release);
         },
         common::kManifestWrongProduct, CWebInstallerDlg::kExitManifestWrongProduct,
         Error(common::kManifestWrongProduct)},
        {"SignedButMalformed",
         [](Test& test) {
             // A valid signature over a document that lacks every field but the product.
             testsupport::WriteFile(test.work.File("release.json"), "{\"product\": \"Norvale\"}");
             test.Sign();
             test.Serve();
         },
         common::kManifestMalformed, CWebInstallerDlg::kExitManifestMalformed,
         Error(common::kManifestMalformed)},
        {"NotOnTheServer", [](Test&) {}, common::kManifestUnavailable,
         CWebInstallerDlg::kExitManifestUnavailable, "HTTP 404"},
        {"NamingAProgramWhoseBytesDiffer",
         [](Test& test) {
             test.Publish(Release{});
             std::string changed = kSetup;
             changed.back() = ' ';
             // The manifest still carries the digest of kSetup, but the server now serves the same
             // length with the last byte changed.
             test.server.Publish("setup.sh", changed);
         },
         common::kDigestMismatch, CWebInstallerDlg::kExitNotVerified,
         ": the setup program is not run"},
    }),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webinstaller
