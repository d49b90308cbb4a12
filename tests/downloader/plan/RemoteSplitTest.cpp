/*
 * Tests CFileManager::SplitFile against the scripted HttpPeer serving the 10-byte f.bin. Cases
 * cover a fresh split, resuming a header left by an earlier run, a segment file cut short, servers
 * that ignore Range or stop naming the size, zero connections and stale part files. FirstRun
 * leaves such a header from a separate manager, with one byte recorded in the first segment, and
 * then sets the connection count back to 4. Code 10615 is what these tests expect wherever a
 * layout on disk is resumed. OneProbeTest counts one request per start, and ValidatorSplitTest
 * splits anew when the ETag changes.
 */
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "downloader/plan/CFileManager.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::HttpPeer;

// Planning against the scripted HTTP peer serving "f.bin" (10 bytes), with
// ConnectionCount 4 and task 0.
class RemoteSplitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = new CConfig();
        config_->SetConnectionCount(4);
        Serve(false);
    }

    // With ignoreRanges the peer answers as a server that does not honour Range, which rules out
    // more than one segment.
    void Serve(bool ignoreRanges) {
        HttpPeer::Rule rule = HttpPeer::Rule::File("0123456789");
        rule.ignoreRanges = ignoreRanges;
        peer_.Set("/f.bin", rule);
    }

    SplitResult Split(CFileManager& manager) {
        std::string url = peer_.Url("/f.bin");
        RequestHeaders headers;
        return manager.SplitFile(output_, url, 0, dir_.Path(), headers, config_);
    }

    // An earlier run with `segments` segments, ended before the test goes on.
    void FirstRun(int32_t segments) {
        config_->SetConnectionCount(segments);
        CFileManager earlier;
        const SplitResult result = Split(earlier);
        ASSERT_EQ(result.code, 0);
        ASSERT_EQ(result.header->GetSegmentCount(), segments);
        // Records one byte written at offset 0 in segment 0, so a resumed run sees current 1
        // there.
        result.header->GetSegments()[0]->Advance(0, 1);
        config_->SetConnectionCount(4);
    }

    HttpPeer peer_;
    testsupport::TempDir dir_;
    Poco::SharedPtr<CConfig> config_;
    CFileManager manager_;
    std::string output_;
};

TEST_F(RemoteSplitTest, TenBytesInFourSegments) {
    const SplitResult result = Split(manager_);
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(output_, dir_.File("f.bin"));
    // The segment file is given the full 10 bytes of the file at once.
    EXPECT_EQ(Poco::File(dir_.File("f.bin.qvsegment_0")).getSize(), 10u);
    // The header's size depends only on the reserved record count: 2064 bytes, plus 24 per
    // reserved record, plus 1, whatever the segment count.
    EXPECT_EQ(Poco::File(dir_.File("f.bin.qvsegment_0_header")).getSize(),
              2064u + CFileSegmentHeader::kReservedRecords * 24 + 1);
    EXPECT_EQ(result.header->GetSegmentCount(), 4);
    EXPECT_TRUE(result.header->IsResumeSupported());
    // 10 bytes over 4 segments gives 2 each, and the last one takes the rest: it starts at 6 and
    // ends at 10.
    EXPECT_EQ(result.header->GetSegments()[3]->GetStart(), 6);
    EXPECT_EQ(result.header->GetSegments()[3]->GetEnd(), 10);
}

TEST_F(RemoteSplitTest, SecondRunResumesTheRecords) {
    FirstRun(4);
    const SplitResult result = Split(manager_);
    // The second run finds the header, reports 10615 and keeps the one byte recorded in segment 0.
    EXPECT_EQ(result.code, 10615);
    EXPECT_EQ(result.header->GetSegments()[0]->GetCurrent(), 1);
}

