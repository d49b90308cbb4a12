#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "downloader/files/CFilePart.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/files/CPartLayout.h"
#include "downloader/plan/CFileFinisher.h"
#include "downloader/plan/CSegmentLayout.h"
#include "downloader/plan/CSourceProber.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/RequestHeaders.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

// Used by the task's thread only, except WakeProbe, which any thread may call.
//
// Plans a download's files and turns them back into the output file:
// - segment mode (every new download): "<output>.qvsegment_<id>", allocated
//   at full size, with its segment header file "<segment file>_header";
// - part mode (part files "<output>.qvpart<i>_<id>" of an earlier run found):
//   one part file per segment, merged at the end.
// Precedence on a start: part files, then an existing segment header that
// still describes the remote file, then a new split.
// The sources are asked by its CSourceProber, the segment files are laid out
// by a CSegmentLayout, the output is produced by its CFileFinisher.
class CFileManager {
  public:
    CFileManager();
    ~CFileManager();

    CFileManager(const CFileManager&) = delete;
    CFileManager& operator=(const CFileManager&) = delete;

    // Codes: 0 new split, 10615 resumed, or a failure (-1203, -5, -10614,
    // the probe's or the header's code).
    SplitResult SplitFile(std::string& outputPath, std::string& url, int64_t taskId,
                          std::string destDir, RequestHeaders& headers,
                          Poco::SharedPtr<CConfig> config);
    PartsResult SplitIntoParts(std::string& outputPath, std::string& url, int64_t taskId,
                               std::string destDir, RequestHeaders& headers,
                               Poco::SharedPtr<CConfig> config);
    // Asks the server about the file, again after a passing fault within the
    // configured retry budget (CRetryPolicy); other failures end it at once.
    // `retried` false: one attempt only (a mirror's probe: the download does
    // not wait for a mirror that does not answer at once).
    ProbeResult ProbeRemoteFile(std::string& url, RequestHeaders& headers, bool retried = true) {
        return prober_.ProbeRemoteFile(url, headers, retried);
    }
    // After a split that failed asking the server: what failed, for people
    // (the probe's account, see CServerFile::GetErrorMessage); else empty.
    const std::string& GetPlanFailure() const { return planFailure_; }
    // After a split: the sources that carry the file, the one the plan was
    // made from first (the task's URL unless it failed and a mirror
    // answered). Mirrors (CConfig::Mirrors) that failed or disagree with it
    // (SourceDisagreement) are left out, each with a warning.
    const std::vector<FileSource>& GetSources() const { return sources_; }
    // What the plan set aside, for the user: those sources, and a damaged
    // ledger of an earlier run (the run then starts anew).
    const std::vector<std::string>& GetSourceWarnings() const { return sourceWarnings_; }
    // Any thread: ends the connections of the running probe at once, and of
    // every later one until ResetWake (a stop while the task plans).
    void WakeProbe() { prober_.Wake(); }
    // Task thread: probes made from now on are not woken.
    void ResetWake() { prober_.ResetWake(); }
    // Task thread: the run's deadline (microseconds since 1970, 0: none).
    // Every probe's reads and connects fail from then on, no attempt
    // follows, and the plan fails with kTimeLimitReached.
    void SetDeadline(int64_t epochMicroseconds) { prober_.SetDeadline(epochMicroseconds); }

    // Produces the output file from what is on disk (rename of the segment
    // file, or merge of the part files); outputPath receives the final name.
    // A segment file that is gone (-10601) or shorter than the file
    // (-10623) is never passed off as the output.
    // With a checksum in the configuration the bytes are checked first: on a
    // mismatch (kChecksumMismatch) the segment file and its header, or the
    // part files, are removed and nothing gets the final name; a file that
    // cannot be read for the check (kReadFailed) is kept for a resume.
    int32_t CombineFile(std::string& outputPath, const std::vector<SegmentPtr>& segments,
                        int32_t renameIfExists);
    // After a failed CombineFile: what failed, for people; else empty.
    const std::string& GetCombineFailure() const { return finisher_.GetFailure(); }
    // Task thread: the system calls CombineFile renames with.
    void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
        finisher_.SetFileSystem(std::move(fileSystem));
    }
    int32_t MergeParts(std::string& outputPath, const PartList& parts, int32_t renameIfExists);

    void SetTaskId(int64_t taskId) { taskId_ = taskId; }
    int64_t GetTaskId() const { return taskId_; }
    void SetConfig(const Poco::SharedPtr<CConfig>& config) {
        config_ = config;
        prober_.SetConfig(config);
    }
    int32_t GetPartCount() const { return partCount_; }
    HeaderPtr GetSegmentHeader() const { return header_; }

  private:
    // What the server (or the preset) says about the file, and where it goes.
    struct Target {
        std::string name;
        int64_t size = -1;
        bool rangeSupported = false;
    };
    // Name, size and range support from the preset or the probe.
    int32_t ResolveRemote(Target& target, std::string& url, RequestHeaders& headers);
    // The safe name in destDir; -1203 when destDir does not exist.
    static int32_t ResolveOutput(const Target& target, const std::string& destDir,
                                 std::string& outputPath);
    void Begin(int64_t taskId, const Poco::SharedPtr<CConfig>& config);
    SplitResult SplitSegments(const Target& target, const std::string& outputPath, int32_t count);
    // The part files for the resolved target: the ones on disk when they
    // still describe it, else a new plan.
    PartsResult LayoutParts(const Target& target, const std::string& outputPath);

    // Task thread only.
    Poco::SharedPtr<CConfig> config_;
    std::string planFailure_;
    std::vector<FileSource> sources_;
    std::vector<std::string> sourceWarnings_;
    HeaderPtr header_;
    int64_t taskId_ = 0;
    int32_t partCount_ = 0;
    CPartLayout parts_;
    CSourceProber prober_;
    CFileFinisher finisher_;
};

}  // namespace downloader
