/*
 * Runs a worker thread that takes merge requests from a shared queue, smallest first, and joins
 * the data behind each part file's header into one output file. Merge checks that the parts exist,
 * Prepare creates the output name under a process-wide mutex and sorts the parts, and CopyParts
 * checks part sizes, preallocates the output and copies through paired mapped windows. current_,
 * guarded by currentMutex_, lets Stop and Cancel on other threads cancel the running merge, and
 * the copy loop checks for that before each window.
 */
#include "downloader/files/CFileMerger.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"
#include "downloader/files/FileNames.h"

namespace downloader {

namespace {

// Makes choosing a final name and creating the file there one step for all
// mergers of the process.
Poco::FastMutex mergeNamingMutex;

Poco::Logger& Log() {
    return Poco::Logger::root();
}

void LogError(const char* text, int error) {
    Log().error(text + std::to_string(error));
}

// Closes the descriptors it holds.
class Descriptors {
  public:
    // Each descriptor added is closed when the holder leaves scope, so every early return in
    // CopyParts releases whatever was opened so far.
    ~Descriptors() {
        for (int fd : fds_) {
            ::close(fd);
        }
    }
    void Add(int fd) { fds_.push_back(fd); }

  private:
    std::vector<int> fds_;
};

// A window of a file mapped at page granularity; unmapped when it goes.
class MappedWindow {
  public:
    // MapData: maps length bytes at offset. Empty (data() null) on failure,
    // with errno set.
    MappedWindow(int fd, int64_t offset, int64_t length) {
        // mmap needs a page-aligned offset, so the mapping starts at the page boundary at or below
        // offset; with 4096-byte pages, offset 5000 and length 100 give start 4096, length_ 1004
        // and data_ at base plus 904.
        const int64_t granularity = ::sysconf(_SC_PAGESIZE);
        const int64_t start = offset / granularity * granularity;
        length_ = static_cast<size_t>(offset - start + length);
        void* base = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                            static_cast<off_t>(start));
        // On failure data() stays null, and errno is restored after logging so the caller still
        // reads the mmap error.
        if (base == MAP_FAILED) {
            const int error = errno;
            LogError("MapData Create File Mapping error return code: ", error);
            errno = error;
            return;
        }
        ::madvise(base, length_, MADV_SEQUENTIAL);
        base_ = base;
        data_ = static_cast<char*>(base) + (offset - start);
    }
    ~MappedWindow() {
        if (base_ != nullptr) {
            ::munmap(base_, length_);
        }
    }
    MappedWindow(const MappedWindow&) = delete;
    MappedWindow& operator=(const MappedWindow&) = delete;

    char* data() const { return data_; }

  private:
    void* base_ = nullptr;
    size_t length_ = 0;
    char* data_ = nullptr;
};

}  // namespace

CFileMerger::CFileMerger(const Poco::SharedPtr<CMergeFileQueue>& queue, int openAttempts,
                         long openRetryDelayMs)
    : queue_(queue), openAttempts_(openAttempts), openRetryDelayMs_(openRetryDelayMs) {
    // Started last, once every member is initialized, since run begins on the thread at once.
    thread_.start(*this);
}

CFileMerger::~CFileMerger() {
    Stop();
    thread_.join();
}

void CFileMerger::run() {
    while (!stop_) {
        MergeRequestPtr request;
        // A false result polls again unless the queue reports stopped, which stops the merger.
        if (!queue_->Dequeue(request, CMergeFileQueue::kSmallFirst)) {
            if (queue_->IsStopped()) {
                Stop();
                break;
            }
            continue;
        }
        if (request->IsCancelled()) {
            continue;
        }
        // Setting current_ lets Stop and Cancel reach this request; clearing it afterwards makes a
        // later Cancel for the same task return false.
        SetCurrent(request);
        const int32_t code = Merge(request);
        // A cancelled request was released when it was cancelled.
        if (code != common::kFileStop) {
            request->Complete(code);
        }
        SetCurrent(MergeRequestPtr());
    }
}

void CFileMerger::Stop() {
    // Set before the lock is taken, so the copy loop stops at its next window check even with no
    // current request.
    stop_ = true;
    common::CLock lock(currentMutex_);
    if (current_) {
        current_->Cancel();
    }
}

