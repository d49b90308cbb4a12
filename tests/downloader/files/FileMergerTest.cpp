/*
 * Tests the joining of downloaded part files into one output: each part file holds a header from
 * FormatHeader followed by its data, and a CMergeRequest names the parts, the target, whether to
 * pick a free name when the target exists, and the expected part count. Requests pass through a
 * CMergeFileQueue to a CFileMerger thread that copies in windows of kWindow bytes, while the
 * caller blocks in Wait for the result code. CMergeFileManager offers the same work through a
 * process-wide instance with Enqueue, Cancel and Shutdown.
 */
#include <gtest/gtest.h>

#include <Poco/File.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/files/CFileMerger.h"
#include "downloader/files/CMergeFileManager.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

constexpr int64_t W = CFileMerger::kWindow;

struct WindowCase {
    int64_t length;
    std::vector<int64_t> windows;
};

class WindowSizesTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowSizesTest, LastWindowHoldsTheRest) {
    // Full windows come first, then one window with the remainder; a length of 0 gives no windows.
    EXPECT_EQ(GetParam().windows, CFileMerger::WindowSizes(GetParam().length));
}

INSTANTIATE_TEST_SUITE_P(Lengths, WindowSizesTest,
                         ::testing::ValuesIn(std::vector<WindowCase>{
                             {0, {}},
                             {1, {1}},
                             {W, {W}},
                             {W + 1, {W, 1}},
                             {3 * W, {W, W, W}},
                             {3 * W + 5, {W, W, W, 5}},
                         }));

// Bytes that differ at every position (so a shifted window shows).
std::string Data(int64_t length, int seed) {
    std::string data(static_cast<size_t>(length), '\0');
    for (int64_t i = 0; i < length; ++i) {
        // i * 131 changes the byte at each step, i / 251 shifts the pattern every 251 bytes and
        // the seed keeps parts apart, so a copy taken from the wrong place shows.
        data[static_cast<size_t>(i)] = static_cast<char>((i * 131 + i / 251 + seed * 17) & 0xff);
    }
    return data;
}

// One queue, one merger thread with fast open retries, a folder of parts.
class FileMergerTest : public ::testing::Test {
  protected:
    ~FileMergerTest() override {
        // The merger stops before the queue it takes requests from.
        merger_->Stop();
        queue_->Stop();
    }

    // A part file with its header and `data` behind it.
    PartPtr MakePart(const std::string& name, int64_t offset, const std::string& data,
                     int64_t total) {
        // The offset, length and total size set here go into the header text FormatHeader writes
        // before the data.
        PartPtr part(new CFilePart(dir_.File(name), 1, false));
        part->SetOffset(offset);
        part->SetLength(static_cast<int64_t>(data.size()));
        part->SetTotalSize(total);
        testsupport::WriteFile(part->GetPath(), part->FormatHeader() + data);
        return part;
    }

    int32_t Join(const PartList& parts, int32_t partCount, int32_t renameIfExists = 1) {
        // request_ keeps the last request so that tests can read its final path and sorted parts
        // after Wait.
        request_ = new CMergeRequest(1, parts, target_, renameIfExists, partCount);
        queue_->Enqueue(request_);
        // Wait blocks until the merger finishes or drops the request, and returns its code.
        return request_->Wait();
    }

    testsupport::TempDir dir_;
    std::string target_ = dir_.File("setup.bin");
    Poco::SharedPtr<CMergeFileQueue> queue_ = new CMergeFileQueue(16777216);
    std::unique_ptr<CFileMerger> merger_ = std::make_unique<CFileMerger>(queue_, 2, 1);
    MergeRequestPtr request_;
};

