/*
 * Provides the fill pattern and the fixture's steps: a config with one retry, lazy log capture,
 * one segment file per test, and launches that record each worker.
 */
#include "WorkerTest.h"

namespace workertest {

std::string Pattern(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step that wraps modulo 2^32. The seed is mixed in first, so
        // different seeds start from different states.
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

WorkerTest::WorkerTest() : config_(new downloader::CConfig()) {
    config_->SetRetryCount(1);
    config_->SetRetryInterval(20);
    config_->SetTimeout(5000);
}

void WorkerTest::TearDown() {
    // Workers go first, so their threads end before the file, its writer and the log they use are
    // destroyed.
    workers_.clear();
    file_.reset();
    log_.reset();
}

CapturedLog& WorkerTest::CaptureLog() {
    if (!log_) {
        log_.reset(new CapturedLog());
    }
    return *log_;
}

SegmentFile& WorkerTest::MakeFile(int64_t size, int32_t count, bool resumable) {
    file_.reset(new SegmentFile(size, count, resumable));
    return *file_;
}

downloader::DownloaderPtr WorkerTest::Launch(downloader::DownloaderPtr worker,
                                             const std::string& url, int32_t index) {
    workers_.push_back(worker);
    worker->StartThread(file_->Writer());
    worker->Start(file_->Job(url, index, &listener_, config_));
    return worker;
}

}  // namespace workertest
