/*
 * Tests CVersionFloor, which keeps a version record in the data folder. Read classifies that
 * record as Missing, Recorded or Untrusted, Floor combines a reading with a built-in minimum, and
 * Raise replaces the record only with a higher version. Each test works in a fresh TempDir, with a
 * second TempDir as a place outside the folder for link targets and second names. The
 * parameterized suite plants records that fail one check each and confirms that Read and Raise
 * both refuse them and leave the entry exactly as planted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/CVersionFloor.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

class VersionFloorTest : public ::testing::Test {
  protected:
    // The record's full path in the data folder.
    std::string Record() const { return data.File(CVersionFloor::kFileName); }
    // Dereferences Parse without a check, so only valid version texts may be passed.
    static CVersion V(const std::string& text) { return *CVersion::Parse(text); }

    testsupport::TempDir data;
    testsupport::TempDir elsewhere;
};

TEST_F(VersionFloorTest, WithoutARecordTheMinimumIsTheFloor) {
    const CVersionFloor::Reading reading = CVersionFloor::Read(data.Path());
    EXPECT_EQ(reading.state, CVersionFloor::State::Missing);
    EXPECT_EQ(CVersionFloor::Floor(reading, V("1.2"))->ToString(), "1.2");
}

TEST_F(VersionFloorTest, TheFloorIsTheHigherOfTheRecordAndTheMinimum) {
    testsupport::WriteFile(Record(), "3.1\n");
    ::chmod(Record().c_str(), 0600);
    const CVersionFloor::Reading reading = CVersionFloor::Read(data.Path());
    ASSERT_EQ(reading.state, CVersionFloor::State::Recorded) << reading.why;
    EXPECT_EQ(CVersionFloor::Floor(reading, V("1.2"))->ToString(), "3.1");
    // The floor is the higher of the two: 3.1 against 1.2 gives 3.1, and 3.1 against 4 gives 4.
    EXPECT_EQ(CVersionFloor::Floor(reading, V("4"))->ToString(), "4");
}

TEST_F(VersionFloorTest, RaisingWritesAPrivateRecordAndNeverLowersIt) {
    std::string why;
    ASSERT_TRUE(CVersionFloor::Raise(data.Path(), V("2.0"), why)) << why;
    EXPECT_EQ(testsupport::ReadFile(Record()), "2.0\n");
    struct stat info {};
    ASSERT_EQ(::lstat(Record().c_str(), &info), 0);
    // The 07777 mask keeps the permission bits together with setuid, setgid and sticky, so the
    // record must be exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // A lower version still returns true, but it leaves the record as it was.
    ASSERT_TRUE(CVersionFloor::Raise(data.Path(), V("1.9.9"), why)) << why;
    EXPECT_EQ(testsupport::ReadFile(Record()), "2.0\n");
    ASSERT_TRUE(CVersionFloor::Raise(data.Path(), V("2.0.1"), why)) << why;
    EXPECT_EQ(testsupport::ReadFile(Record()), "2.0.1\n");
    // ".new" is the name the replacement is staged under, and nothing may remain there after a
    // raise.
    EXPECT_NE(::access((Record() + ".new").c_str(), F_OK), 0);
}

// What an interrupted replacement left, or a link planted at the new
// record's name, is removed by its name: the link's target is not written.
TEST_F(VersionFloorTest, RaisingDoesNotWriteThroughALinkAtTheNewName) {
    const std::string target = elsewhere.File("target");
    testsupport::WriteFile(target, "untouched");
    // Plants a link at the staging name that points outside the data folder. Raise must remove the
    // link instead of writing through it.
    ASSERT_EQ(::symlink(target.c_str(), (Record() + ".new").c_str()), 0);
    std::string why;
    ASSERT_TRUE(CVersionFloor::Raise(data.Path(), V("5"), why)) << why;
    EXPECT_EQ(testsupport::ReadFile(target), "untouched");
    EXPECT_EQ(testsupport::ReadFile(Record()), "5\n");
}

// A record that is not the installer's own private file holding a version is
// neither read nor replaced, and leaves no floor: every manifest is refused
// rather than the floor falling back to the built-in minimum.
struct UntrustedCase {
    std::string name;
    // Builds the bad entry at the record path. The second path lies outside the data folder, for
    // cases that need a target or a second name.
    void (*plant)(const std::string& record, const std::string& elsewhere);
    std::string why;
};

class UntrustedRecordTest : public VersionFloorTest,
                            public ::testing::WithParamInterface<UntrustedCase> {};

void Private(const std::string& path, const std::string& text) {
    testsupport::WriteFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
}

TEST_P(UntrustedRecordTest, LeavesNoFloorAndIsNotReplaced) {
    // Each case plants its entry before anything reads the folder.
    GetParam().plant(Record(), elsewhere.File("other"));
    struct stat before {};
    // lstat instead of stat, so that for the ALink case the link's own inode and size are
    // recorded, not its target's.
    ASSERT_EQ(::lstat(Record().c_str(), &before), 0);
    const CVersionFloor::Reading reading = CVersionFloor::Read(data.Path());
    EXPECT_EQ(reading.state, CVersionFloor::State::Untrusted);
    EXPECT_NE(reading.why.find(GetParam().why), std::string::npos) << reading.why;
    // Even a default CVersion minimum yields no floor, so an Untrusted reading overrides any
    // minimum.
    EXPECT_FALSE(CVersionFloor::Floor(reading, CVersion()).has_value());
    std::string why;
    EXPECT_FALSE(CVersionFloor::Raise(data.Path(), V("9"), why));
    // Raise refuses for the same reason Read gives, and it reports this in why.
    EXPECT_NE(why.find("cannot be trusted"), std::string::npos) << why;
    struct stat after {};
    ASSERT_EQ(::lstat(Record().c_str(), &after), 0);
    // The same inode and size after Raise show that the entry was neither replaced by a new file
    // nor rewritten.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
}

// The case name is used as the test's suffix. Empty and TwoLines show that the file must hold
// exactly one version line, while a single trailing newline is accepted.
INSTANTIATE_TEST_SUITE_P(
    Records, UntrustedRecordTest,
    ::testing::ValuesIn(std::vector<UntrustedCase>{
        {"ALink",
         [](const std::string& record, const std::string& other) {
             Private(other, "1.0\n");
             // The link's target is itself a valid private record, so only the link itself makes
             // the case untrusted.
             ASSERT_EQ(::symlink(other.c_str(), record.c_str()), 0);
         },
         "symbolic link"},
        {"WritableByOthers",
         [](const std::string& record, const std::string&) {
             Private(record, "1.0\n");
             // Mode 0666 adds write rights for the group and others.
             ASSERT_EQ(::chmod(record.c_str(), 0666), 0);
         },
         "not a private regular file"},
        {"OfAnotherUser",
         [](const std::string& record, const std::string&) {
             Private(record, "1.0\n");
             // A gid of -1 leaves the group as it is, so only the owner changes.
             ASSERT_EQ(::chown(record.c_str(), 65534, static_cast<gid_t>(-1)), 0);
         },
         "not a private regular file"},
        {"WithASecondName",
         [](const std::string& record, const std::string& other) {
             Private(record, "1.0\n");
             // A second hard name raises the link count above one, and a private regular file is
             // refused with that count.
             ASSERT_EQ(::link(record.c_str(), other.c_str()), 0);
         },
         "not a private regular file"},
        {"AFifo",
         [](const std::string& record, const std::string&) {
             ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
         },
         "not a private regular file"},
        {"AFolder",
         [](const std::string& record, const std::string&) {
             ASSERT_EQ(::mkdir(record.c_str(), 0700), 0);
         },
         "not a private regular file"},
        {"TooLong",
         [](const std::string& record, const std::string&) {
             // 200 digits are refused for their length, so the size limit is checked before the
             // text is parsed.
             Private(record, std::string(200, '1'));
         },
         "longer than 128 bytes"},
        {"NotAVersion",
         [](const std::string& record, const std::string&) { Private(record, "latest\n"); },
         "does not hold a version"},
        {"Empty", [](const std::string& record, const std::string&) { Private(record, ""); },
         "does not hold a version"},
        {"TwoLines",
         [](const std::string& record, const std::string&) { Private(record, "1.0\n2.0\n"); },
         "does not hold a version"},
    }),
    [](const ::testing::TestParamInfo<UntrustedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webinstaller
