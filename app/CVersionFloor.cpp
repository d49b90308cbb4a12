/*
 * Reads and raises the recorded installed version through descriptors opened relative to the data
 * folder, so each step works in the folder that was opened once. Read and Raise open the folder
 * without following a link; ReadAt sorts the record into Missing, Recorded or Untrusted; Floor
 * turns a reading into the floor. Raise reads the record again before writing, keeps a higher
 * recorded version, and leaves the writing to Replace.
 */
#include "app/CVersionFloor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/Descriptor.h"
#include "common/OwnFile.h"

namespace webinstaller {

namespace {

constexpr char kNewSuffix[] = ".new";

CVersionFloor::Reading Untrusted(const std::string& why) {
    CVersionFloor::Reading reading;
    reading.state = CVersionFloor::State::Untrusted;
    reading.why = why;
    return reading;
}

int OpenFolder(const std::string& dataFolder) {
    // O_NOFOLLOW makes the open fail when the folder's last path component is a symbolic link.
    return ::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

CVersionFloor::Reading CVersionFloor::Read(const std::string& dataFolder) {
    const Descriptor folder(OpenFolder(dataFolder));
    if (folder.Get() < 0) {
        return Untrusted(std::string("the data folder cannot be opened: ") + std::strerror(errno));
    }
    return ReadAt(folder.Get());
}

CVersionFloor::Reading CVersionFloor::ReadAt(int folder) {
    // Non-blocking: a FIFO at the name must not hold the installer up.
    const Descriptor file(
        ::openat(folder, kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // Only a missing file counts as Missing; every other failure to open makes the record
    // Untrusted.
    if (file.Get() < 0 && errno == ENOENT) {
        return Reading{};
    }
    if (file.Get() < 0) {
        // ELOOP is what O_NOFOLLOW gives when the name is a symbolic link.
        return Untrusted(errno == ELOOP
                             ? "it is a symbolic link"
                             : std::string("it cannot be opened: ") + std::strerror(errno));
    }
    struct stat info {};
    // common::IsOwnFile must accept the descriptor, and the group and other write bits must be
    // clear.
    if (!common::IsOwnFile(file.Get()) || ::fstat(file.Get(), &info) != 0 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Untrusted("it is not a private regular file of the installer's");
    }
    if (info.st_size > static_cast<off_t>(kMaxFile)) {
        return Untrusted("it is longer than " + std::to_string(kMaxFile) + " bytes");
    }
    char buffer[kMaxFile + 1];
    // Asking for kMaxFile + 1 bytes catches a file that grew after fstat: such a read returns more
    // than kMaxFile bytes and is refused below.
    const ssize_t got = ::read(file.Get(), buffer, sizeof(buffer));
    std::string text(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    // Only one trailing line end is removed, so "2.4\n\n" does not hold a version.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    Reading reading;
    reading.version = CVersion::Parse(text);
    if (got < 0 || static_cast<size_t>(got) > kMaxFile || !reading.version) {
        return Untrusted("it does not hold a version");
    }
    reading.state = State::Recorded;
    return reading;
}

std::optional<CVersion> CVersionFloor::Floor(const Reading& reading, const CVersion& minimum) {
    if (reading.state == State::Untrusted) {
        return std::nullopt;
    }
    // Example: a recorded 3.0 with minimum 2.4 gives 3.0; a recorded 2.0 gives 2.4; a Missing
    // record gives the minimum.
    if (reading.state == State::Recorded && minimum < *reading.version) {
        return reading.version;
    }
    return minimum;
}

bool CVersionFloor::Raise(const std::string& dataFolder, const CVersion& installed,
                          std::string& why) {
    const Descriptor folder(OpenFolder(dataFolder));
    if (folder.Get() < 0) {
        why = std::string("the data folder cannot be opened: ") + std::strerror(errno);
        return false;
    }
    const Reading reading = ReadAt(folder.Get());
    if (reading.state == State::Untrusted) {
        why = "the record " + std::string(kFileName) + " cannot be trusted: " + reading.why;
        return false;
    }
    // An equal version is not below the record, so it is written again.
    if (reading.state == State::Recorded && installed < *reading.version) {
        return true;  // never lowered
    }
    return Replace(folder.Get(), installed.ToString() + "\n", why);
}

bool CVersionFloor::Replace(int folder, const std::string& text, std::string& why) {
    const std::string fresh = std::string(kFileName) + kNewSuffix;
    // What an interrupted replacement left (or anything planted at the name)
    // goes by its name, never followed.
    ::unlinkat(folder, fresh.c_str(), 0);
    // O_EXCL makes the create fail if anything appears at the name after the unlink.
    const Descriptor file(::openat(folder, fresh.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool written =
        file.Get() >= 0 &&
        ::write(file.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(file.Get()) == 0;
    // The rename happens only after the whole text was written and synced, so the record never
    // holds part of a version.
    written = written && ::renameat(folder, fresh.c_str(), folder, kFileName) == 0;
    if (!written) {
        why = std::string("cannot write ") + kFileName + ": " + std::strerror(errno);
        ::unlinkat(folder, fresh.c_str(), 0);
        return false;
    }
    ::fsync(folder);
    return true;
}

}  // namespace webinstaller
