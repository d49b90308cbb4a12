#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

#include "downloader/types/CConfig.h"
#include "downloader/types/IDownloadListener.h"
#include "downloader/types/IRangeLease.h"
#include "downloader/types/IRangeSource.h"
#include "downloader/types/RequestHeaders.h"

namespace downloader {

// The segment record a worker fills lives with the files it describes; the job
// only carries it to the worker.
class CFileSegmentInfo;
using SegmentPtr = boost::shared_ptr<CFileSegmentInfo>;

// Filled on the task's thread before the worker starts, read-only afterwards;
// a copy shares the configuration, the segment and the lease but owns its
// strings.
//
// The job description of one connection worker.
class CInfo {
  public:
    CInfo() = default;
    CInfo(const CInfo& other) = default;
    CInfo& operator=(const CInfo& other) = default;
    ~CInfo() = default;

    void SetConfig(const Poco::SharedPtr<CConfig>& config) { config_ = config; }
    Poco::SharedPtr<CConfig> GetConfig() const { return config_; }
    void SetUrl(const std::string& url) { url_ = url; }
    std::string GetUrl() const { return url_; }
    void SetHeaders(const RequestHeaders& headers) { headers_ = headers; }
    RequestHeaders GetHeaders() const { return headers_; }
    void SetSegment(const SegmentPtr& segment) { segment_ = segment; }
    SegmentPtr GetSegment() const { return segment_; }
    // Put on every write request of the job; the writer hands it back to the
    // task with each completed write, and the task advances the segment.
    void SetWriteToken(uint64_t token) { writeToken_ = token; }
    uint64_t GetWriteToken() const { return writeToken_; }
    // Which of the task's sources the URL is (0 when there is one), and the
    // validator that source gave, sent as If-Range when it is strong. Without
    // one (HasSourceValidator false) the segment header's guards the ranges.
    void SetSource(int32_t source) { source_ = source; }
    int32_t GetSource() const { return source_; }
    void SetSourceValidator(const std::string& validator) {
        sourceValidator_ = validator;
        hasSourceValidator_ = true;
    }
    bool HasSourceValidator() const { return hasSourceValidator_; }
    std::string GetSourceValidator() const { return sourceValidator_; }
    // The task that receives the worker's events (not owned).
    void SetListener(IDownloadListener* listener) { listener_ = listener; }
    IDownloadListener* GetListener() const { return listener_; }
    // What the worker asks about its ranges and source (not owned; null: it
    // keeps to its one range and source).
    void SetRangeSource(IRangeSource* ranges) { ranges_ = ranges; }
    IRangeSource* GetRangeSource() const { return ranges_; }
    // The worker's hold on its record in the run's ledger (null: it asks
    // each request to the record's end and reports nothing).
    void SetLease(const LeasePtr& lease) { lease_ = lease; }
    LeasePtr GetLease() const { return lease_; }

  private:
    Poco::SharedPtr<CConfig> config_;
    IDownloadListener* listener_ = nullptr;
    IRangeSource* ranges_ = nullptr;
    LeasePtr lease_;
    std::string url_;
    RequestHeaders headers_;
    SegmentPtr segment_;
    uint64_t writeToken_ = 0;
    int32_t source_ = 0;
    std::string sourceValidator_;
    bool hasSourceValidator_ = false;
};

}  // namespace downloader
