/*
 * Checks that planning a split, writing a part header, reading a part header and opening the
 * segment file never write through a link planted in the download folder under a name the engine
 * uses. The fixture keeps two temporary folders: the download folder and one elsewhere that holds
 * every link target, each filled with kPrecious so a test can check afterwards that the target is
 * unchanged. PlantedSegmentFileTest runs a whole split over planted segment names. UnsafeOpenTest
 * feeds CPosixFileSystem::Open four unsafe entries and expects a negative descriptor for each.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/files/CFilePart.h"
#include "downloader/files/CPartLayout.h"
#include "downloader/plan/CFileManager.h"
#include "downloader/writer/CPosixFileSystem.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

// Every planted target starts with these bytes, and the tests compare the target with them
// afterwards to show nothing was written through the link.
const char kPrecious[] = "a file elsewhere that nothing may write\n";

// A download folder where someone planted links to files elsewhere under
// the names the engine is about to use.
class PlantedLinkTest : public ::testing::Test {
  protected:
    // Plants a link at name (in the download folder) to a new file elsewhere.
    std::string Plant(const std::string& name) {
        const std::string target = elsewhere_.File(name);
        testsupport::WriteFile(target, kPrecious);
        // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function, and this
        // one returns the target path.
        EXPECT_EQ(::symlink(target.c_str(), dir_.File(name).c_str()), 0);
        return target;
    }

    // The config fixes the name a.zip and the size 10, so the names the tests plant are
    // a.zip.qvsegment_0 and its _header, for task 0.
    SplitResult Split() {
        Poco::SharedPtr<CConfig> config(new CConfig);
        config->SetFileName("a.zip");
        config->SetFileSize(10);
        std::string url = "http://127.0.0.1:1/a.zip";
        RequestHeaders headers;
        return manager_.SplitFile(output_, url, 0, dir_.Path(), headers, config);
    }

    // lstat examines the link itself rather than what it points at; a path that does not exist
    // gives false.
    static bool IsLink(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }

    testsupport::TempDir dir_;
    testsupport::TempDir elsewhere_;
    CFileManager manager_;
    std::string output_;
};

class PlantedSegmentFileTest : public PlantedLinkTest,
                               public ::testing::WithParamInterface<std::string> {};

// Split must still succeed with code 0, leave the target holding kPrecious, and leave an entry at
// the planted name that is no longer a link.
TEST_P(PlantedSegmentFileTest, IsReplacedNotWrittenThrough) {
    const std::string target = Plant(GetParam());
    const SplitResult split = Split();
    EXPECT_EQ(split.code, 0);
    EXPECT_EQ(testsupport::ReadFile(target), kPrecious);
    EXPECT_FALSE(IsLink(dir_.File(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedSegmentFileTest,
                         ::testing::Values("a.zip.qvsegment_0", "a.zip.qvsegment_0_header"));

TEST_F(PlantedLinkTest, APartFileHeaderIsNotWrittenThroughALink) {
    const std::string target = Plant("a.zip.qvpart0_0");
    CFilePart part(dir_.File("a.zip.qvpart0_0"), 0, false);
    part.SetTotalSize(10);
    // Writing a part header to a planted link must fail with kWriteFailed and leave the target as
    // it was.
    EXPECT_EQ(part.WriteHeader(), common::kWriteFailed);
    EXPECT_EQ(testsupport::ReadFile(target), kPrecious);
}

TEST_F(PlantedLinkTest, APartHeaderBehindALinkIsNotRead) {
    const std::string target = elsewhere_.File("real-part");
    CFilePart real(target, 0, false);
    real.SetTotalSize(10);
    real.SetLength(10);
    ASSERT_EQ(real.WriteHeader(), 0);
    ASSERT_EQ(::symlink(target.c_str(), dir_.File("a.zip.qvpart0_0").c_str()), 0);
    // A valid part header reached only through a link: opening it with true as the third argument
    // throws, and the part search for a.zip finds nothing.
    EXPECT_THROW(CFilePart(dir_.File("a.zip.qvpart0_0"), 0, true), Poco::FileException);
    EXPECT_TRUE(CPartLayout().FindPartFiles(dir_.File("a.zip")).empty());
}

struct OpenCase {
    std::string name;
    std::function<void(const std::string& path, const std::string& elsewhere)> prepare;
};

class UnsafeOpenTest : public PlantedLinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(UnsafeOpenTest, TheWriterRefusesTheFile) {
    const std::string path = dir_.File("a.zip.qvsegment_0");
    GetParam().prepare(path, elsewhere_.File("target"));
    CPosixFileSystem files;
    // Each prepared entry must be refused with a negative descriptor; a descriptor that does open
    // is closed so it does not leak.
    const int fd = files.Open(path);
    EXPECT_LT(fd, 0);
    if (fd >= 0) {
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnsafeOpenTest,
    ::testing::ValuesIn(std::vector<OpenCase>{
        {"ALink",
         [](const std::string& path, const std::string& target) {
             testsupport::WriteFile(target, kPrecious);
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         }},
        {"AnotherUsersFile",
         [](const std::string& path, const std::string&) {
             testsupport::WriteFile(path, kPrecious);
             // Gives the file to user id 65534; a group id of -1 leaves the group unchanged.
             ASSERT_EQ(::chown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
         }},
        {"AFileWithASecondName",
         [](const std::string& path, const std::string& target) {
             testsupport::WriteFile(target, kPrecious);
             // A hard link gives the target a second name, so the path and the target are the same
             // file.
             ASSERT_EQ(::link(target.c_str(), path.c_str()), 0);
         }},
        {"AFifo", [](const std::string& path,
                     const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    }),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

}  // namespace
}  // namespace downloader
