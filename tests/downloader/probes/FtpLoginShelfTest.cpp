/*
 * Tests a shelf that keeps one logged-in FTP session under a key of host, port and user until the
 * workers it was parked for report their logins. The suite shares one test FTP server over a
 * folder with a 4096-byte file, and each LoggedIn() call opens and logs in a fresh session there.
 * A session is released after its last successful report or at once on a refusal. Reports under
 * other keys leave it alone, and a newer park replaces both the session and its count. The last
 * test has a real probe park its login in the process-wide shelf.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/net/CConnectionWaker.h"
#include "downloader/net/CFtpLoginShelf.h"
#include "downloader/net/FtpControlConnection.h"
#include "downloader/probes/CFtpServerFile.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace {

using downloader::CConfig;
using downloader::CFtpLoginShelf;
using testsupport::FtpServer;

class FtpLoginShelfTest : public ::testing::Test {
  protected:
    // The folder and server are created once for the whole suite and deleted in reverse order in
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir;
        testsupport::WriteFile(root_->File("setup.bin"), std::string(4096, 'x'));
        server_ = new FtpServer(root_->Path());
    }
    static void TearDownTestSuite() {
        delete server_;
        delete root_;
    }

    // A session logged in at the suite's server.
    CFtpLoginShelf::SessionPtr LoggedIn() {
        // Each call makes its own control connection (5-second timeout, the fixture's waker), so
        // every Park gets a distinct session.
        auto session = downloader::OpenFtpSession(
            "127.0.0.1", static_cast<Poco::UInt16>(server_->Port()), Poco::Timespan(5, 0), waker_);
        session->login(server_->User(), server_->Password());
        return session;
    }
    std::string Key() const {
        return CFtpLoginShelf::KeyOf("127.0.0.1", static_cast<Poco::UInt16>(server_->Port()),
                                     server_->User());
    }

    static testsupport::TempDir* root_;
    static FtpServer* server_;
    downloader::CConnectionWaker waker_;
};

testsupport::TempDir* FtpLoginShelfTest::root_ = nullptr;
FtpServer* FtpLoginShelfTest::server_ = nullptr;

// What the workers report after the probe parked its session for `logins`
// of them, and whether the session is still kept after each report.
struct ShelfCase {
    const char* name;
    int logins;
    std::vector<bool> refused;  // one report per worker: refused or logged in
    std::vector<bool> holds;    // kept after each report
};

class FtpLoginShelfCaseTest : public FtpLoginShelfTest,
                              public ::testing::WithParamInterface<ShelfCase> {};

TEST_P(FtpLoginShelfCaseTest, KeptUntilTheWorkersAreIn) {
    const ShelfCase& c = GetParam();
    CFtpLoginShelf shelf;
    // With c.logins 0 nothing is kept, so NotKeptForNoWorker sends no reports at all.
    shelf.Park(Key(), LoggedIn(), c.logins);
    EXPECT_EQ(shelf.Holds(Key()), c.logins > 0);
    for (size_t i = 0; i < c.refused.size(); ++i) {
        // For ReleasedAtOnceOnARefusal the count is 3: the first report logs in and the session
        // stays; the second is a refusal and releases it, though one login is still owed.
        shelf.LoggedIn(Key(), c.refused[i]);
        EXPECT_EQ(shelf.Holds(Key()), c.holds[i]) << "after report " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FtpLoginShelfCaseTest,
    ::testing::Values(
        ShelfCase{"ReleasedAfterTheLastLogin", 3, {false, false, false}, {true, true, false}},
        ShelfCase{"ReleasedAtOnceOnARefusal", 3, {false, true}, {true, false}},
        ShelfCase{"NotKeptForNoWorker", 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpLoginShelfTest, OtherServersLoginsDoNotRelease) {
    CFtpLoginShelf shelf;
    shelf.Park(Key(), LoggedIn(), 1);
    // Port 1 and the user "someone" both give keys other than Key(), so neither report counts,
    // even the refusal.
    shelf.LoggedIn(CFtpLoginShelf::KeyOf("127.0.0.1", 1, server_->User()), false);
    shelf.LoggedIn(
        CFtpLoginShelf::KeyOf("127.0.0.1", static_cast<Poco::UInt16>(server_->Port()), "someone"),
        true);
    EXPECT_TRUE(shelf.Holds(Key()));
    // A newer park replaces the older session; the count is the new one's.
    shelf.Park(Key(), LoggedIn(), 2);
    // One of the two owed logins arrives, so the session stays; under the older count of 1 it
    // would now be gone.
    shelf.LoggedIn(Key(), false);
    EXPECT_TRUE(shelf.Holds(Key()));
}

TEST_F(FtpLoginShelfTest, TheProbeLeavesItsLoginForTheWorkers) {
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(2);
    const std::string url =
        server_->Url("/setup.bin", server_->User() + ":" + server_->Password() + "@");
    // The probe is built with a connection count of 2, and it takes two successful reports to
    // release what it parked.
    downloader::CFtpServerFile probe(url, {}, config);
    ASSERT_EQ(probe.Open(), common::kSuccess);
    CFtpLoginShelf& shelf = CFtpLoginShelf::Instance();
    EXPECT_TRUE(shelf.Holds(Key()));
    shelf.LoggedIn(Key(), false);
    EXPECT_TRUE(shelf.Holds(Key()));
    shelf.LoggedIn(Key(), false);
    EXPECT_FALSE(shelf.Holds(Key()));
}

}  // namespace
