#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace common {

// How the engine opens the files of a download (output, segment file and its
// header, part files). A download folder may be shared with other users, so
// a name is never followed through a symbolic link and a file that someone
// else made, or that has a second name, is refused. Every descriptor is
// close-on-exec. The answers are a descriptor or -errno (-EPERM: a file that
// is not the running user's own regular file).

// Opens an existing file (flags: O_RDONLY, O_WRONLY or O_RDWR, plus O_APPEND
// and the like; never O_CREAT).
int OpenOwnFile(const std::string& path, int flags);

// Creates a new file that must not exist yet (O_EXCL); the mode is filtered
// by the umask.
int CreateOwnFile(const std::string& path, int flags, mode_t mode);

// Creates the file anew: whatever has the name (file or link) is removed
// first, never written through.
int ReplaceOwnFile(const std::string& path, int flags, mode_t mode);

// Whether the open file is a regular file of the running user's with one name.
bool IsOwnFile(int fd);

// What is at a name that is not the running user's own regular file with
// one name, from its lstat: "a symbolic link", "a FIFO", "a folder", "a
// special file", "another user's file (uid N)", "a hard link"; empty for
// such a file of our own.
std::string WhatIsAt(const struct stat& info);

// The names in the open folder `folder`, "." and ".." left out, read through
// a copy of the descriptor (which stays the caller's); empty when it cannot
// be read.
std::vector<std::string> FolderEntries(int folder);

// Waits until the entries of the folder that holds path are on disk (after
// a rename): false when it cannot, errno telling why.
bool SyncFolderOf(const std::string& path);

// Why a call above refused path with -error, for people: what is at the name
// when the refusal is the engine's own ("a FIFO, refused"), else the
// system's reason.
std::string OwnFileRefusal(const std::string& path, int error);

}  // namespace common
