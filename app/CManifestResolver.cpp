/*
 * Runs the manifest stage around the package download controller. Downloads gives the manifest and
 * its signature as two packages with size caps. After the controller reports, Resolve either turns
 * download errors into a refusal or reads both files back under the same caps. It then removes
 * every copy and partial piece of them and passes the bytes to CManifestCheck, with rules built
 * from the settings and the recorded version floor.
 */
#include "app/CManifestResolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/CManifestSignature.h"
#include "app/CVersionFloor.h"
#include "app/Descriptor.h"
#include "common/OwnFile.h"
#include "common/ResultCodes.h"

namespace webinstaller {

namespace {

// A leftover is the file itself or a piece named by ".qvsegment_" or ".qvpart" after it, as in
// "release-manifest.json.qvpart".
bool IsLeftoverOf(const std::string& entry, const std::string& name) {
    if (entry == name) {
        return true;
    }
    for (const char* marker : {".qvsegment_", ".qvpart"}) {
        if (entry.rfind(name + marker, 0) == 0) {
            return true;
        }
    }
    return false;
}

CManifestCheck::Verdict Refusal(int32_t code, const std::string& why) {
    CManifestCheck::Verdict verdict;
    verdict.code = code;
    verdict.why = why;
    return verdict;
}

}  // namespace

CManifestResolver::CManifestResolver(const CInstallerSettings& settings,
                                     const std::string& dataFolder)
    : settings_(settings), dataFolder_(dataFolder) {}

std::vector<std::string> CManifestResolver::RemoveLeftovers() const {
    std::vector<std::string> removed;
    // O_NOFOLLOW refuses a data folder that is a link; when the folder cannot be opened nothing is
    // removed and the list is empty.
    const int folder = ::open(dataFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return removed;
    }
    for (const std::string& entry : common::FolderEntries(folder)) {
        const bool leftover =
            IsLeftoverOf(entry, kManifestName) || IsLeftoverOf(entry, kSignatureName);
        // unlinkat with flag 0 removes no folder, and an entry that cannot be removed is left out
        // of the answer.
        if (leftover && ::unlinkat(folder, entry.c_str(), 0) == 0) {
            removed.push_back(entry);
        }
    }
    ::close(folder);
    return removed;
}

std::vector<CInstallerSettings::Package> CManifestResolver::Downloads() const {
    const std::string& url = settings_.manifestUrl;
    // No digest is given, since the signature checks the bytes. The manifest is index 0 and the
    // signature index 1, the task IDs Failed uses to tell them apart.
    return {
        {url, "", static_cast<int64_t>(CReleaseManifest::kMaxBytes), kManifestName, {}},
        {url + ".sig",
         "",
         static_cast<int64_t>(CManifestSignature::kMaxSignatureFile),
         kSignatureName,
         {}},
    };
}

CManifestCheck::Verdict CManifestResolver::Failed(const DownloadErrors& errors) const {
    // A too-large file is reported before any other error, whatever its place in the list.
    for (const DownloadError& error : errors) {
        const bool signature = !error.task.isNull() && error.task->GetTaskId() == 1;
        if (error.code == common::kFileTooLarge) {
            return signature ? Refusal(common::kManifestSignatureBad,
                                       "the signature file is larger than " +
                                           std::to_string(CManifestSignature::kMaxSignatureFile) +
                                           " bytes")
                             : Refusal(common::kManifestTooLarge,
                                       "the manifest is larger than " +
                                           std::to_string(CReleaseManifest::kMaxBytes) +
                                           " bytes: " + error.message);
        }
    }
    // Resolve calls this only with errors, so front() exists; beyond size, the first error
    // decides.
    const DownloadError& first = errors.front();
    const bool signature = !first.task.isNull() && first.task->GetTaskId() == 1;
    return Refusal(
        common::kManifestUnavailable,
        std::string(signature ? "the signature" : "the manifest") +
            " could not be downloaded: " + (first.message.empty() ? "error" : first.message) +
            " (error " + std::to_string(first.code) + ")");
}

bool CManifestResolver::ReadFile(const std::string& name, size_t cap, std::string& bytes,
                                 std::string& why) const {
    // The folder path is joined without a separator, so dataFolder_ must end with one.
    const std::string path = dataFolder_ + name;
    const int fd = common::OpenOwnFile(path, O_RDONLY);
    if (fd < 0) {
        // OpenOwnFile answers a negated error number, turned back to positive for the message.
        why = common::OwnFileRefusal(path, -fd);
        return false;
    }
    struct stat info {};
    bool read =
        ::fstat(fd, &info) == 0 && info.st_size >= 0 && static_cast<size_t>(info.st_size) <= cap;
    bytes.assign(read ? static_cast<size_t>(info.st_size) : 0, '\0');
    for (size_t done = 0; read && done < bytes.size();) {
        const ssize_t got = ::read(fd, &bytes[done], bytes.size() - done);
        // A read returning 0 before the stated size (a file that shrank) counts as failure, as
        // does an error.
        read = got > 0;
        done += read ? static_cast<size_t>(got) : 0;
    }
    ::close(fd);
    if (!read) {
        why = path + " cannot be read or is longer than " + std::to_string(cap) + " bytes";
    }
    return read;
}

CManifestCheck::Rules CManifestResolver::Rules(Poco::Timestamp now) const {
    CManifestCheck::Rules rules;
    rules.product = settings_.productName;
    rules.keys = settings_.manifestKeys;
    rules.now = now;
    const CVersionFloor::Reading reading = CVersionFloor::Read(dataFolder_);
    // A minimum that does not parse is passed as a default CVersion().
    const std::optional<CVersion> minimum = CVersion::Parse(settings_.minimumVersion);
    rules.floor = CVersionFloor::Floor(reading, minimum ? *minimum : CVersion());
    // floorWhy is set even when the floor is known; Judge reads it only when it is not.
    rules.floorWhy = dataFolder_ + CVersionFloor::kFileName + ": " + reading.why;
    return rules;
}

CManifestCheck::Verdict CManifestResolver::Resolve(const DownloadErrors& errors,
                                                   Poco::Timestamp now) const {
    if (!errors.empty()) {
        // Leftovers are removed on every path, so a later run fetches the manifest anew.
        RemoveLeftovers();
        return Failed(errors);
    }
    std::string manifest;
    std::string signature;
    std::string why;
    // The signature is read only after the manifest was, and `why` comes from whichever read
    // failed.
    const bool read =
        ReadFile(kManifestName, CReleaseManifest::kMaxBytes, manifest, why) &&
        ReadFile(kSignatureName, CManifestSignature::kMaxSignatureFile, signature, why);
    RemoveLeftovers();
    if (!read) {
        return Refusal(common::kManifestUnavailable, why);
    }
    return CManifestCheck::Check(manifest, signature, Rules(now));
}

}  // namespace webinstaller