// Bytes the header records beyond the end of a segment file cut short since
// are fetched again; the ones before it are kept.
TEST_F(RemoteSplitTest, SegmentFileCutShortIsFetchedAgainFromItsEnd) {
    {
        CFileManager earlier;
        const SplitResult first = Split(earlier);
        ASSERT_EQ(first.code, 0);
        // Each segment is advanced over its whole range, so the header records all 10 bytes as
        // written.
        for (const auto& segment : first.header->GetSegments()) {
            segment->Advance(segment->GetStart(), segment->GetEnd() - segment->GetStart());
        }
    }
    // Only offsets 0 to 2 survive in the segment file.
    ASSERT_EQ(::truncate(dir_.File("f.bin.qvsegment_0").c_str(), 3), 0);
    const SplitResult result = Split(manager_);
    ASSERT_EQ(result.code, 10615);
    // Tracing the cut at 3: [0,2) lies wholly before it and keeps 2; [2,4) is cut back to 3; [4,6)
    // and [6,10) fall back to their starts, 4 and 6.
    std::vector<int64_t> currents;
    for (const auto& segment : result.header->GetSegments()) {
        currents.push_back(segment->GetCurrent());
    }
    // Segments [0,2) [2,4) [4,6) [6,10).
    EXPECT_EQ(currents, (std::vector<int64_t>{2, 3, 4, 6}));
    // Bytes that must be fetched again leave the header incomplete.
    EXPECT_NE(result.header->CheckComplete().GetCode(), 0);
}

// A layout of a known size is not resumed for a server that no longer names
// the size: the file may have changed, and the old end would bound it.
TEST_F(RemoteSplitTest, SizeNoLongerKnownSplitsAnew) {
    // The earlier run had a known end of 10; now the server ignores ranges and sends no
    // Content-Length.
    FirstRun(1);
    HttpPeer::Rule rule = HttpPeer::Rule::File("0123");
    rule.ignoreRanges = true;
    rule.contentLength = "omit";
    peer_.Set("/f.bin", rule);
    const SplitResult result = Split(manager_);
    ASSERT_EQ(result.code, 0);
    ASSERT_EQ(result.header->GetSegmentCount(), 1);
    // The single new segment has end -1 and current -1, so nothing of the earlier layout is
    // carried over.
    EXPECT_EQ(result.header->GetSegments()[0]->GetEnd(), -1);
    EXPECT_EQ(result.header->GetSegments()[0]->GetCurrent(), -1);
}

TEST_F(RemoteSplitTest, NoRangesWithAFourSegmentHeaderSplitsIntoOne) {
    // A four-segment header cannot be resumed over one connection, so the plan is a single fresh
    // segment.
    FirstRun(4);
    Serve(true);
    const SplitResult result = Split(manager_);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.header->GetSegmentCount(), 1);
    EXPECT_EQ(result.header->GetSegments()[0]->GetCurrent(), -1);
}

TEST_F(RemoteSplitTest, NoRangesWithAOneSegmentHeaderRestartsIt) {
    FirstRun(1);
    Serve(true);
    const SplitResult result = Split(manager_);
    // The one-segment header is resumed (10615), but without ranges its current is reset to -1 and
    // it starts over.
    EXPECT_EQ(result.code, 10615);
    EXPECT_EQ(result.header->GetSegments()[0]->GetCurrent(), -1);
}

TEST_F(RemoteSplitTest, ZeroConnectionsFail) {
    config_->SetConnectionCount(0);
    const SplitResult result = Split(manager_);
    // Zero connections fails with -5 before any segment file is created.
    EXPECT_EQ(result.code, -5);
    EXPECT_FALSE(Poco::File(dir_.File("f.bin.qvsegment_0")).exists());
}

TEST_F(RemoteSplitTest, StalePartFilesOfAnotherSizeAreReplaced) {
    CFilePart stale(dir_.File("f.bin.qvpart0_0"), 0, false);
    stale.SetTotalSize(30);
    stale.SetLength(30);
    // Its size of 30 differs from the served 10, so the part is removed and a normal four-way
    // split follows.
    stale.WriteHeader();
    const SplitResult result = Split(manager_);
    ASSERT_EQ(result.code, 0);
    ASSERT_EQ(result.header->GetSegments().size(), 4u);
    EXPECT_FALSE(Poco::File(dir_.File("f.bin.qvpart0_0")).exists());
    EXPECT_EQ(result.header->GetSegments()[3]->GetStart(), 6);
    EXPECT_EQ(result.header->GetSegments()[3]->GetEnd(), 10);
}

