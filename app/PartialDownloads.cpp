/*
 * Keeps partial download files in the data folder only while they still match a built-in package,
 * using a stamp file per package name that records its digest and size. KeepOnlyThisPackagesParts
 * compares each stamp with the package and deletes mismatched partial files and leftover outputs.
 * It then rewrites the stamps that did not match. RemovePackageStamps deletes the stamps
 * afterwards.
 */
#include "app/PartialDownloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/OwnFile.h"

namespace webinstaller {

namespace {

constexpr char kStampSuffix[] = ".package";

// A directory descriptor that closes itself.
struct Folder {
    explicit Folder(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~Folder() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd;
};

std::string StampText(const CInstallerSettings::Package& package) {
    return "sha256=" + package.sha256 + " size=" + std::to_string(package.size) + "\n";
}

// The stamp's text; empty when there is none or it is not a small regular file.
std::string ReadStamp(int folder, const std::string& name) {
    const int fd =
        ::openat(folder, (name + kStampSuffix).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string text;
    struct stat info {};
    // A stamp of 512 bytes or more reads as empty, so it never matches and is rewritten.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < 512) {
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        text.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    }
    ::close(fd);
    return text;
}

void WriteStamp(int folder, const std::string& name, const std::string& text) {
    const std::string stamp = name + kStampSuffix;
    ::unlinkat(folder, stamp.c_str(), 0);
    const int fd =
        ::openat(folder, stamp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // A short or failed write leaves a stamp that will not match, so the next start removes
        // the parts again rather than trusting them.
        static_cast<void>(::write(fd, text.data(), text.size()));
        ::close(fd);
    }
}

// The local name a partial file belongs to; empty for any other file.
std::string OwnerOf(const std::string& entry) {
    // For example, "setup.exe.qvsegment_3" belongs to "setup.exe"; at > 0 means a name that starts
    // with a marker belongs to nobody.
    for (const char* marker : {".qvsegment_", ".qvpart"}) {
        const size_t at = entry.rfind(marker);
        if (at != std::string::npos && at > 0) {
            return entry.substr(0, at);
        }
    }
    return std::string();
}

}  // namespace

std::vector<std::string> KeepOnlyThisPackagesParts(
    const std::string& dataFolder, const std::vector<CInstallerSettings::Package>& packages) {
    std::vector<std::string> removed;
    // Local name -> whether its partial files belong to the package built in.
    std::map<std::string, bool> current;
    // Checked before anything is opened: with an engine-chosen name no entry can be matched to its
    // package.
    for (const CInstallerSettings::Package& package : packages) {
        if (package.name.empty()) {
            return removed;
        }
    }
    Folder folder(dataFolder);
    if (folder.fd < 0) {
        return removed;
    }
    for (const CInstallerSettings::Package& package : packages) {
        current[package.name] = ReadStamp(folder.fd, package.name) == StampText(package);
    }
    for (const std::string& entry : common::FolderEntries(folder.fd)) {
        const std::string owner = OwnerOf(entry);
        const auto found = current.find(owner.empty() ? entry : owner);
        // Without a marker, an entry is stale only when it carries a package name, such as a
        // finished "setup.exe"; with one, it is stale when its owner is not built in or its stamp
        // differs.
        const bool stale =
            owner.empty() ? found != current.end() : found == current.end() || !found->second;
        if (stale && ::unlinkat(folder.fd, entry.c_str(), 0) == 0) {
            removed.push_back(entry);
        }
    }
    // Stamps are written after the removal, so the next start finds them matching and keeps what
    // this run leaves.
    for (const CInstallerSettings::Package& package : packages) {
        if (!current[package.name]) {
            WriteStamp(folder.fd, package.name, StampText(package));
        }
    }
    return removed;
}

void RemovePackageStamps(const std::string& dataFolder,
                         const std::vector<CInstallerSettings::Package>& packages) {
    Folder folder(dataFolder);
    for (const CInstallerSettings::Package& package : packages) {
        if (folder.fd >= 0 && !package.name.empty()) {
            ::unlinkat(folder.fd, (package.name + kStampSuffix).c_str(), 0);
        }
    }
}

}  // namespace webinstaller
