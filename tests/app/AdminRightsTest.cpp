#include <Poco/File.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/AdminRights.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

struct AgentCase {
    const char* name;
    // The command lines of the processes, arguments separated by NUL.
    std::vector<std::string> processes;
    bool agent;
};

class AgentTest : public ::testing::TestWithParam<AgentCase> {};

// An agent is told by its command line: a polkit agent's own program, or a
// desktop shell that has one built in; anything else is not one.
TEST_P(AgentTest, IsFoundByItsCommandLine) {
    testsupport::TempDir proc;
    int pid = 100;
    for (const std::string& commandLine : GetParam().processes) {
        const std::string folder = proc.File(std::to_string(pid++));
        Poco::File(folder).createDirectory();
        testsupport::WriteFile(folder + "/cmdline", commandLine);
    }
    Poco::File(proc.File("self")).createDirectory();
    EXPECT_EQ(CAdminRights::AgentRunning(proc.Path()), GetParam().agent);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, AgentTest,
    ::testing::ValuesIn(std::vector<AgentCase>{
        {"GnomeAgent",
         {std::string("bash\0", 5),
          std::string("/usr/lib/policykit-1-gnome/polkit-gnome-authentication-agent-1\0", 64)},
         true},
        {"GnomeShell", {std::string("/usr/bin/gnome-shell\0", 21)}, true},
        {"Lxpolkit", {std::string("lxpolkit\0", 9)}, true},
        {"NoDesktop",
         {std::string("bash\0-l\0", 8), std::string("/usr/sbin/sshd\0-D\0", 18)},
         false},
        {"Nothing", {}, false},
    }),
    [](const ::testing::TestParamInfo<AgentCase>& info) { return info.param.name; });

TEST(AdminRightsTest, TheManualCommandQuotesAPathThatNeedsIt) {
    EXPECT_EQ(CAdminRights::ManualCommand("/usr/sbin/web-installer"),
              "sudo /usr/sbin/web-installer");
    EXPECT_EQ(CAdminRights::ManualCommand("/opt/My Apps/it's"), "sudo '/opt/My Apps/it'\\''s'");
}

// pkexec gives the program a clean environment: the display and the
// language are passed on through env, nothing else of the caller's.
TEST(AdminRightsTest, PkexecGetsTheDisplayAndTheLanguageOnly) {
    const char* const environment[] = {"DISPLAY=:0",           "XAUTHORITY=/home/u/.Xauthority",
                                       "LANG=de_DE.UTF-8",     "LC_TIME=C",
                                       "LD_PRELOAD=/tmp/x.so", "PATH=/tmp",
                                       "HOME=/home/u",         nullptr};
    EXPECT_EQ(CAdminRights::PkexecArguments("/usr/sbin/web-installer", environment),
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:0",
                                        "XAUTHORITY=/home/u/.Xauthority", "LANG=de_DE.UTF-8",
                                        "LC_TIME=C", "/usr/sbin/web-installer"}));
}

// The running user's own folder needs no root; a link to it, a file or a
// missing path do.
TEST(AdminRightsTest, OnlyAFolderOfTheUsersOwnIsTheirs) {
    testsupport::TempDir folder;
    testsupport::WriteFile(folder.File("file"), "x");
    ASSERT_EQ(::symlink(folder.Path().c_str(), folder.File("link").c_str()), 0);
    EXPECT_TRUE(CAdminRights::OwnsFolder(folder.Path()));
    EXPECT_FALSE(CAdminRights::OwnsFolder(folder.File("link")));
    EXPECT_FALSE(CAdminRights::OwnsFolder(folder.File("file")));
    EXPECT_FALSE(CAdminRights::OwnsFolder(folder.File("missing")));
}

}  // namespace
}  // namespace webinstaller
