#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/types/CConfig.h"

namespace downloader {
namespace {

struct FileSizeCase {
    std::string name;  // set before the size; empty: none
    int64_t size;
    std::string expectedName;
};

class ConfigFileSizeTest : public ::testing::TestWithParam<FileSizeCase> {};

// A size given without a name still names the output, so that a planner
// that trusts the preset (and asks no server) has a file to create.
TEST_P(ConfigFileSizeTest, ASizeWithoutANameNamesTheFile) {
    CConfig config;
    if (!GetParam().name.empty()) {
        config.SetFileName(GetParam().name);
    }
    config.SetFileSize(GetParam().size);
    EXPECT_EQ(config.GetFileName(), GetParam().expectedName);
    EXPECT_EQ(config.GetFileSize(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigFileSizeTest,
                         ::testing::ValuesIn(std::vector<FileSizeCase>{
                             {"", -2, "UnknownFileName.html"},
                             {"", 100, "UnknownFileName.html"},
                             {"", 0, "UnknownFileName.html"},
                             {"a.zip", 100, "a.zip"},
                             {"a.zip", -2, "a.zip"},
                         }));

TEST(ConfigTest, ANameSetAfterTheSizeReplacesThePlaceholder) {
    CConfig config;
    config.SetFileSize(10);
    config.SetFileName("setup.bin");
    EXPECT_EQ(config.GetFileName(), "setup.bin");
    EXPECT_EQ(config.GetFileSize(), 10);
}

// The probes and the workers are set apart: a POST probe does not make the
// workers post, and a copy of the configuration edits the same settings.
TEST(ConfigTest, ProbeAndWorkerRequestSettingsAreSeparateAndShared) {
    CConfig config;
    config.GetServerFileConfig()->SetMethod("POST");
    config.GetServerFileConfig()->SetBody("a=1");
    EXPECT_EQ(config.GetDownloaderConfig()->GetMethod(), "");
    EXPECT_EQ(config.GetDownloaderConfig()->GetBody(), "");

    const CConfig copy(config);
    copy.GetDownloaderConfig()->SetMethod("GET");
    EXPECT_EQ(config.GetDownloaderConfig()->GetMethod(), "GET");
    EXPECT_EQ(copy.GetServerFileConfig()->GetBody(), "a=1");
}

}  // namespace
}  // namespace downloader
