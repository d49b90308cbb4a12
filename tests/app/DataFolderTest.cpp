/*
 * Checks PrepareDataFolder, SetUpLog and CloseLog against a temporary folder, with a message box
 * that counts what it shows and a capture of log lines. The first tests build and reuse the data
 * root, the shared level and the product folder, and require each to get its mode. The
 * parameterized cases plant unsafe levels (another owner, writable by others, links, a file) and
 * require a single refusal that leaves them unchanged. Next come the log file's lines, appending
 * and link handling. The ordinary-user cases run as root and let a forked child that dropped to
 * kUser prepare the folder.
 */
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "app/DataFolder.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

// Keeps the number of Show calls and the last text, caption and icon, so a test can require
// exactly one refusal and check how it was shown.
class CountingMessageBox : public IMessageBox {
  public:
    void Show(const std::string& text, const std::string& caption, Icon icon) override {
        ++shown;
        lastText = text;
        lastCaption = caption;
        lastIcon = icon;
    }
    int shown = 0;
    std::string lastText, lastCaption;
    Icon lastIcon = Icon::Information;
};

class DataFolderTest : public ::testing::Test {
  protected:
    // Closes the log after every test, including tests that never opened one.
    void TearDown() override { CloseLog(); }
    apptest::LogCapture log;
    testsupport::TempDir temp;
    CountingMessageBox box;
};

TEST_F(DataFolderTest, BuildsTheFolderUnderTheRootWithOwnerOnlyWrites) {
    // The modes are set on the folders, whatever the umask.
    const mode_t umask = ::umask(0);
    const std::string folder = PrepareDataFolder(temp.Path() + "root", "Norvale", box);
    ::umask(umask);
    EXPECT_EQ(folder, temp.Path() + "root/Web Installer/Norvale/");
    EXPECT_EQ(box.shown, 0);
    // Masking with 07777 keeps the permission bits together with setuid, setgid and sticky, so an
    // extra sticky bit would fail as well.
    const std::vector<std::pair<std::string, mode_t>> expected = {
        {temp.Path() + "root", 0755}, {temp.Path() + "root/Web Installer", 0755}, {folder, 0700}};
    for (const auto& [path, mode] : expected) {
        // lstat describes a link itself, so a level replaced by a link fails the S_ISDIR check.
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
        EXPECT_EQ(info.st_mode & 07777, mode) << path;
        EXPECT_EQ(info.st_uid, ::geteuid()) << path;
    }
}

TEST_F(DataFolderTest, AFolderPreparedEarlierByTheSameUserIsUsedAgain) {
    // The first call creates the folders; the second must find them, keep the file placed inside
    // and show nothing.
    ASSERT_FALSE(PrepareDataFolder(temp.Path() + "root", "Norvale", box).empty());
    testsupport::WriteFile(temp.Path() + "root/Web Installer/Norvale/kept", "x");
    EXPECT_EQ(PrepareDataFolder(temp.Path() + "root", "Norvale", box),
              temp.Path() + "root/Web Installer/Norvale/");
    EXPECT_EQ(box.shown, 0);
    EXPECT_TRUE(Poco::File(temp.Path() + "root/Web Installer/Norvale/kept").exists());
}

// A data folder that someone else could write to, or that leads elsewhere,
// is refused as it is: not repaired, not created through, not used.
struct UnsafeCase {
    // Also the suffix of the generated test name.
    std::string name;
    // Prepares the unsafe level under the test's folder ("root" is the data root).
    std::function<void(const std::string& base)> prepare;
    // Where the refusal message points.
    std::string level;
    // The text expected right after the level's path in the refusal.
    std::string why;
};

void MakeFolders(const std::string& path) {
    Poco::File(path).createDirectories();
}

void Chown(const std::string& path, uid_t uid) {
    // A gid of -1 leaves the group as it is, and lchown changes a link itself rather than its
    // target. A failed ASSERT returns only from this helper.
    ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
}

// Every entry below a folder with its mode, in order.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> entries;
    std::error_code error;
    // A missing folder sets the error and gives the end iterator at once, so the list is empty.
    // Errors met while walking are ignored in the same way.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        entries.push_back(it->path().string() + " " + std::to_string(info.st_mode));
    }
    // Sorted so that the order of iteration cannot make two unchanged trees compare unequal.
    std::sort(entries.begin(), entries.end());
    return entries;
}

