#include "app/DataFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/PatternFormatter.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "common/OwnFile.h"

namespace webinstaller {

namespace {

// One level of the data folder's path, from the file system's root down.
struct Level {
    std::string name;
    // Created with this mode when missing; 0: must exist already.
    mode_t createMode;
    // A level above the data root may be a shared sticky folder (/tmp):
    // others can add entries there but not move or replace ours.
    bool stickyAllowed;
};

class Refusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> names;
    std::string::size_type at = 0;
    while (at < path.size()) {
        const std::string::size_type end = path.find('/', at);
        const std::string name = path.substr(at, end == std::string::npos ? end : end - at);
        if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return names;
}

// Opens one level below `parent` without following a link, creating it when
// allowed; answers the open folder after checking its type, owner and mode.
int OpenLevel(int parent, const std::string& path, const Level& level) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, level.name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && level.createMode != 0) {
        if (::mkdirat(parent, level.name.c_str(), level.createMode) != 0 && errno != EEXIST) {
            throw Refusal(path + " cannot be created: " + std::strerror(errno));
        }
        fd = ::openat(parent, level.name.c_str(), flags);
        // Whoever created it, it must pass the checks below; the mode is
        // set on the open folder, whatever the umask made of it.
        struct stat created {};
        if (fd >= 0 && ::fstat(fd, &created) == 0 && created.st_uid == ::geteuid() &&
            ::fchmod(fd, level.createMode) != 0) {
            const int error = errno;
            ::close(fd);
            throw Refusal(path + " cannot be restricted: " + std::strerror(error));
        }
    }
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if (::fstatat(parent, level.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            throw Refusal(path + " is a symbolic link");
        }
        if (error == ENOTDIR) {
            throw Refusal(path + " is not a folder");
        }
        throw Refusal(path + " cannot be opened: " + std::strerror(error));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw Refusal(path + " is not a folder");
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        ::close(fd);
        throw Refusal(path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    }
    const bool openToOthers = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (openToOthers && !(level.stickyAllowed && (info.st_mode & S_ISVTX) != 0)) {
        ::close(fd);
        throw Refusal(path + " is writable by other users");
    }
    return fd;
}

// Walks the levels from "/" down; throws Refusal at the first level that is
// not safe.
void WalkLevels(const std::vector<Level>& levels) {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw Refusal(std::string("/ cannot be opened: ") + std::strerror(errno));
    }
    std::string path;
    for (const Level& level : levels) {
        path += "/" + level.name;
        int next = -1;
        try {
            next = OpenLevel(fd, path, level);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        fd = next;
    }
    ::close(fd);
}

std::string LogPath(const std::string& dataFolder) {
    const bool separated = !dataFolder.empty() && dataFolder.back() == '/';
    return dataFolder + (separated ? "" : "/") + "WebInstaller.log";
}

// The log is appended to by path (the file channel); it must be our own
// regular file, never a link planted in its place.
void CheckLogFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        throw Poco::FileAccessDeniedException(std::strerror(errno), path);
    }
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_uid == ::geteuid() && info.st_nlink == 1 &&
                      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    ::close(fd);
    if (!ours) {
        throw Poco::FileAccessDeniedException("not a private regular file", path);
    }
}

// Folders nested deeper than this inside the data folder are left alone.
constexpr int kMaxRemovalDepth = 32;

// Removes the entry `name` of the open folder `parent` without following
// links; a folder with everything in it. False when something stayed.
bool RemoveEntry(int parent, const std::string& name, int depth) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        return ::unlinkat(parent, name.c_str(), 0) == 0;
    }
    if (depth >= kMaxRemovalDepth) {
        return false;
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool removed = true;
    for (const std::string& inner : common::FolderEntries(fd)) {
        removed = RemoveEntry(fd, inner, depth + 1) && removed;
    }
    ::close(fd);
    return removed && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::vector<std::string> RemoveForeignEntries(const std::string& dataFolder,
                                              const std::vector<std::string>& keep) {
    std::vector<std::string> found;
    const int fd = ::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return found;
    }
    for (const std::string& name : common::FolderEntries(fd)) {
        struct stat info {};
        if (std::find(keep.begin(), keep.end(), name) != keep.end() ||
            ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            common::WhatIsAt(info).empty()) {
            continue;
        }
        const bool removed = RemoveEntry(fd, name, 0);
        found.push_back("Found " + common::WhatIsAt(info) + " at " + dataFolder + name +
                        (removed ? "; removed before the download" : "; it cannot be removed"));
    }
    ::close(fd);
    return found;
}

void CStderrMessageBox::Show(const std::string& text, const std::string& caption, Icon) {
    std::cerr << caption << ": " << text << std::endl;
}

std::string DataFolderPath(const std::string& root, const std::string& product) {
    std::string folder = root;
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder + "Web Installer/" + product + "/";
}

std::string PrepareDataFolder(const std::string& root, const std::string& product,
                              IMessageBox& box) {
    const std::string folder = DataFolderPath(root, product);
    try {
        if (root.empty() || root.front() != '/') {
            throw Refusal("the data root \"" + root + "\" is not an absolute path");
        }
        if (product.empty() || product == "." || product == ".." ||
            product.find('/') != std::string::npos) {
            throw Refusal("the product name \"" + product + "\" is not a folder name");
        }
        std::vector<Level> levels;
        const std::vector<std::string> names = Components(root);
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "..") {
                throw Refusal("the data root \"" + root + "\" climbs with \"..\"");
            }
            const bool isRoot = i + 1 == names.size();
            levels.push_back({names[i], isRoot ? mode_t{0755} : mode_t{0}, !isRoot});
        }
        levels.push_back({"Web Installer", 0755, false});
        levels.push_back({product, 0700, false});
        WalkLevels(levels);
    } catch (const Refusal& refusal) {
        const std::string why = std::string("Error when creating directory ") + folder + ": " +
                                refusal.what() + ". Nothing is downloaded and nothing is run.";
        box.Show(why, "Installer", IMessageBox::Icon::Error);
        try {
            Poco::Logger::root().error(why);
        } catch (const Poco::Exception&) {
            // A channel that cannot write does not change the refusal.
        }
        return std::string();
    }
    return folder;
}

std::string PrepareDataFolder(IMessageBox& box) {
    return PrepareDataFolder(WEBINSTALLER_DATA_ROOT, WEBINSTALLER_PRODUCT_NAME, box);
}

void SetUpLog(const std::string& dataFolder) {
    Poco::Logger& root = Poco::Logger::root();
    try {
        const std::string path = LogPath(dataFolder);
        CheckLogFile(path);
        Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
        formatter->setProperty("pattern", "%Y-%m-%d %H:%M:%S:%i [%p][%I]%t");
        formatter->setProperty("times", "local");
        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(path));
        file->setProperty("rotation", "daily");
        file->setProperty("purgeAge", "1 weeks");
        Poco::AutoPtr<Poco::FormattingChannel> channel(
            new Poco::FormattingChannel(formatter, file));
        // "" names the root and every logger made from it before now.
        Poco::Logger::setChannel("", channel);
        Poco::Logger::setLevel("", Poco::Message::PRIO_WARNING);
        root.getChannel()->open();
        root.error("WebInstaller Test Log");
    } catch (const Poco::Exception&) {
        Poco::Logger::setChannel("", Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
    }
}

void CloseLog() {
    Poco::Channel* channel = Poco::Logger::root().getChannel();
    if (channel != nullptr) {
        channel->close();
    }
}

}  // namespace webinstaller
