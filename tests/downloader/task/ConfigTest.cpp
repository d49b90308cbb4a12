/*
 * Pins what a fresh CConfig holds: time-outs of 10000 ms, a buffer of 8192 bytes, one connection
 * and one reserve, renaming when a file exists, and a speed limit of 400 that is switched off. It
 * also checks that setters store their values, and that the two nested configurations are separate
 * objects reached through the parent. Last, it checks that SetFileSize gives a file without a name
 * the name UnknownFileName.html, while a file that already has a name keeps it.
 */
#include <gtest/gtest.h>

#include "downloader/task/CConfig.h"

namespace downloader {
namespace {

TEST(ConfigTest, FreshConfigurationHasTheDefaults) {
    const CConfig config;
    EXPECT_EQ(config.GetRetryCount(), 0);
    EXPECT_EQ(config.GetRetryInterval(), 0);
    EXPECT_EQ(config.GetReserveTimeout(), 10000);
    EXPECT_EQ(config.GetReferrer(), "");
    EXPECT_EQ(config.GetUserAgent(), "");
    EXPECT_EQ(config.GetTimeout(), 10000);
    EXPECT_EQ(config.GetReserveCount(), 1);
    EXPECT_EQ(config.GetConnectionCount(), 1);
    EXPECT_EQ(config.GetFtpUser(), "");
    EXPECT_EQ(config.GetFtpPassword(), "");
    EXPECT_EQ(config.GetBufferSize(), 8192);
    EXPECT_EQ(config.GetRenameIfExists(), 1);
    EXPECT_EQ(config.GetProxyHost(), "");
    EXPECT_EQ(config.GetProxyPort(), 0);
    EXPECT_EQ(config.GetFileName(), "");
    EXPECT_EQ(config.GetFileSize(), 0);
    EXPECT_FALSE(config.GetUseFileName());
    EXPECT_FALSE(config.GetSpeedLimitEnabled());
    // The limit already holds 400 while GetSpeedLimitEnabled is still false.
    EXPECT_DOUBLE_EQ(config.GetSpeedLimit(), 400.0);
    EXPECT_FALSE(config.GetDecorateUrl());
    // Only the email being non-empty is checked, not its value.
    EXPECT_FALSE(config.GetFtpAnonymousEmail().empty());

    // These are ASSERTs so that the dereferences below never run on a null pointer.
    ASSERT_FALSE(config.GetDownloaderConfig().isNull());
    ASSERT_FALSE(config.GetServerFileConfig().isNull());
    EXPECT_EQ(config.GetDownloaderConfig()->GetMethod(), "");
    EXPECT_EQ(config.GetDownloaderConfig()->GetBody(), "");
    EXPECT_EQ(config.GetServerFileConfig()->GetMethod(), "");
    EXPECT_EQ(config.GetServerFileConfig()->GetOption(), 0);
}

TEST(ConfigTest, SettersStoreTheValue) {
    CConfig config;
    config.SetTimeout(30000);
    config.SetConnectionCount(10);
    config.SetDecorateUrl(true);
    config.SetSpeedLimit(12.5);
    EXPECT_EQ(config.GetTimeout(), 30000);
    EXPECT_EQ(config.GetConnectionCount(), 10);
    EXPECT_TRUE(config.GetDecorateUrl());
    EXPECT_DOUBLE_EQ(config.GetSpeedLimit(), 12.5);

    // The getter returns a pointer to the object held inside config, so a change through it shows
    // on the next call. The downloader's own configuration stays unchanged, which shows the two
    // are distinct objects.
    config.GetServerFileConfig()->SetMethod("POST");
    EXPECT_EQ(config.GetServerFileConfig()->GetMethod(), "POST");
    EXPECT_EQ(config.GetDownloaderConfig()->GetMethod(), "");
}

TEST(ConfigTest, SetFileSizeNamesAnUnnamedFile) {
    CConfig unnamed;
    // The negative size -2 is stored as given. Because no name had been set, SetFileSize also
    // supplies the name UnknownFileName.html.
    unnamed.SetFileSize(-2);
    EXPECT_EQ(unnamed.GetFileName(), "UnknownFileName.html");
    EXPECT_EQ(unnamed.GetFileSize(), -2);

    CConfig named;
    named.SetFileName("a.zip");
    // Here the name was set first, so SetFileSize leaves "a.zip" in place.
    named.SetFileSize(100);
    EXPECT_EQ(named.GetFileName(), "a.zip");
    EXPECT_EQ(named.GetFileSize(), 100);
}

}  // namespace
}  // namespace downloader
