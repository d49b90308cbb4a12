/*
 * Opens, creates and replaces files through open flags that never follow a symbolic link at the
 * name. Every descriptor is then checked with fstat, and anything that is not the running user's
 * own regular file with one link is closed and answered with -EPERM. The helpers describe what
 * sits at a refused name, sync a folder after a rename and list a folder's entries.
 */
#include "common/OwnFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {

namespace {

// A failed open passes its errno back as a negative value. A descriptor that opened but fails the
// ownership check is closed, so the caller never holds it.
int Checked(int fd) {
    if (fd < 0) {
        return -errno;
    }
    if (!IsOwnFile(fd)) {
        ::close(fd);
        return -EPERM;
    }
    return fd;
}

}  // namespace

bool IsOwnFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_nlink == 1;
}

int OpenOwnFile(const std::string& path, int flags) {
    // O_NONBLOCK: a FIFO planted at the name must not hang the open.
    const int fd = ::open(path.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int checked = Checked(fd);
    if (checked >= 0) {
        ::fcntl(checked, F_SETFL, ::fcntl(checked, F_GETFL) & ~O_NONBLOCK);
    }
    return checked;
}

int CreateOwnFile(const std::string& path, int flags, mode_t mode) {
    // With O_EXCL and O_NOFOLLOW, any entry already at the name, a link included, makes the open
    // fail with EEXIST.
    return Checked(::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

int ReplaceOwnFile(const std::string& path, int flags, mode_t mode) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return -errno;
    }
    // O_TRUNC is dropped because the file is new. If something makes the name again between the
    // unlink and this call, O_EXCL refuses it.
    return CreateOwnFile(path, flags & ~O_TRUNC, mode);
}

std::string WhatIsAt(const struct stat& info) {
    // The link test comes first because the stat is taken with lstat, which describes the link
    // itself.
    if (S_ISLNK(info.st_mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(info.st_mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(info.st_mode)) {
        return "a folder";
    }
    if (!S_ISREG(info.st_mode)) {
        return "a special file";
    }
    if (info.st_uid != ::geteuid()) {
        return "another user's file (uid " + std::to_string(info.st_uid) + ")";
    }
    return info.st_nlink != 1 ? "a hard link" : std::string();
}

bool SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "dir/file" gives "dir/", a bare "file" gives ".", and "/file" gives "/".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    // errno is saved across close so that the caller sees the reason fsync gave.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

std::string OwnFileRefusal(const std::string& path, int error) {
    struct stat info {};
    // EPERM comes from the ownership check and ELOOP from O_NOFOLLOW; if lstat now finds the
    // user's own file, the system's text is used.
    if ((error == EPERM || error == ELOOP) && ::lstat(path.c_str(), &info) == 0) {
        const std::string what = WhatIsAt(info);
        if (!what.empty()) {
            return what + ", refused";
        }
    }
    return std::strerror(error);
}

std::vector<std::string> FolderEntries(int folder) {
    std::vector<std::string> names;
    // closedir closes the descriptor that fdopendir took, so a duplicate is handed over and the
    // caller's descriptor stays open.
    const int copy = ::dup(folder);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

}  // namespace common