// What an earlier run left in the folder before a start.
enum class Leftover { kNothing, kSegmentHeader, kPartsOfTheFile, kPartsOfAnotherSize };

struct OneProbeCase {
    const char* name;
    Leftover leftover;
    int32_t code;
};

class OneProbeTest : public RemoteSplitTest, public ::testing::WithParamInterface<OneProbeCase> {
  protected:
    // Writes only headers, for two halves of totalSize: offsets 0 and 5 with length 5 for 10, and
    // offsets 0 and 15 with length 15 for 30.
    void WriteParts(int64_t totalSize) {
        for (int i = 0; i < 2; ++i) {
            CFilePart part(dir_.File("f.bin.qvpart" + std::to_string(i) + "_0"), 0, false);
            part.SetTotalSize(totalSize);
            part.SetOffset(i * totalSize / 2);
            part.SetLength(totalSize / 2);
            ASSERT_EQ(part.WriteHeader(), 0);
        }
    }
};

// Planning asks the server once, whichever layout the start finds on disk.
TEST_P(OneProbeTest, OneRequestPerStart) {
    const OneProbeCase& c = GetParam();
    switch (c.leftover) {
        case Leftover::kNothing:
            break;
        case Leftover::kSegmentHeader:
            FirstRun(4);
            break;
        case Leftover::kPartsOfTheFile:
            WriteParts(10);
            break;
        case Leftover::kPartsOfAnotherSize:
            WriteParts(30);
            break;
    }
    // Reset drops what the earlier run left on the peer, so the count below covers this start
    // alone, and Serve sets f.bin up again.
    peer_.Reset();
    Serve(false);
    const SplitResult result = Split(manager_);
    EXPECT_EQ(result.code, c.code);
    // Every layout, resumed or new, must give a header.
    ASSERT_TRUE(result.header);
    EXPECT_EQ(peer_.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OneProbeTest,
                         ::testing::ValuesIn(std::vector<OneProbeCase>{
                             {"NewSegments", Leftover::kNothing, 0},
                             {"ResumedSegments", Leftover::kSegmentHeader, 10615},
                             {"ImportedParts", Leftover::kPartsOfTheFile, 10615},
                             {"PartsSplitAnew", Leftover::kPartsOfAnotherSize, 0},
                         }),
                         [](const ::testing::TestParamInfo<OneProbeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace downloader

namespace downloader {
namespace {

// The server names each version of the file; a resumed run must not mix two.
class ValidatorSplitTest : public ::testing::Test {
  protected:
    void Serve(const std::string& etag) {
        peer_.Set("/f.bin", testsupport::HttpPeer::Rule::File("0123456789").Header("ETag", etag));
    }

    SplitResult Split(CFileManager& manager) {
        std::string url = peer_.Url("/f.bin");
        RequestHeaders headers;
        // Two connections, so the first segment is [0,5).
        config_->SetConnectionCount(2);
        return manager.SplitFile(output_, url, 0, dir_.Path(), headers, config_);
    }

    testsupport::HttpPeer peer_;
    testsupport::TempDir dir_;
    Poco::SharedPtr<CConfig> config_ = new CConfig();
    std::string output_;
};

TEST_F(ValidatorSplitTest, SameVersionResumesAnotherSplitsAnew) {
    Serve("\"v1\"");
    {
        CFileManager first;
        const SplitResult result = Split(first);
        ASSERT_EQ(result.code, 0);
        EXPECT_EQ(result.header->GetValidator(), "\"v1\"");
        // Three bytes recorded in the first segment under ETag "v1".
        result.header->GetSegments()[0]->Advance(0, 3);
    }
    {
        CFileManager again;
        const SplitResult result = Split(again);
        EXPECT_EQ(result.code, 10615);
        EXPECT_EQ(result.header->GetSegments()[0]->GetCurrent(), 3);
    }
    Serve("\"v2\"");  // same size, other bytes
    CFileManager changed;
    const SplitResult result = Split(changed);
    // A new ETag with the same size is not resumed: code 0, current -1 again, and the header takes
    // the new validator.
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.header->GetSegments()[0]->GetCurrent(), -1);
    EXPECT_EQ(result.header->GetValidator(), "\"v2\"");
}

}  // namespace
}  // namespace downloader