class UnsafeFolderTest : public DataFolderTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeFolderTest, IsRefusedAndLeftAsItWas) {
    const std::string base = temp.Path();
    GetParam().prepare(base);
    struct stat before {};
    const std::string level = base + GetParam().level;
    ASSERT_EQ(::lstat(level.c_str(), &before), 0);
    // The snapshot of the link target before the call; it stays empty for cases that create no
    // such folder.
    const std::vector<std::string> elsewhere = Entries(base + "elsewhere");

    // An empty result means the folder was refused.
    EXPECT_EQ(PrepareDataFolder(base + "root", "Norvale", box), "");
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.lastCaption, "Installer");
    EXPECT_EQ(box.lastIcon, IMessageBox::Icon::Error);
    // Exactly one log line, and it carries the same text the box showed.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"error: " + box.lastText});
    // rfind with position 0 is a starts-with test, so the message may go on after the reason.
    EXPECT_EQ(box.lastText.rfind("Error when creating directory " + base +
                                     "root/Web Installer/Norvale/: " + level + GetParam().why,
                                 0),
              0u)
        << box.lastText;

    struct stat after {};
    ASSERT_EQ(::lstat(level.c_str(), &after), 0);
    // Same mode and owner afterwards: a refused level is never repaired by chmod or chown.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    // Nothing was created or changed through a link.
    EXPECT_EQ(Entries(base + "elsewhere"), elsewhere);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, UnsafeFolderTest,
    ::testing::ValuesIn(std::vector<UnsafeCase>{
        {"ProductOfAnotherUser",
         [](const std::string& base) {
             MakeFolders(base + "root/Web Installer/Norvale");
             Chown(base + "root/Web Installer/Norvale", 65534);
         },
         "root/Web Installer/Norvale", " belongs to another user (uid 65534)"},
        {"SharedLevelOfAnotherUser",
         [](const std::string& base) {
             MakeFolders(base + "root/Web Installer");
             Chown(base + "root/Web Installer", 65534);
         },
         "root/Web Installer", " belongs to another user (uid 65534)"},
        {"ProductWritableByOthers",
         [](const std::string& base) {
             MakeFolders(base + "root/Web Installer/Norvale");
             ::chmod((base + "root/Web Installer/Norvale").c_str(), 0777);
         },
         "root/Web Installer/Norvale", " is writable by other users"},
        {"SharedLevelWritableByItsGroup",
         [](const std::string& base) {
             MakeFolders(base + "root/Web Installer");
             ::chmod((base + "root/Web Installer").c_str(), 0775);
         },
         "root/Web Installer", " is writable by other users"},
        {"StickyDataRootWritableByOthers",
         [](const std::string& base) {
             MakeFolders(base + "root");
             ::chmod((base + "root").c_str(), 01777);
         },
         "root", " is writable by other users"},
        {"SharedLevelIsALink",
         [](const std::string& base) {
             MakeFolders(base + "root");
             MakeFolders(base + "elsewhere");
             // A failed ASSERT here returns only from the lambda; the lstat in the test then fails
             // on the missing level.
             ASSERT_EQ(
                 ::symlink((base + "elsewhere").c_str(), (base + "root/Web Installer").c_str()), 0);
         },
         "root/Web Installer", " is a symbolic link"},
        {"ProductIsALink",
         [](const std::string& base) {
             MakeFolders(base + "root/Web Installer");
             MakeFolders(base + "elsewhere/Norvale");
             ASSERT_EQ(::symlink((base + "elsewhere/Norvale").c_str(),
                                 (base + "root/Web Installer/Norvale").c_str()),
                       0);
         },
         "root/Web Installer/Norvale", " is a symbolic link"},
        {"DataRootIsALink",
         [](const std::string& base) {
             MakeFolders(base + "elsewhere");
             ASSERT_EQ(::symlink((base + "elsewhere").c_str(), (base + "root").c_str()), 0);
         },
         "root", " is a symbolic link"},
        {"ProductIsAFile",
         [](const std::string& base) {
             MakeFolders(base + "root/Web Installer");
             testsupport::WriteFile(base + "root/Web Installer/Norvale", "a file");
         },
         "root/Web Installer/Norvale", " is not a folder"},
    }),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return info.param.name; });

