#pragma once

#include <gtest/gtest.h>

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "RecordingListener.h"
#include "SegmentFile.h"
#include "downloader/types/CConfig.h"
#include "downloader/workers/CDownloader.h"

namespace workertest {

// n bytes that differ from position to position (no period of 8192 or less).
std::string Pattern(size_t n, uint32_t seed = 1);

// Test thread only.
//
// Runs workers against one segment file with a recording listener. Workers
// are destroyed (quit, joined) before the file and the listener.
class WorkerTest : public ::testing::Test {
  protected:
    WorkerTest();
    void TearDown() override;

    SegmentFile& MakeFile(int64_t size, int32_t count, bool resumable);
    // Starts the worker's thread with the file's writer and a job for segment
    // `index` of url.
    downloader::DownloaderPtr Launch(downloader::DownloaderPtr worker, const std::string& url,
                                     int32_t index = 0);
    // Waits for the final state of the worker's download.
    bool WaitForState(downloader::DownloadState state, int timeoutMs = 10000, int count = 1) {
        return listener_.WaitForState(state, timeoutMs, count);
    }

    // The root logger's lines from now until the workers have ended (their
    // threads log until they are joined in TearDown).
    CapturedLog& CaptureLog();

    Poco::SharedPtr<downloader::CConfig> config_;
    std::unique_ptr<CapturedLog> log_;
    RecordingListener listener_;
    std::unique_ptr<SegmentFile> file_;
    std::vector<downloader::DownloaderPtr> workers_;
};

}  // namespace workertest