// Only the request being merged is matched; queued requests are not touched.
bool CFileMerger::Cancel(int64_t taskId) {
    common::CLock lock(currentMutex_);
    if (current_ && current_->GetTaskId() == taskId) {
        current_->Cancel();
        return true;
    }
    return false;
}

void CFileMerger::SetCurrent(const MergeRequestPtr& request) {
    common::CLock lock(currentMutex_);
    current_ = request;
}

bool CFileMerger::IsCurrentCancelled() {
    common::CLock lock(currentMutex_);
    return current_ && current_->IsCancelled();
}

int32_t CFileMerger::Merge(const MergeRequestPtr& request) {
    for (const PartPtr& part : request->GetParts()) {
        if (!Poco::File(part->GetPath()).exists()) {
            return common::kPartMissing;
        }
    }
    // Must run before the paths are collected: it sorts the parts by offset, and CopyParts writes
    // them back to back in the order given.
    const int32_t prepared = Prepare(request);
    if (prepared < 0) {
        return prepared;
    }
    std::vector<std::string> paths;
    std::vector<int64_t> lengths;
    for (const PartPtr& part : request->GetParts()) {
        paths.push_back(part->GetPath());
        lengths.push_back(part->GetLength());
    }
    const int32_t code = CopyParts(paths, lengths, request->GetFinalPath());
    if (code < 0) {
        // Prepare created this file (O_EXCL): a failed copy leaves no output
        // under the final name that could be taken for the file.
        ::unlink(request->GetFinalPath().c_str());
    }
    return code;
}

int32_t CFileMerger::Prepare(const MergeRequestPtr& shared) {
    MergeRequestPtr request = shared;
    const std::string target = request->GetTargetPath();
    bool newName = true;
    // With renaming off, an existing target is deleted and the request's final path is kept; if
    // deletion throws, a free name is chosen instead.
    if (request->GetRenameIfExists() == 0 && Poco::File(target).exists()) {
        try {
            Poco::File(target).remove();
            newName = false;
        } catch (const Poco::Exception& e) {
            Log().error(e.displayText());
        }
    }
    // Held from choosing a free name until the file exists there, so two mergers cannot pick the
    // same name.
    Poco::FastMutex::ScopedLock lock(mergeNamingMutex);
    if (newName) {
        request->SetFinalPath(FreeOutputName(target));
    }
    const std::string finalPath = request->GetFinalPath();
    const int fd = common::CreateOwnFile(finalPath, O_RDWR, 0644);
    if (fd < 0) {
        return common::kWriteFailed;
    }
    ::close(fd);
    PartList& parts = request->GetParts();
    parts.sort([](const PartPtr& a, const PartPtr& b) { return a->IsBefore(*b); });
    if (static_cast<int64_t>(parts.size()) != request->GetPartCount()) {
        return common::kFileNotFound;
    }
    return 0;
}

int CFileMerger::OpenPart(const std::string& path) {
    int error = 0;
    // Sleeps between attempts but not after the last; the defaults of 6 attempts and 1000 ms let a
    // locked part delay the merge about 5 seconds before it fails.
    for (int attempt = 1; attempt <= openAttempts_; ++attempt) {
        const int fd = common::OpenOwnFile(path, O_RDWR);
        // A writer still holding the part keeps its lock: like a sharing
        // violation, wait and try again.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            return fd;
        }
        // OpenOwnFile returns a negated errno, while flock sets errno; only the last attempt's
        // error is logged.
        error = fd < 0 ? -fd : errno;
        if (fd >= 0) {
            ::close(fd);
        }
        if (attempt < openAttempts_) {
            Poco::Thread::sleep(openRetryDelayMs_);
        }
    }
    LogError("Merge file read file part error return code: ", error);
    return -1;
}

// With kWindow 1048576, a length of 2500000 gives 1048576, 1048576 and 402848; exactly 1048576
// gives one window and zero gives none.
std::vector<int64_t> CFileMerger::WindowSizes(int64_t length) {
    std::vector<int64_t> sizes;
    int64_t done = 0;
    // Full windows only while more than one window is left: the last 1 to
    // kWindow bytes always form the last window.
    while (done + kWindow < length) {
        sizes.push_back(kWindow);
        done += kWindow;
    }
    if (done < length) {
        sizes.push_back(length - done);
    }
    return sizes;
}