TEST_F(DataFolderTest, AParentAboveTheDataRootThatIsALinkIsRefused) {
    MakeFolders(temp.Path() + "real");
    ASSERT_EQ(::symlink((temp.Path() + "real").c_str(), (temp.Path() + "link").c_str()), 0);
    // The data root lies under a link two levels up, and the refusal must name that link.
    EXPECT_EQ(PrepareDataFolder(temp.Path() + "link/root", "Norvale", box), "");
    EXPECT_EQ(box.shown, 1);
    EXPECT_NE(box.lastText.find(temp.Path() + "link is a symbolic link"), std::string::npos)
        << box.lastText;
    // Nothing may be created through the link in the real folder.
    EXPECT_FALSE(Poco::File(temp.Path() + "real/root").exists());
}

TEST_F(DataFolderTest, AFolderThatCannotBeCreatedIsReportedOnce) {
    testsupport::WriteFile(temp.File("blocker"), "a file, not a folder");
    // The data root is a plain file, so the product folder cannot be created beneath it. The
    // refusal names the file itself, and the box shows it once.
    EXPECT_EQ(PrepareDataFolder(temp.File("blocker"), "Norvale", box), "");
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.lastText.rfind("Error when creating directory " + temp.File("blocker") +
                                     "/Web Installer/Norvale/: " + temp.File("blocker") +
                                     " is not a folder",
                                 0),
              0u)
        << box.lastText;
    EXPECT_EQ(box.lastCaption, "Installer");
    EXPECT_EQ(box.lastIcon, IMessageBox::Icon::Error);
}

TEST_F(DataFolderTest, LogStartsWithTheTestLineAndKeepsOnlyWarningsAndErrors) {
    const std::string folder = PrepareDataFolder(temp.Path() + "root", "Norvale", box);
    SetUpLog(folder);
    Poco::Logger::get("engine").debug("a debug trace");
    Poco::Logger::get("engine").error("an error line");
    CloseLog();

    const std::string log = testsupport::ReadFile(folder + "WebInstaller.log");
    // A timestamp with milliseconds, then [level][number]. Group 1 takes the level and group 2
    // takes everything after the closing bracket, so the message follows it with no space.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[(\w+)\]\[\d+\](.*))");
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        if (text.rfind("# ", 0) == 0) {
            continue;  // the file channel's own banner
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        lines.emplace_back(m[1], m[2]);
    }
    // Only two lines may remain: the test line, logged at Error, and the error. The debug trace
    // must have been filtered out.
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(lines[0], std::make_pair(std::string("Error"), std::string("WebInstaller Test Log")));
    EXPECT_EQ(lines[1], std::make_pair(std::string("Error"), std::string("an error line")));
}