TEST_F(FileMergerTest, JoinsPartsInOffsetOrderAcrossWindowBoundaries) {
    // Data lengths around the window size; none is a multiple of the page
    // size except the window itself, so output windows start mid-page.
    const std::vector<int64_t> lengths = {W + 1, 3 * W, W, 0, 5};
    std::vector<std::string> data;
    int64_t total = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        data.push_back(Data(lengths[i], static_cast<int>(i)));
        total += lengths[i];
    }
    PartList parts;
    int64_t offset = 0;
    std::vector<int64_t> offsets;
    for (size_t i = 0; i < lengths.size(); ++i) {
        // Offsets add up the lengths before each part: 0, W + 1, 4W + 1, then 5W + 1 for both the
        // empty part and the last one, for a total of 5W + 6.
        offsets.push_back(offset);
        offset += lengths[i];
    }
    // Listed out of order.
    for (size_t i : {2, 0, 4, 1, 3}) {
        parts.push_back(MakePart("part" + std::to_string(i), offsets[i], data[i], total));
    }
    ASSERT_EQ(0, Join(parts, 5));
    EXPECT_EQ(target_, request_->GetFinalPath());
    std::string expected;
    for (const std::string& d : data) {
        expected += d;
    }
    // EXPECT_TRUE on == keeps the multi-window strings out of the failure message.
    EXPECT_TRUE(testsupport::ReadFile(target_) == expected) << "output differs";
    // Sorted by offset in the request, part files left in place.
    int64_t previous = -1;
    for (const PartPtr& part : request_->GetParts()) {
        EXPECT_LE(previous, part->GetOffset());
        previous = part->GetOffset();
        EXPECT_TRUE(Poco::File(part->GetPath()).exists());
    }
}

TEST_F(FileMergerTest, PartsWithoutDataLeaveAnEmptyOutput) {
    // A single part with no data and total 0 still yields an existing, empty output file.
    PartList parts{MakePart("p0", 0, "", 0)};
    ASSERT_EQ(0, Join(parts, 1));
    ASSERT_TRUE(Poco::File(target_).exists());
    EXPECT_EQ(0u, Poco::File(target_).getSize());
}

TEST_F(FileMergerTest, WrongPartCountLeavesEmptyOutput) {
    PartList parts{MakePart("p0", 0, "aaa", 9), MakePart("p1", 3, "bbb", 9),
                   MakePart("p2", 6, "ccc", 9)};
    // Four parts expected but three given: kFileNotFound, and unlike the cases below, the output
    // file is left in place, empty.
    EXPECT_EQ(common::kFileNotFound, Join(parts, 4));
    ASSERT_TRUE(Poco::File(target_).exists());
    EXPECT_EQ(0u, Poco::File(target_).getSize());
}

TEST_F(FileMergerTest, MissingPartCreatesNothing) {
    PartList parts{MakePart("p0", 0, "aaa", 6), MakePart("p1", 3, "bbb", 6)};
    // The second part's file is gone, so the merge ends with kPartMissing and no output is
    // created.
    Poco::File(parts.back()->GetPath()).remove();
    EXPECT_EQ(common::kPartMissing, Join(parts, 2));
    EXPECT_FALSE(Poco::File(target_).exists());
}

TEST_F(FileMergerTest, PartShorterThanItsHeaderIsRejected) {
    PartList parts{MakePart("p0", 0, "aaa", 6)};
    PartPtr shortPart(new CFilePart(dir_.File("p1"), 1, false));
    shortPart->SetOffset(3);
    // 76 bytes of filler with no header from FormatHeader: reading it fails with kReadFailed.
    testsupport::WriteFile(shortPart->GetPath(), std::string(76, 'h'));
    parts.push_back(shortPart);
    EXPECT_EQ(common::kReadFailed, Join(parts, 2));
    EXPECT_FALSE(Poco::File(target_).exists());
}

struct PartLengthCase {
    const char* name;
    int64_t recorded;  // the length in the part's header
    std::string data;  // the bytes behind the header
};

class PartLengthTest : public FileMergerTest,
                       public ::testing::WithParamInterface<PartLengthCase> {};

// The second part's file no longer holds what its header promises: nothing
// of it is copied and no output is left under the final name.
TEST_P(PartLengthTest, PartWhoseFileDiffersFromItsHeaderLengthIsNotJoined) {
    // The first part is whole and the total covers both parts, so only the second part's file
    // disagrees with its header.
    PartList parts{MakePart("p0", 0, "aaa", 3 + GetParam().recorded)};
    PartPtr cut(new CFilePart(dir_.File("p1"), 1, false));
    cut->SetOffset(3);
    cut->SetLength(GetParam().recorded);
    cut->SetTotalSize(3 + GetParam().recorded);
    testsupport::WriteFile(cut->GetPath(), cut->FormatHeader() + GetParam().data);
    parts.push_back(cut);
    EXPECT_EQ(common::kPartIncomplete, Join(parts, 2));
    EXPECT_FALSE(Poco::File(target_).exists());
}