int32_t CFileMerger::CopyParts(const std::vector<std::string>& partPaths,
                               const std::vector<int64_t>& expectedLengths,
                               const std::string& outputPath) {
    Descriptors open;
    std::vector<int> parts;
    std::vector<int64_t> lengths;
    int64_t total = 0;
    for (const std::string& path : partPaths) {
        const int fd = OpenPart(path);
        if (fd < 0) {
            return common::kReadFailed;
        }
        open.Add(fd);
        struct stat info;
        if (::fstat(fd, &info) != 0 || info.st_size < kPartHeaderLength) {
            // No complete header: not a part file that can be joined.
            Log().error("Merge file part without header: " + path);
            return common::kReadFailed;
        }
        const int64_t onDisk = info.st_size - kPartHeaderLength;
        // parts.size() counts the parts accepted so far, which is this path's index, so
        // expectedLengths needs an entry for every path.
        const int64_t expected = expectedLengths[parts.size()];
        if (onDisk != expected) {
            // A part cut short (or grown) since it was written: its bytes are
            // not the ones its header promises, and the output would hold a
            // hole or stale bytes.
            Log().error("Merge file part " + path + " holds " + std::to_string(onDisk) +
                        " bytes, its header records " + std::to_string(expected));
            return common::kPartIncomplete;
        }
        parts.push_back(fd);
        lengths.push_back(onDisk);
        total += lengths.back();
    }
    // Replaces Prepare's empty file with one of the summed size already allocated, e.g. parts of
    // 10 and 20 data bytes give 30 bytes; with total 0 the file stays empty.
    if (total > 0 && !FastCreateFile(outputPath, total)) {
        return common::kWriteFailed;
    }
    const int output = common::OpenOwnFile(outputPath, O_RDWR);
    if (output < 0) {
        LogError("Merge file create output file error return code: ", -output);
        return common::kWriteFailed;
    }
    open.Add(output);
    ::posix_fadvise(output, 0, 0, POSIX_FADV_SEQUENTIAL);

    // position is where part i starts in the output, the sum of the lengths before it; in the part
    // file the data starts after kPartHeaderLength bytes.
    int64_t position = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::vector<int64_t> windows = WindowSizes(lengths[i]);
        int64_t done = 0;
        // Checked before every window, and once for a part without data.
        if (windows.empty() && (stop_ || IsCurrentCancelled())) {
            return common::kFileStop;
        }
        for (size_t w = 0; w < windows.size(); ++w) {
            if (stop_ || IsCurrentCancelled()) {
                return common::kFileStop;
            }
            const bool last = w + 1 == windows.size();
            // Both windows unmap at the end of the iteration, so at most one window per file is
            // mapped at a time.
            const MappedWindow input(parts[i], kPartHeaderLength + done, windows[w]);
            if (input.data() == nullptr) {
                LogError(last ? "Merge file map source data error return code: "
                              : "Merge file map input data error return code: ",
                         errno);
                return common::kReadFailed;
            }
            const MappedWindow out(output, position + done, windows[w]);
            if (out.data() == nullptr) {
                LogError("Merge file map output data error return code: ", errno);
                return common::kWriteFailed;
            }
            std::memcpy(out.data(), input.data(), static_cast<size_t>(windows[w]));
            done += windows[w];
        }
        position += lengths[i];
    }
    return 0;
}

bool CFileMerger::FastCreateFile(const std::string& path, int64_t size) {
    const int fd = common::ReplaceOwnFile(path, O_RDWR, 0644);
    int error = fd < 0 ? -fd : 0;
    if (fd >= 0) {
        // Blocks allocated up front: a disk too small fails here, not while
        // writing through a mapping.
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
        ::close(fd);
    }
    // posix_fallocate returns its error number instead of setting errno, so both open and
    // allocation failures arrive here as a positive code.
    if (error != 0) {
        Log().error("FastCreateFile Create File return code: " + std::to_string(error) +
                    " File Name: " + path);
        return false;
    }
    return true;
}

}  // namespace downloader
