#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "downloader/files/CFileChecksum.h"
#include "downloader/files/CFilePart.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/types/CConfig.h"
#include "downloader/writer/CPosixFileSystem.h"

namespace downloader {

// Used by the task's thread only, once the run's workers are done.
//
// Turns a finished download's records into the output file: the segment
// file gets the final name (its header file goes), or the part files are
// merged (CMergeFileManager) and then removed. With a checksum in the
// configuration the finished bytes are checked first.
class CFileFinisher {
  public:
    // The run whose files are finished: its task, how many part files it
    // planned, and its configuration (the checksum setting; null: none).
    void SetRun(int64_t taskId, int32_t partCount, const Poco::SharedPtr<CConfig>& config);
    // The system the segment file is renamed with.
    void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
        fileSystem_ = std::move(fileSystem);
    }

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
    const std::string& GetFailure() const { return failure_; }
    // Merges the part files into outputPath (the final name it gets goes
    // there), then removes them; a stopped merge leaves no output behind.
    int32_t MergeParts(std::string& outputPath, const PartList& parts, int32_t renameIfExists);

  private:
    // Gives the segment file of `first` the output name (replacing a file
    // there when renameIfExists is 0, else taking a free name) and removes
    // its header file.
    int32_t RenameSegmentFile(std::string& outputPath, const SegmentPtr& first,
                              int32_t renameIfExists);
    // 0 without a checksum setting or when the finished bytes match it.
    int32_t VerifyChecksum(const std::vector<SegmentPtr>& segments);
    // The byte ranges the checksum covers, in file order, and the files that
    // go when they are wrong; 0, or why the segment file cannot be checked.
    static int32_t ChecksumRanges(const std::vector<SegmentPtr>& segments,
                                  std::vector<CFileChecksum::Range>& ranges,
                                  std::vector<std::string>& files);
    // 0 when the segment file is a regular file that holds the whole file;
    // kPartMissing or kPartIncomplete otherwise.
    static int32_t CheckSegmentFile(const std::string& path, const SegmentPtr& segment);
    // The log line a failed merge leaves, by its code.
    static void LogMergeFailure(int32_t code);

    Poco::SharedPtr<CConfig> config_;
    int64_t taskId_ = 0;
    int32_t partCount_ = 0;
    std::string failure_;
    std::shared_ptr<IFileSystem> fileSystem_ = CPosixFileSystem::Instance();
};

}  // namespace downloader
