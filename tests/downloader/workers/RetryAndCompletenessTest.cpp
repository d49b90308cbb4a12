/*
 * Checks which failed answers an HTTP worker retries and when it counts an answer as complete,
 * using a scripted HttpPeer that serves one 20000-byte file. One table shows that some faults
 * pass: server errors, 408, 429, cut bodies and a single unreadable length are retried until the
 * clean answer arrives. Other faults end the download, either at once or after all four attempts,
 * with a given code. Single tests check that a retry's receive starts where its request asked even
 * if the writer moves on in between, and that repeated equal lengths are accepted. They also cover
 * unknown-size bodies that are cut short. A second table checks how answers without a length are
 * framed: chunked, ended by the close, or with a broken chunk size or head.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../writer/WriterDoubles.h"
#include "WorkerTest.h"
#include "common/ResultCodes.h"
#include "downloader/workers/CHttpDownloader.h"
#include "downloader/writer/CWriteRequest.h"
#include "support/HttpPeer.h"
#include "support/TimeBound.h"

namespace workertest {
namespace {

using downloader::CHttpDownloader;
using downloader::DownloaderPtr;
using Kind = RecordingListener::Event::Kind;
using Rule = testsupport::HttpPeer::Rule;

constexpr int64_t kSize = 20000;

// One worker on a one-segment file of kSize bytes, four attempts a few
// milliseconds apart.
class RetryTest : public WorkerTest {
  protected:
    RetryTest() {
        // Four attempts in all, which sets the request counts expected for faults that never pass.
        config_->SetRetryCount(4);
        config_->SetRetryInterval(2);
    }

    testsupport::HttpPeer peer_;
    const std::string body_ = Pattern(kSize);
};

using Fault = testsupport::HttpPeer::Fault;

struct RetryCase {
    const char* name;
    std::vector<Fault> faults;  // in order, before the clean file
    // The number of requests the peer must have seen by the end.
    size_t requests;
    int32_t lastError;  // 0: the download completes
};

class RetryCaseTest : public RetryTest, public ::testing::WithParamInterface<RetryCase> {};

// The requests the peer saw and what the worker logged, for a failure's message.
std::string Story(const testsupport::HttpPeer& peer, const CapturedLog& log) {
    // Each request line shows its connection, Range header and sent count, followed by every
    // captured log line.
    std::string story;
    for (const auto& request : peer.Requests()) {
        story += "\n  request on connection " + std::to_string(request.connection) + " " +
                 request.Header("Range") + ", sent " + std::to_string(request.sent);
    }
    for (const std::string& line : log.Lines()) {
        story += "\n  log: " + line;
    }
    return story;
}

TEST_P(RetryCaseTest, PassingFaultsAreRetriedOthersEndTheDownload) {
    // Each fault is applied to as many answers as its count, in order, before the clean file. A
    // count of 0 applies it to every answer from then on.
    peer_.AddFaults("/f.bin", Rule::File(body_), GetParam().faults);
    MakeFile(kSize, 1, true);
    // The log is captured before Launch so the story holds everything the worker logged.
    const CapturedLog& log = CaptureLog();
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    if (GetParam().lastError == 0) {
        ASSERT_TRUE(WaitForState(downloader::DownloadState::Completed));
        EXPECT_EQ(peer_.Requests().size(), GetParam().requests) << Story(peer_, log);
        EXPECT_TRUE(file_->FinishAndRead() == body_);
        return;
    }
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed));
    EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Completed), 0);
    EXPECT_EQ(peer_.Requests().size(), GetParam().requests);
    EXPECT_EQ(worker->GetLastError(), GetParam().lastError);
    // The single segment's position stays short of its end, so a failed download never looks
    // finished.
    EXPECT_NE(file_->Segment(0)->GetCurrent(), file_->Segment(0)->GetEnd());
}

Fault StatusFault(int status, int times, const char* retryAfter = nullptr) {
    // The fault answer carries no body, only the status and an optional Retry-After header, and a
    // null retryAfter adds no header.
    return {[status, retryAfter](Rule& r) {
                r.status = status;
                r.body = "";
                if (retryAfter != nullptr) {
                    r.Header("Retry-After", retryAfter);
                }
            },
            times};
}

Fault LengthFault(const std::string& text, int times) {
    // The text is sent as given in the Content-Length field.
    return {[text](Rule& r) { r.contentLength = text; }, times};
}

// MixedPassingFaults applies three faults once each and then serves the clean file, using all 4
// attempts. NotFoundAfterAPassingFault retries the 503 once and then stops at the 404 after 2
// requests. The length faults never pass, so every attempt is used and the download ends with
// kBadContentLength. The 19999 length fails because the range asked for 20000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetryCaseTest,
    ::testing::ValuesIn(std::vector<RetryCase>{
        {"ServerError", {StatusFault(500, 1)}, 2, 0},
        {"UnavailableWithRetryAfter", {StatusFault(503, 2, "0")}, 3, 0},
        {"RequestTimeout", {StatusFault(408, 1)}, 2, 0},
        {"TooManyRequests", {StatusFault(429, 1, "0")}, 2, 0},
        {"MixedPassingFaults",
         {StatusFault(502, 1), Fault{[](Rule& r) { r.dropAfter = 7000; }, 1}, StatusFault(504, 1)},
         4,
         0},
        {"BodyCutShort", {Fault{[](Rule& r) { r.dropAfter = 5000; }, 1}}, 2, 0},
        {"UnreadableLengthOnce", {LengthFault("12abc", 1)}, 2, 0},
        {"AlwaysServerError", {StatusFault(500, 0)}, 4, common::HttpStatusCode(500)},
        {"NotFound", {StatusFault(404, 0)}, 1, common::HttpStatusCode(404)},
        {"Gone", {StatusFault(410, 0)}, 1, common::HttpStatusCode(410)},
        {"Unauthorized", {StatusFault(401, 0)}, 1, common::HttpStatusCode(401)},
        {"NotFoundAfterAPassingFault",
         {StatusFault(503, 1), StatusFault(404, 0)},
         2,
         common::HttpStatusCode(404)},
        {"UnreadableLength", {LengthFault("12abc", 0)}, 4, common::kBadContentLength},
        {"NegativeLength", {LengthFault("-5", 0)}, 4, common::kBadContentLength},
        {"ConflictingLengthList", {LengthFault("20000, 20001", 0)}, 4, common::kBadContentLength},
        {"TwoConflictingLengthFields",
         {Fault{[](Rule& r) { r.Header("Content-Length", "10000"); }, 0}},
         4,
         common::kBadContentLength},
        {"LengthOtherThanTheRange", {LengthFault("19999", 0)}, 4, common::kBadContentLength},
    }),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

// Lets the writer finish an earlier attempt's bytes between the second
// attempt's request (sent in Login) and its receive: the moment a busy
// machine makes when the writer lags behind a cut answer.
class WriterCatchesUpAfterLogin : public CHttpDownloader {
  public:
    WriterCatchesUpAfterLogin(downloader::testing_doubles::FaultyFileSystem& fileSystem,
                              downloader::SegmentPtr segment, int64_t written)
        : fileSystem_(fileSystem), segment_(std::move(segment)), written_(written) {}

    // The base Login runs first so the second request is already sent before the writer is
    // released. The wait of up to 10000 ms then lets the 5000 earlier bytes land before the
    // receive starts.
    common::CResult& Login(common::CResult& result) override {
        CHttpDownloader::Login(result);
        if (++logins_ == 2) {
            fileSystem_.Release();
            caughtUp_ =
                testsupport::Eventually([this] { return segment_->GetDone() >= written_; }, 10000);
        }
        return result;
    }
    bool CaughtUp() const { return caughtUp_; }

  private:
    downloader::testing_doubles::FaultyFileSystem& fileSystem_;
    const downloader::SegmentPtr segment_;
    const int64_t written_;
    // logins_ is touched only on the worker's thread, while caughtUp_ is atomic because the test
    // thread reads it.
    int logins_ = 0;  // worker's thread only
    std::atomic<bool> caughtUp_{false};
};

// The answer must start where the request asked, not where the record stands
// when the answer is read.
TEST_F(RetryTest, TheReceiveStartsWhereTheRequestAskedThoughTheWriterMovedOnBetween) {
    Rule cut = Rule::File(body_);
    // The first answer is cut after 5000 bytes once, and the second is the whole file.
    cut.dropAfter = 5000;
    peer_.Add("/f.bin", cut.Times(1));
    peer_.Add("/f.bin", Rule::File(body_));
    MakeFile(kSize, 1, true);
    auto fileSystem = std::make_shared<downloader::testing_doubles::FaultyFileSystem>();
    // The blocked first write holds the cut answer's 5000 bytes unwritten until the second Login
    // releases the file system.
    fileSystem->BlockFirstWrite();
    file_->ReopenWriter(fileSystem, downloader::CWriteRequest::kBufferSize);
    const CapturedLog& log = CaptureLog();
    auto* worker = new WriterCatchesUpAfterLogin(*fileSystem, file_->Segment(0), 5000);
    DownloaderPtr owned = Launch(worker, peer_.Url("/f.bin"));
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Completed)) << Story(peer_, log);
    EXPECT_TRUE(worker->CaughtUp());
    ASSERT_EQ(peer_.Requests().size(), 2u) << Story(peer_, log);
    // The writer was still blocked when the second request was sent, so that request asks for the
    // whole file. Its answer must be stored from byte 0 even though 5000 bytes are done by the
    // time it is read.
    EXPECT_EQ(peer_.Requests()[1].Header("Range"), "bytes=0-19999");
    EXPECT_TRUE(file_->FinishAndRead() == body_);
}

// Repeated fields that agree are one length.
TEST_F(RetryTest, RepeatedEqualLengthsAreOneLength) {
    // Adds a second Content-Length field with the same value, so the answer names its length
    // twice.
    peer_.Set("/f.bin", Rule::File(body_).Header("Content-Length", std::to_string(kSize)));
    MakeFile(kSize, 1, true);
    Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Completed));
    EXPECT_EQ(peer_.Requests().size(), 1u);
    EXPECT_TRUE(file_->FinishAndRead() == body_);
}

// The size was unknown when planned: the answer's Content-Length is where
// the body ends, and a connection closed before it is a short read.
TEST_F(RetryTest, UnknownSizeBodyShorterThanAnnouncedIsFetchedAgain) {
    Rule cut = Rule::File(body_);
    // The connection closes after 10000 of the 20000 bytes.
    cut.dropAfter = kSize / 2;
    peer_.Add("/f.bin", cut.Times(1));
    peer_.Add("/f.bin", Rule::File(body_));
    // A size of -1 plans a file whose size is unknown.
    MakeFile(-1, 1, false);
    CaptureLog();
    Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Completed));
    EXPECT_EQ(peer_.Requests().size(), 2u);
    EXPECT_TRUE(file_->FinishAndRead() == body_);
}

TEST_F(RetryTest, UnknownSizeBodyAlwaysCutShortFails) {
    Rule cut = Rule::File(body_);
    cut.dropAfter = kSize / 2;
    peer_.Set("/f.bin", cut);
    MakeFile(-1, 1, false);
    CaptureLog();
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed));
    EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Completed), 0);
    // All four attempts are cut short, so the download ends as a broken connection.
    EXPECT_EQ(peer_.Requests().size(), 4u);
    EXPECT_EQ(worker->GetLastError(), common::kConnectionBroken);
}

// An answer whose length no header names is whole only when its framing
// says so: the zero-size last chunk of a chunked body, or the close after a
// complete head of a body framed by nothing else. The file's size is not
// known when planned (as when no probe answer named it); the clean answer is
// the file in chunks of kChunk bytes.
constexpr int kChunk = 1000;
// The body as sent: kSize / kChunk chunks of "3e8" CRLF data CRLF, then
// "0" CRLF CRLF.
constexpr int64_t kChunkedWire = kSize / kChunk * (kChunk + 7) + 5;

struct FramingCase {
    const char* name;
    std::function<void(Rule&)> fault;  // applied to every answer unless once
    bool once;                         // true: one faulty answer, then the clean one
    int32_t lastError;                 // 0: the download completes
};

class FramingTest : public RetryTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, AnUnknownLengthIsCompleteOnlyWhenItsFramingSaysSo) {
    Rule clean = Rule::File(body_);
    clean.chunked = kChunk;
    // The fault is applied to every answer, or to one answer followed by the clean one when once
    // is set.
    peer_.AddFaults("/f.bin", clean, {Fault{GetParam().fault, GetParam().once ? 1 : 0}});
    MakeFile(-1, 1, false);
    CaptureLog();
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    if (GetParam().lastError == 0) {
        ASSERT_TRUE(WaitForState(downloader::DownloadState::Completed));
        // With once set, the faulty answer costs one extra request.
        EXPECT_EQ(peer_.Requests().size(), GetParam().once ? 2u : 1u);
        EXPECT_TRUE(file_->FinishAndRead() == body_);
        return;
    }
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed));
    EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Completed), 0);
    EXPECT_EQ(peer_.Requests().size(), 4u) << "every attempt is retried";
    EXPECT_EQ(worker->GetLastError(), GetParam().lastError);
}

// Leaves the clean chunked answer as it is.
void NoFault(Rule&) {}

// With 20 chunks, the wire body is 20 × 1007 + 5 = 20145 bytes. CutInsideAChunk therefore drops at
// 10072, CutBetweenChunks at 3021 right after the third chunk, and CutBeforeTheLastBlankLine at
// 20143. SizeOfSeventeenDigits only adds leading zeros to the clean size, yet it fails with
// kBadContentLength.
INSTANTIATE_TEST_SUITE_P(
    Answers, FramingTest,
    ::testing::ValuesIn(std::vector<FramingCase>{
        {"Chunked", NoFault, false, 0},
        {"ChunkExtension", [](Rule& r) { r.chunkSize = "3e8 ; name=\"v\""; }, false, 0},
        {"ClosedAfterACompleteHeadWithoutLength",
         [](Rule& r) {
             // Removing both chunking and the length leaves the close as the body's only end,
             // which counts as complete after a whole head.
             r.chunked = 0;
             r.contentLength = "omit";
         },
         false, 0},
        {"CutInsideAChunkOnce", [](Rule& r) { r.dropAfter = kChunkedWire / 2; }, true, 0},
        {"CutInsideAChunk", [](Rule& r) { r.dropAfter = kChunkedWire / 2; }, false,
         common::kConnectionBroken},
        {"CutBetweenChunks", [](Rule& r) { r.dropAfter = 3 * (kChunk + 7); }, false,
         common::kConnectionBroken},
        {"NoLastChunk", [](Rule& r) { r.chunkLastOmitted = true; }, false,
         common::kConnectionBroken},
        {"CutBeforeTheLastBlankLine", [](Rule& r) { r.dropAfter = kChunkedWire - 2; }, false,
         common::kConnectionBroken},
        {"SizeNotHex", [](Rule& r) { r.chunkSize = "zz"; }, false, common::kBadContentLength},
        {"SizeOverflows", [](Rule& r) { r.chunkSize = "ffffffffffffffff"; }, false,
         common::kBadContentLength},
        {"SizeOfSeventeenDigits", [](Rule& r) { r.chunkSize = "000000000000003e8"; }, false,
         common::kBadContentLength},
        {"SizeBeyondTheBody", [](Rule& r) { r.chunkSize = "100000000"; }, false,
         common::kConnectionBroken},
        {"SizeShorterThanTheData", [](Rule& r) { r.chunkSize = "10"; }, false,
         common::kBadContentLength},
        {"SizeWithoutCr", [](Rule& r) { r.chunkSize = "3e8\\n"; }, false,
         common::kBadContentLength},
        {"ChunkedAndContentLength", [](Rule& r) { r.contentLength = "5000"; }, false,
         common::kBadContentLength},
        {"OtherTransferCoding",
         [](Rule& r) {
             // A transfer coding other than chunked, with no length, fails as a bad length rather
             // than being read to the close.
             r.chunked = 0;
             r.contentLength = "omit";
             r.Header("Transfer-Encoding", "gzip");
         },
         false, common::kBadContentLength},
        {"HeadCutAfterTheStatusLine", [](Rule& r) { r.headCut = "status"; }, false,
         common::kConnectionBroken},
        {"HeadCutBeforeContentLength",
         [](Rule& r) {
             // With chunking off, cutting the head before Content-Length leaves an answer that
             // ends as a broken connection.
             r.chunked = 0;
             r.headCut = "Content-Length";
         },
         false, common::kConnectionBroken},
        {"HeadCutOnce", [](Rule& r) { r.headCut = "Transfer-Encoding"; }, true, 0},
    }),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace workertest
