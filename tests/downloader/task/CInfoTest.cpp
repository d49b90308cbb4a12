/*
 * Checks how CInfo is copied and what a default one holds. A copy shares the configuration and
 * segment objects with its original, so a change made through the original shows through the copy.
 * The URL and headers are the copy's own values. A fresh CInfo has null pointers, an empty URL and
 * headers, and false flags.
 */
#include <gtest/gtest.h>

#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/task/CInfo.h"

namespace downloader {
namespace {

TEST(CInfoTest, CopySharesConfigurationAndSegmentButOwnsUrlAndHeaders) {
    CInfo original;
    Poco::SharedPtr<CConfig> config(new CConfig());
    // A segment without owner whose positions live in a local record.
    alignas(8) char record[24] = {};
    // The weak_ptr is empty and the record is 24 zeroed bytes aligned to 8, so SetCurrent and
    // GetCurrent work on this stack buffer.
    SegmentPtr segment(new CFileSegmentInfo(boost::weak_ptr<CFileSegmentHeader>(), 0, record));
    original.SetConfig(config);
    original.SetSegment(segment);
    original.SetUrl("http://h/a");
    original.SetHeaders({{"Cookie", "a=1"}});
    original.SetFlag(true);

    CInfo copy(original);
    EXPECT_EQ(copy.GetConfig().get(), config.get());
    EXPECT_EQ(copy.GetSegment().get(), segment.get());
    EXPECT_TRUE(copy.GetFlag());

    // Changing the copy's URL and headers leaves the original's unchanged.
    copy.SetUrl("http://h/b");
    copy.SetHeaders({{"Cookie", "b=2"}});
    EXPECT_EQ(original.GetUrl(), "http://h/a");
    EXPECT_EQ(original.GetHeaders().at("Cookie"), "a=1");

    // These changes are made after the copy was taken, yet the copy sees them, because only the
    // pointers were copied.
    config->SetRetryCount(7);
    EXPECT_EQ(copy.GetConfig()->GetRetryCount(), 7);
    segment->SetCurrent(42);
    EXPECT_EQ(copy.GetSegment()->GetCurrent(), 42);
}

TEST(CInfoTest, FreshJobIsEmpty) {
    const CInfo info;
    EXPECT_TRUE(info.GetConfig().isNull());
    EXPECT_EQ(info.GetListener(), nullptr);
    EXPECT_EQ(info.GetUrl(), "");
    EXPECT_TRUE(info.GetHeaders().empty());
    EXPECT_FALSE(info.GetExtra());
    EXPECT_FALSE(info.GetFlag());
    EXPECT_FALSE(info.GetSegment());
}

}  // namespace
}  // namespace downloader
