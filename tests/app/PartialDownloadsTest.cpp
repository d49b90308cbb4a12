/*
 * Tests how leftover partial downloads are pruned in a folder. Beside the parts of package
 * "setup", a "setup.package" stamp records the digest and size they belong to.
 * KeepOnlyThisPackagesParts keeps those parts only when the stamp matches the built-in package,
 * and always removes other names' parts and a complete output file. It leaves logs and unknown
 * files alone, returns the removed names and rewrites the stamp. The edge tests show that a
 * symbolic link is removed without touching its target, that RemovePackageStamps deletes the
 * stamp, and that a package without a local name removes nothing.
 */
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "app/PartialDownloads.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

using Package = CInstallerSettings::Package;

// Only the digest, size and local name "setup" matter to these functions; the URL is never
// fetched.
const Package kSetup{"http://127.0.0.1:9/setup", std::string(64, 'a'), 600, "setup", {}};

// One stamp text found beside the "setup" parts, and whether those parts survive.
struct LeftoverCase {
    const char* name;
    // The stamp's text beside the partial files of "setup"; empty: none.
    std::string stamp;
    bool partsKept;
};

class PartialDownloadsTest : public ::testing::TestWithParam<LeftoverCase> {
  protected:
    // The folder's names as a set, so the comparison ignores listing order.
    std::set<std::string> Left() const {
        std::vector<std::string> names;
        Poco::File(folder.Path()).list(names);
        return std::set<std::string>(names.begin(), names.end());
    }
    testsupport::TempDir folder;
};

// The partial files of the package built in stay for the next start; those
// of another package, or of this name with another digest, go, and so does
// a complete output file. The log and unknown files stay.
TEST_P(PartialDownloadsTest, KeepsOnlyThePartsOfThePackageBuiltIn) {
    // Three parts of "setup", three of "old-setup", a log and an unrelated file.
    for (const char* name : {"setup.qvsegment_0", "setup.qvsegment_0_header", "setup.qvpart1_0",
                             "old-setup.qvsegment_0", "old-setup.qvsegment_0_header",
                             "old-setup.qvpart2_0", "WebInstaller.log", "notes"}) {
        testsupport::WriteFile(folder.File(name), "x");
    }
    if (!GetParam().stamp.empty()) {
        testsupport::WriteFile(folder.File("setup.package"), GetParam().stamp);
    }
    // Returns the names it removed.
    const std::vector<std::string> removed = KeepOnlyThisPackagesParts(folder.Path(), {kSetup});
    // The stamp is always present afterwards, whether or not one was there before.
    std::set<std::string> expected = {"WebInstaller.log", "notes", "setup.package"};
    if (GetParam().partsKept) {
        expected.insert({"setup.qvsegment_0", "setup.qvsegment_0_header", "setup.qvpart1_0"});
    }
    EXPECT_EQ(Left(), expected);
    // The three "old-setup" parts always go; the three "setup" parts go too unless the stamp
    // matched. For example, OtherSize removes 3 + 3 = 6.
    EXPECT_EQ(removed.size(), 3u + (GetParam().partsKept ? 0u : 3u));
    // The stamp is rewritten to the built-in digest and size, whatever it said before.
    EXPECT_EQ(testsupport::ReadFile(folder.File("setup.package")),
              "sha256=" + kSetup.sha256 + " size=600\n");
}

// Only an exact match of both digest and size keeps the parts; a changed digest, a size of 601
// instead of 600, or no stamp at all discards them.
INSTANTIATE_TEST_SUITE_P(
    Stamps, PartialDownloadsTest,
    ::testing::ValuesIn(std::vector<LeftoverCase>{
        {"SameDigest", "sha256=" + std::string(64, 'a') + " size=600\n", true},
        {"OtherDigest", "sha256=" + std::string(64, 'b') + " size=600\n", false},
        {"OtherSize", "sha256=" + std::string(64, 'a') + " size=601\n", false},
        {"NoStamp", "", false},
    }),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.name; });

// A complete output file named "setup" is removed. A symbolic link with a part-like name is
// removed itself while its target elsewhere is kept.
TEST(PartialDownloadsEdgeTest, ACompleteOutputGoesAndALinkIsRemovedNotFollowed) {
    testsupport::TempDir folder;
    testsupport::TempDir elsewhere;
    testsupport::WriteFile(folder.File("setup"), "complete");
    testsupport::WriteFile(elsewhere.File("target"), "someone else's");
    ASSERT_EQ(::symlink(elsewhere.File("target").c_str(), folder.File("gone.qvsegment_0").c_str()),
              0);
    KeepOnlyThisPackagesParts(folder.Path(), {kSetup});
    EXPECT_FALSE(Poco::File(folder.File("setup")).exists());
    struct stat info {};
    // lstat fails, so the link itself is gone rather than only its target.
    EXPECT_NE(::lstat(folder.File("gone.qvsegment_0").c_str(), &info), 0);
    EXPECT_EQ(testsupport::ReadFile(elsewhere.File("target")), "someone else's");
    // Deletes the stamp that KeepOnlyThisPackagesParts wrote.
    RemovePackageStamps(folder.Path(), {kSetup});
    EXPECT_FALSE(Poco::File(folder.File("setup.package")).exists());
}

// With an empty local name, nothing is matched or removed, not even the parts of another name.
TEST(PartialDownloadsEdgeTest, WithoutALocalNameNothingIsRemoved) {
    testsupport::TempDir folder;
    testsupport::WriteFile(folder.File("old-setup.qvsegment_0"), "x");
    Package unnamed = kSetup;
    unnamed.name.clear();
    EXPECT_TRUE(KeepOnlyThisPackagesParts(folder.Path(), {unnamed}).empty());
    EXPECT_TRUE(Poco::File(folder.File("old-setup.qvsegment_0")).exists());
}

}  // namespace
}  // namespace webinstaller