TEST_F(DataFolderTest, EveryRunAddsTheFirstLineAgain) {
    const std::string folder = PrepareDataFolder(temp.Path() + "root", "Norvale", box);
    SetUpLog(folder);
    CloseLog();
    // The second SetUpLog must append to the file, not truncate it, so the test line appears
    // twice.
    SetUpLog(folder);
    CloseLog();
    const std::string log = testsupport::ReadFile(folder + "WebInstaller.log");
    size_t count = 0;
    for (size_t at = log.find("WebInstaller Test Log"); at != std::string::npos;
         at = log.find("WebInstaller Test Log", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

TEST_F(DataFolderTest, ALinkPlantedAtTheLogIsNotFollowed) {
    const std::string folder = PrepareDataFolder(temp.Path() + "root", "Norvale", box);
    testsupport::WriteFile(temp.File("target"), "precious\n");
    // A link sits where the log file goes; logging must neither write through it nor change its
    // target.
    ASSERT_EQ(::symlink(temp.File("target").c_str(), (folder + "WebInstaller.log").c_str()), 0);
    SetUpLog(folder);
    Poco::Logger::get("engine").error("must not reach the target");
    CloseLog();
    EXPECT_EQ(testsupport::ReadFile(temp.File("target")), "precious\n");
}

TEST_F(DataFolderTest, ALogThatCannotBeOpenedLeavesTheProgramRunning) {
    // The folder does not exist. SetUpLog must neither create it nor stop the test, and the later
    // error simply goes nowhere.
    SetUpLog(temp.File("missing/folder/"));
    Poco::Logger::get("engine").error("goes nowhere");
    EXPECT_FALSE(Poco::File(temp.File("missing")).exists());
}

// The installer run by an ordinary user (the demonstration build): levels of
// that user's are accepted like root's, anyone else's are not, and nothing
// may be writable by others. The user's side runs in a child process that
// has given up root.
constexpr uid_t kUser = 65534;
// A second user, distinct from kUser, whose levels the child must refuse.
constexpr uid_t kOtherUser = 65533;

struct UserCase {
    std::string name;
    // Prepares the levels under the test's folder as root ("root" is the data root).
    std::function<void(const std::string& base)> prepare;
    bool accepted;
    // What the refusal says (a regular expression); empty when accepted.
    std::string why;
};

// Lets gtest print a case by its name; the std::function member has no printer of its own.
void PrintTo(const UserCase& userCase, std::ostream* out) {
    *out << userCase.name;
}

// In the child: becomes kUser for good, prepares the folder and exits 0 when
// it was accepted, 1 when it was refused (the refusal goes to standard error).
[[noreturn]] void PrepareAsUser(const std::string& root) {
    // Supplementary groups and the gid are dropped while still root, and the uid goes last, since
    // a process that has given up root can no longer change its gid. Exit code 3 differs from both
    // expected codes, so a failed switch fails the test.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0 || ::geteuid() != kUser) {
        std::cerr << "cannot become uid " << kUser << std::endl;
        // _Exit ends the forked child without running destructors or atexit handlers.
        std::_Exit(3);
    }
    // The refusal goes to standard error, where EXPECT_EXIT matches it against the case's regular
    // expression.
    CStderrMessageBox box;
    const bool accepted = !PrepareDataFolder(root, "Norvale", box).empty();
    std::_Exit(accepted ? 0 : 1);
}

class OrdinaryUserTest : public DataFolderTest, public ::testing::WithParamInterface<UserCase> {};

TEST_P(OrdinaryUserTest, OwnFoldersAreAcceptedOthersAreNot) {
    // Changing a folder's owner to another user needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the folders to other users";
    }
    // The user must be able to walk into the test's folder (root's, not
    // writable by others).
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    const std::string base = temp.Path();
    GetParam().prepare(base);

    // The child runs as a death test. An empty `why` matches any output, so accepted cases are
    // judged by exit code 0 alone.
    EXPECT_EXIT(PrepareAsUser(base + "root"),
                ::testing::ExitedWithCode(GetParam().accepted ? 0 : 1), GetParam().why);
    if (GetParam().accepted) {
        struct stat info {};
        // A folder the child created must belong to kUser and have mode 0700.
        ASSERT_EQ(::lstat((base + "root/Web Installer/Norvale").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kUser);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
}

// Makes the folders and hands each one listed to its owner with its mode.
std::function<void(const std::string&)> Levels(
    std::vector<std::tuple<std::string, uid_t, mode_t>> levels) {
    // The list is captured by value because the returned function is called after the argument is
    // gone.
    return [levels](const std::string& base) {
        for (const auto& [path, owner, mode] : levels) {
            // Entries are applied in order, so each parent is chowned and chmodded before the
            // levels listed beneath it.
            MakeFolders(base + path);
            Chown(base + path, owner);
            ASSERT_EQ(::chmod((base + path).c_str(), mode), 0) << path;
        }
    };
}

// The parentheses in the expected texts are escaped because EXPECT_EXIT treats them as a regular
// expression.
INSTANTIATE_TEST_SUITE_P(
    Levels, OrdinaryUserTest,
    ::testing::ValuesIn(std::vector<UserCase>{
        {"DataRootOfTheUser", Levels({{"root", kUser, 0700}}), true, ""},
        {"FolderPreparedByTheUserUnderRootsDataRoot",
         Levels({{"root", 0, 0755}, {"root/Web Installer", kUser, 0755}}), true, ""},
        {"DataRootOfAnotherUser", Levels({{"root", kOtherUser, 0755}}), false,
         "root belongs to another user \\(uid 65533\\)"},
        {"ProductOfAnotherUser",
         Levels({{"root", kUser, 0700},
                 {"root/Web Installer", kUser, 0755},
                 {"root/Web Installer/Norvale", kOtherUser, 0755}}),
         false, "Norvale belongs to another user \\(uid 65533\\)"},
        {"DataRootOfTheUserWritableByItsGroup", Levels({{"root", kUser, 0770}}), false,
         "root is writable by other users"},
        {"ProductOfTheUserWritableByOthers",
         Levels({{"root", kUser, 0700},
                 {"root/Web Installer", kUser, 0755},
                 {"root/Web Installer/Norvale", kUser, 0707}}),
         false, "Norvale is writable by other users"},
    }),
    [](const ::testing::TestParamInfo<UserCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webinstaller
