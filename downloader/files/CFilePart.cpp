/*
 * Reads and writes the text header at the start of a part file, which holds the total size, the
 * part's offset and length, and a task id. FormatHeader writes tags around zero-padded numbers of
 * 19, 19, 19 and 4 digits, 77 characters when each value fits its width; TryReadHeader parses that
 * layout with a regular expression, optionally for one task id, and WriteHeader puts the header in
 * front of the file's contents.
 */
#include "downloader/files/CFilePart.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/RegularExpression.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"

namespace downloader {

namespace {

// Reads up to `length` bytes from `offset`: the count read, or -1.
ssize_t ReadFully(int fd, char* buffer, std::size_t length, off_t offset) {
    // Short reads continue and EINTR is retried; end of file ends the loop early with a smaller
    // count, and any other error returns -1.
    std::size_t total = 0;
    while (total < length) {
        const ssize_t got =
            ::pread(fd, buffer + total, length - total, offset + static_cast<off_t>(total));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

}  // namespace

namespace {

// "%0*I64d": zero-padded to width, the minus sign counted in the width, a
// wider value written in full.
std::string FormatNumber(int64_t value, int width) {
    char buffer[32];
    // E.g. -5 at width 4 gives "-005" and 12345 at width 4 gives "12345".
    std::snprintf(buffer, sizeof buffer, "%0*" PRId64, width, value);
    return buffer;
}

}  // namespace

// taskIdFilter is both the id FormatHeader writes and the filter for reading, where a negative
// value accepts any id; with read set the constructor can throw.
CFilePart::CFilePart(const std::string& path, int64_t taskIdFilter, bool read)
    : taskId_(taskIdFilter), path_(path) {
    if (read) {
        ReadHeader();
    }
}

std::string CFilePart::FormatHeader() const {
    return "ffs" + std::string("st") + FormatNumber(totalSize_, 19) + "os" +
           FormatNumber(offset_, 19) + "clt" + FormatNumber(length_, 19) + "tid" +
           FormatNumber(taskId_, 4) + "ffe";
}

int32_t CFilePart::ReadHeader() {
    // A missing or inaccessible file throws from TryReadHeader and passes through here; only a
    // header that does not match returns kReadFailed.
    if (TryReadHeader()) {
        return 0;
    }
    Poco::Logger::root().error("Failed to read file");
    return common::kReadFailed;
}

bool CFilePart::TryReadHeader() {
    char buffer[kHeaderLength];
    ssize_t got = 0;
    const int fd = common::OpenOwnFile(path_, O_RDONLY);
    if (fd == -ENOENT) {
        throw Poco::FileNotFoundException(path_);
    }
    if (fd < 0) {
        // A link, or a file someone else made, is not a part of ours.
        throw Poco::FileAccessDeniedException(std::strerror(-fd), path_);
    }
    got = ReadFully(fd, buffer, sizeof(buffer), 0);
    ::close(fd);
    const std::string text(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));

    // Anchored only at the start, so the data after the header does not affect the match; filter 7
    // requires "tid0007".
    std::string pattern = "^ffsst([0-9]{19})os([0-9]{19})clt([0-9]{19})tid(";
    pattern += taskId_ < 0 ? std::string("[0-9]{4}") : FormatNumber(taskId_, 4);
    pattern += ")ffe";
    Poco::RegularExpression expression(pattern);
    std::vector<std::string> groups;
    int64_t values[4] = {0, 0, 0, 0};
    // Nineteen digits can exceed the largest 64-bit value: such a header
    // describes no file and is not read.
    if (expression.split(text, groups) == 5 &&
        std::all_of(groups.begin() + 1, groups.end(), [&, i = 0](const std::string& g) mutable {
            return Poco::NumberParser::tryParse64(g, values[i++]);
        })) {
        totalSize_ = values[0];
        offset_ = values[1];
        length_ = values[2];
        // A successful read replaces the filter with the header's id.
        taskId_ = values[3];
        headerValid_ = true;
        return true;
    }
    headerValid_ = false;
    return false;
}

int32_t CFilePart::WriteHeader() {
    int fd = common::OpenOwnFile(path_, O_RDWR);
    if (fd == -ENOENT) {
        fd = common::CreateOwnFile(path_, O_RDWR, 0644);
    }
    if (fd < 0) {
        Poco::Logger::root().error("Failed to open part file " + path_ + ": " + std::strerror(-fd));
        return common::kWriteFailed;
    }
    // The header goes in front of what the file already holds.
    struct stat info {};
    std::string content;
    // The whole file is read into memory and rewritten after the header, so the file grows by the
    // header's length.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        content.resize(static_cast<std::size_t>(info.st_size));
        content.resize(static_cast<std::size_t>(
            std::max<ssize_t>(ReadFully(fd, content.data(), content.size(), 0), 0)));
    }
    const std::string bytes = FormatHeader() + content;
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t put =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        // A zero-byte write ends the loop as a failure rather than retrying forever; EINTR repeats
        // the write at the same position.
        written = put > 0 || (put < 0 && errno == EINTR);
        done += put > 0 ? static_cast<std::size_t>(put) : 0;
    }
    ::close(fd);
    return written ? 0 : common::kWriteFailed;
}

}  // namespace downloader