// CutShort and Emptied hold fewer bytes than the recorded 5, and Grown holds 5 where 3 are
// recorded; both directions are refused.
INSTANTIATE_TEST_SUITE_P(Parts, PartLengthTest,
                         ::testing::ValuesIn(std::vector<PartLengthCase>{
                             {"CutShort", 5, "bbb"},
                             {"Emptied", 5, ""},
                             {"Grown", 3, "bbbbb"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileMergerTest, PartStillLockedByAWriterFailsAfterTheRetries) {
    PartList parts{MakePart("p0", 0, "aaa", 3)};
    // A separate descriptor takes an exclusive flock, as a writer still holding the part would.
    const int holder = ::open(parts.front()->GetPath().c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
    // The merger's open retries run out while the lock is held, so nothing is written under the
    // target.
    EXPECT_EQ(common::kReadFailed, Join(parts, 1));
    EXPECT_FALSE(Poco::File(target_).exists());
    ::close(holder);
    // Released: the next attempt joins.
    EXPECT_EQ(0, Join(parts, 1));
    EXPECT_EQ("aaa", testsupport::ReadFile(target_));
}

struct NameCase {
    int32_t renameIfExists;
    const char* expectedName;
};

class FreeNameTest : public FileMergerTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FreeNameTest, ExistingOutputIsReplacedOrKept) {
    testsupport::WriteFile(target_, "old output");
    PartList parts{MakePart("p0", 0, "new", 3)};
    // With renameIfExists 0 the old output is replaced under setup.bin; with 1 the new output goes
    // to "setup (1).bin" and the old file keeps its content.
    ASSERT_EQ(0, Join(parts, 1, GetParam().renameIfExists));
    const std::string finalPath = dir_.File(GetParam().expectedName);
    EXPECT_EQ(finalPath, request_->GetFinalPath());
    EXPECT_EQ("new", testsupport::ReadFile(finalPath));
    if (GetParam().renameIfExists != 0) {
        EXPECT_EQ("old output", testsupport::ReadFile(target_));
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, FreeNameTest,
                         ::testing::ValuesIn(std::vector<NameCase>{{0, "setup.bin"},
                                                                   {1, "setup (1).bin"}}));

TEST_F(FileMergerTest, CancelledBeforeItsTurnIsDropped) {
    PartList parts{MakePart("p0", 0, "aaa", 3)};
    // Cancelled before Enqueue, so the merger meets it already cancelled.
    MergeRequestPtr cancelled = new CMergeRequest(1, parts, target_, 1, 1);
    cancelled->Cancel();
    queue_->Enqueue(cancelled);
    // The merger takes the next request only after dropping the first.
    EXPECT_EQ(0, Join(parts, 1));
    EXPECT_EQ(common::kFileStop, cancelled->Wait());
    // Had the dropped request created setup.bin, the second request, which asks for a free name,
    // would have ended at "setup (1).bin".
    EXPECT_EQ(target_, request_->GetFinalPath()) << "the dropped request created nothing";
}

TEST(MergeFileManagerTest, ProcessInstanceJoinsParts) {
    testsupport::TempDir dir;
    PartPtr part(new CFilePart(dir.File("p0"), 3, false));
    part->SetLength(4);
    part->SetTotalSize(4);
    testsupport::WriteFile(part->GetPath(), part->FormatHeader() + "data");
    MergeRequestPtr request = new CMergeRequest(3, PartList{part}, dir.File("out.bin"), 1, 1);
    Poco::SharedPtr<CMergeFileManager> manager = CMergeFileManager::Instance();
    // Two calls to Instance give the same object, so the request reaches the process-wide merger.
    EXPECT_EQ(manager.get(), CMergeFileManager::Instance().get());
    manager->Enqueue(request);
    EXPECT_EQ(0, request->Wait());
    EXPECT_EQ("data", testsupport::ReadFile(dir.File("out.bin")));
}

TEST(MergeFileManagerTest, ShutdownCancelsQueuedRequests) {
    CMergeFileManager manager(1, 0);
    manager.Shutdown();
    testsupport::TempDir dir;
    PartPtr part(new CFilePart(dir.File("p0"), 3, false));
    MergeRequestPtr request = new CMergeRequest(3, PartList{part}, dir.File("out.bin"), 1, 1);
    // Nothing runs after Shutdown, so the request stays queued; Cancel by task id 3 finds it, and
    // Wait then returns kFileStop.
    manager.Enqueue(request);
    EXPECT_TRUE(manager.Cancel(3));
    EXPECT_EQ(common::kFileStop, request->Wait());
}

}  // namespace
}  // namespace downloader
