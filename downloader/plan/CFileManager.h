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
#include "downloader/writer/CPosixFileSystem.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

// Used by the task's thread only, except WakeProbe, which any thread may call.
//
// Plans a download's files and turns them back into the output file. Every
// run is in the segment layout: "<output>.qvsegment_<id>", allocated at full
// size, with its segment header file "<segment file>_header".
// Precedence on a start: part files of an earlier run ("<output>.qvpart<i>_
// <id>") are imported into a new segment file (CPartImport) unless a segment
// header that still describes the remote file is there (an import that was
// published: the part files are leftovers and go); then an existing segment
// header that still describes the remote file; then a new split.
// The sources are asked by its CSourceProber, the segment files are laid out
// by a CSegmentLayout, the output is produced by its CFileFinisher.
class CFileManager {
  public:
    CFileManager();
    ~CFileManager();

    CFileManager(const CFileManager&) = delete;
    CFileManager& operator=(const CFileManager&) = delete;

    // Codes: 0 new split, 10615 resumed (part files imported included), or a
    // failure (-1203, -5, -10614, -10627 an import of part files that
    // failed, the probe's or the header's code).
    SplitResult SplitFile(std::string& outputPath, std::string& url, int64_t taskId,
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
    // file); outputPath receives the final name.
    // A segment file that is gone (-10601) or shorter than the file
    // (-10623) is never passed off as the output.
    // With a checksum in the configuration the bytes are checked first: on a
    // mismatch (kChecksumMismatch) the segment file and its header are
    // removed and nothing gets the final name; a file that cannot be read
    // for the check (kReadFailed) is kept for a resume.
    int32_t CombineFile(std::string& outputPath, const std::vector<SegmentPtr>& segments,
                        int32_t renameIfExists);
    // After a failed CombineFile: what failed, for people; else empty.
    const std::string& GetCombineFailure() const { return finisher_.GetFailure(); }

    // What producing the output came to: 0 with the output's size (-1 when
    // it cannot be read), or a code with what failed, for people.
    struct Produced {
        int32_t code = 0;
        std::string failure;
        int64_t size = -1;
    };
    // CombineFile as a run ends, never throwing: only a name the client chose
    // (the plan's configuration names the file) may replace a file already
    // there; a name from the server or the URL never takes the place of a
    // file this run did not make (the installer's log, say).
    Produced ProduceOutput(std::string& outputPath, const std::vector<SegmentPtr>& records);
    // Task thread: the system calls CombineFile renames with, and an import
    // of part files writes with.
    void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
        fileSystem_ = fileSystem;
        finisher_.SetFileSystem(std::move(fileSystem));
    }

    void SetTaskId(int64_t taskId) { taskId_ = taskId; }
    int64_t GetTaskId() const { return taskId_; }
    void SetConfig(const Poco::SharedPtr<CConfig>& config) {
        config_ = config;
        prober_.SetConfig(config);
    }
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
    // Part files of the task were found: the ledger they were imported into
    // when it is there, else they are imported (or removed, when they do not
    // describe the remote file, and a new split follows).
    SplitResult ImportParts(const Target& target, const std::string& outputPath, int32_t count);
    // Removes the parts and every other part file of the task.
    void RemoveParts(const std::string& outputPath, const PartList& parts);

    // Task thread only.
    Poco::SharedPtr<CConfig> config_;
    std::string planFailure_;
    std::vector<FileSource> sources_;
    std::vector<std::string> sourceWarnings_;
    HeaderPtr header_;
    int64_t taskId_ = 0;
    CPartLayout parts_;
    std::shared_ptr<IFileSystem> fileSystem_ = CPosixFileSystem::Instance();
    CSourceProber prober_;
    CFileFinisher finisher_;
};

}  // namespace downloader
