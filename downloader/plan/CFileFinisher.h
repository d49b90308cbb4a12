#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "downloader/files/CFileChecksum.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/types/CConfig.h"
#include "downloader/writer/CPosixFileSystem.h"

namespace downloader {

// Used by the task's thread only, once the run's workers are done.
//
// Turns a finished download's records into the output file: the segment
// file gets the final name (its header file goes). With a checksum in the
// configuration the finished bytes are checked first.
class CFileFinisher {
  public:
    // The configuration of the run whose file is finished (the checksum
    // setting; null: none).
    void SetRun(const Poco::SharedPtr<CConfig>& config);
    // The system the segment file is renamed with.
    void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
        fileSystem_ = std::move(fileSystem);
    }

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
    const std::string& GetFailure() const { return failure_; }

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

    Poco::SharedPtr<CConfig> config_;
    std::string failure_;
    std::shared_ptr<IFileSystem> fileSystem_ = CPosixFileSystem::Instance();
};

}  // namespace downloader
