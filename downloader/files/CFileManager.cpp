/*
 * Chooses where a download goes and how it is split, and finishes the file once the transfer ends.
 * SplitFile resolves the remote file, from a preset name and size or from a probe retried under
 * the retry policy, and the output path, then resumes or creates one segment file with its header,
 * or, when part files of this task lie beside the output, hands over to SplitIntoParts. WakeProbe
 * may come from another thread; probeMutex_ and wakeEvent_ let it interrupt a running probe or a
 * retry wait. CombineFile renames a checked segment file to a free output name, or sends part
 * files to the merge manager and deletes them.
 */
#include "downloader/files/CFileManager.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/URI.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"
#include "downloader/probes/CServerFile.h"
#include "downloader/probes/CServerFileFactory.h"
#include "downloader/task/CRetryPolicy.h"
#include "downloader/writer/CMergeFileManager.h"
#include "downloader/writer/CMergeRequest.h"

namespace downloader {

namespace {

Poco::Logger& Log() {
    return Poco::Logger::root();
}

// Anything with the name counts, a dangling link included: a name is free
// only when nothing has it.
bool Exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// Whether the file holds a part header of any task; a link or another
// user's file holds none of ours.
bool HoldsPartHeader(const std::string& path) {
    try {
        CFilePart holder(path, -1, false);
        return holder.TryReadHeader();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// e.g. output "/d/a.zip", index 2, task 7 gives "/d/a.zip.qvpart2_7", the form PartFilePattern
// matches.
std::string PartName(const std::string& outputPath, int64_t index, int64_t taskId) {
    return outputPath + ".qvpart" + std::to_string(index) + "_" + std::to_string(taskId);
}

}  // namespace

CFileManager::CFileManager() = default;

CFileManager::~CFileManager() {
    if (header_) {
        header_->Close();
    }
}

// ---------------------------------------------------------------------------
// Names

std::string CFileManager::MakeSafeFileName(const std::string& name, bool useFileName) {
    // Unless useFileName is set, the name is handled as URL text: percent-decoded, then cut at the
    // first '?'.
    std::string text = name;
    if (!useFileName) {
        std::string decoded;
        try {
            Poco::URI::decode(name, decoded);
            text = decoded;
        } catch (const Poco::SyntaxException&) {
            // A stray "%" that starts no escape is kept as it is.
        }
        const auto query = text.find('?');
        if (query != std::string::npos) {
            text.erase(query);
        }
    }
    // The nine characters a file name must not hold, and control characters
    // (a NUL or a line break in a name decoded from the server's text).
    static const char kUnsafe[] = "\\/:*?\"<>|";
    std::string safe;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Each unsafe byte becomes %XX in upper-case hex, so ':' gives "%3A" and a line feed
        // "%0A". strchr also matches the terminating NUL, which is why NUL is kept out of the
        // first test; the byte < 0x20 test still turns it into "%00".
        if ((std::strchr(kUnsafe, c) != nullptr && c != '\0') || byte < 0x20 || byte == 0x7f) {
            safe += Poco::format("%%%02X", static_cast<unsigned>(byte));
        } else {
            safe += c;
        }
    }
    // Names that are not a file in the destination folder.
    if (safe.empty()) {
        // A name that is empty after decoding and cutting the query gets a default.
        return "index.html";
    }
    // '.' and '..' would name the folder itself or its parent, so they are escaped whole.
    if (safe == "." || safe == "..") {
        return safe == "." ? "%2E" : "%2E%2E";
    }
    // No hidden file (".bashrc", ".profile"): the first dot is written out.
    if (safe.front() == '.') {
        safe.replace(0, 1, "%2E");
    }
    // Escaping can triple a byte's length, so the length limit is applied last.
    return ShortenName(safe);
}

// Cuts a name longer than kMaxNameBytes to that many bytes or fewer: with a limit L, "stem.gz"
// keeps ".gz" and the first L-3 bytes of the stem, moved back to a character boundary.
std::string CFileManager::ShortenName(const std::string& name) {
    if (name.size() <= kMaxNameBytes) {
        return name;
    }
    // The extension stays when it is short; the stem loses its end, never
    // in the middle of a UTF-8 sequence.
    const auto dot = name.rfind('.');
    // A leading dot starts no extension; an extension of more than 15 characters after the dot is
    // cut with the stem.
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    size_t keep = kMaxNameBytes - extension.size();
    // name[keep] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut
    // moves back, so it lands just before a sequence's lead byte.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    return name.substr(0, keep) + extension;
}

// e.g. output "a+.zip" and task 7 give "^(a\+.zip.qvpart([0-9]*_7))$"; the inner group takes the
// index and task part.
std::string CFileManager::PartFilePattern(const std::string& outputName, int64_t taskId) {
    std::string escaped;
    // Characters that mean something in a pattern are escaped, so that a
    // name such as "a+" finds its own part files. The dots stay as they are:
    // the task id and the header decide whether a matching file is a part.
    for (const char c : outputName + ".qvpart") {
        if (std::strchr("\\^$|?*+()[]{}", c) != nullptr && c != '\0') {
            escaped += '\\';
        }
        escaped += c;
    }
    return "^(" + escaped + "([0-9]*_" + std::to_string(taskId) + "))$";
}

std::string CFileManager::FreeOutputName(const std::string& path) {
    if (!Exists(path)) {
        return path;
    }
    const Poco::Path parsed(path);
    // Poco's parent().toString() ends with a separator, so directory and file name are joined
    // directly.
    const std::string directory = parsed.parent().toString();
    const std::string fileName = parsed.getFileName();
    // The number goes before the last extension, dot included; a name
    // without one (or a dot file such as ".profile") takes it at the end.
    const auto found = fileName.rfind('.');
    const auto dot = found == 0 || found == std::string::npos ? fileName.size() : found;
    const std::string base = fileName.substr(0, dot);
    const std::string extension = fileName.substr(dot);
    // e.g. with "a.zip" and "a (1).zip" taken, "a (2).zip" is returned; ".profile" becomes
    // ".profile (1)".
    for (int64_t n = 1;; ++n) {
        const std::string candidate = directory + base + " (" + std::to_string(n) + ")" + extension;
        if (!Exists(candidate)) {
            return candidate;
        }
    }
}

// A name held by a file with a part header is tried first as "name-index"; otherwise, or when that
// is taken too, "name-k" for the first free k from firstCounter. ReconcileParts passes the part
// count, so with 4 parts the counters start at "-4", past every index.
std::string CFileManager::FreePartName(const std::string& name, const std::string& indexText,
                                       int64_t firstCounter) const {
    if (!Exists(name)) {
        return name;
    }
    if (HoldsPartHeader(name)) {
        const std::string candidate = name + "-" + indexText;
        if (!Exists(candidate)) {
            return candidate;
        }
    }
    for (int64_t k = firstCounter;; ++k) {
        const std::string candidate = name + "-" + std::to_string(k);
        if (!Exists(candidate)) {
            return candidate;
        }
    }
}

// ---------------------------------------------------------------------------
// Part file discovery

PartList CFileManager::FindParts(const std::string& outputPath) {
    // Parts that do not tile the file are replaced by the planned layout, with found parts kept
    // where their offsets match.
    PartList parts = FindPartFiles(outputPath);
    if (!IsContiguous(parts)) {
        parts = ReconcileParts(parts, outputPath);
    }
    return parts;
}

PartList CFileManager::FindPartFiles(const std::string& outputPath) {
    const Poco::Path parsed(outputPath);
    const std::string directory = parsed.parent().toString();
    std::vector<std::string> names;
    // Without a folder in the path the current directory is listed, and directory stays empty so
    // entries keep their bare names.
    Poco::File(directory.empty() ? std::string(".") : directory).list(names);
    Poco::RegularExpression pattern(PartFilePattern(parsed.getFileName(), taskId_));
    PartList parts;
    for (const auto& entry : names) {
        if (!pattern.match(entry)) {
            continue;
        }
        try {
            // Only files whose header reads as valid are kept; one whose constructor throws is
            // skipped.
            PartPtr part(new CFilePart(directory + entry, taskId_, true));
            if (part->IsHeaderValid()) {
                parts.push_back(part);
            }
        } catch (const Poco::Exception&) {
            // Not a part of ours (a link, another user's file): left alone.
        }
    }
    return parts;
}

// Takes the list by value because it sorts it. Sorted by IsBefore, the last part's end minus the
// first part's offset must equal the total size the first part records, and each part must start
// where the one before ends: total 100 with (0,40),(40,60) passes, (0,40),(50,50) fails at the
// gap.
bool CFileManager::IsContiguous(PartList parts) const {
    if (parts.empty()) {
        return false;
    }
    parts.sort([](const PartPtr& a, const PartPtr& b) { return a->IsBefore(*b); });
    const PartPtr& first = parts.front();
    const PartPtr& last = parts.back();
    int64_t lastEnd = 0;
    // An offset plus length past the int64 range counts as not contiguous instead of wrapping
    // around.
    if (__builtin_add_overflow(last->GetOffset(), last->GetLength(), &lastEnd) ||
        first->GetTotalSize() != lastEnd - first->GetOffset()) {
        return false;
    }
    for (auto a = parts.begin(), b = std::next(parts.begin()); b != parts.end(); ++a, ++b) {
        if ((*b)->GetOffset() - (*a)->GetOffset() != (*a)->GetLength()) {
            return false;
        }
    }
    return true;
}

// Plans parts with empty paths: size 10 with 3 connections gives lengths 3, 3, 4 at offsets 0, 3,
// 6, the remainder going to the last part.
PartsResult CFileManager::PlanParts(int64_t totalSize) const {
    // A count below 1 cannot divide the file: plan a single part.
    const int64_t count = std::max<int64_t>(1, config_->GetConnectionCount());
    const int64_t length = totalSize / count;
    const int64_t remainder = totalSize % count;
    PartsResult result{0, {}};
    for (int64_t i = 0; i < count; ++i) {
        PartPtr part(new CFilePart(std::string(), taskId_, false));
        part->SetTotalSize(totalSize);
        part->SetTaskId(taskId_);
        part->SetOffset(i * length);
        part->SetLength(i == count - 1 ? length + remainder : length);
        result.parts.push_back(part);
    }
    return result;
}

// The plan comes from the first found part's total size; at each planned offset a found part with
// that offset is taken, else the planned one. Found parts at other offsets leave the list, but
// their files stay on disk.
PartList CFileManager::ReconcileParts(PartList parts, std::string outputPath) {
    if (parts.empty()) {
        return parts;
    }
    const auto byOffset = [](const PartPtr& a, const PartPtr& b) { return a->IsBefore(*b); };
    parts.sort(byOffset);
    PartList chosen;
    for (const auto& planned : PlanParts(parts.front()->GetTotalSize()).parts) {
        PartPtr pick = planned;
        for (const auto& found : parts) {
            if (found->GetOffset() == planned->GetOffset()) {
                pick = found;
                break;
            }
        }
        chosen.push_back(pick);
    }
    chosen.sort(byOffset);

    // First pass: every part gets its canonical name, or a temporary one
    // ("-<index>" or "-<counter>") when that name is held by another file.
    const int64_t count = static_cast<int64_t>(chosen.size());
    int64_t index = 0;
    for (auto& part : chosen) {
        const std::string canonical = PartName(outputPath, index, taskId_);
        // A planned part has no path: it gets a free name and its header is written at once.
        if (part->GetPath().empty()) {
            part->SetPath(FreePartName(canonical, std::to_string(index), count));
            part->WriteHeader();
        } else if (part->GetPath() != canonical) {
            const std::string name = FreePartName(canonical, std::to_string(index), count);
            Poco::File(part->GetPath()).renameTo(name);
            part->SetPath(name);
        }
        ++index;
    }
    // Second pass: temporary names move to the first free canonical index
    // from their number on.
    Poco::RegularExpression temporary(".*..qvpart[0-9]*_" + std::to_string(taskId_) + "-([0-9]*)$");
    for (auto& part : chosen) {
        std::vector<std::string> groups;
        if (temporary.split(part->GetPath(), groups) != 2) {
            continue;
        }
        // The temporary number is the first index tried: "...qvpart1_7-4" moves to the first free
        // of "qvpart4_7", "qvpart5_7" and so on.
        int64_t k = std::strtoll(groups[1].c_str(), nullptr, 10);
        std::string candidate = PartName(outputPath, k, taskId_);
        while (Exists(candidate)) {
            candidate = PartName(outputPath, ++k, taskId_);
        }
        Poco::File(part->GetPath()).renameTo(candidate);
        part->SetPath(candidate);
    }
    return chosen;
}

// ---------------------------------------------------------------------------
// Planning

ProbeResult CFileManager::ProbeRemoteFile(std::string& url, RequestHeaders& headers) {
    // The workers' retry policy: a probe that meets a passing fault (a
    // refused or broken connection, a 5xx, 408 or 429, an unreadable answer)
    // is asked again instead of ending the download.
    CRetryPolicy policy(config_->GetRetryCount(), config_->GetRetryInterval());
    // Each failed probe counts against the policy; a code it does not retry, or a failure past its
    // limit, returns that result.
    for (;;) {
        const ProbeResult result = ProbeOnce(url, headers);
        if (!CRetryPolicy::IsRetried(result.code) || !policy.Fail()) {
            return result;
        }
        // The probe's GetRetryAfterMs value goes to NextWait; -1 when no probe was made.
        const long wait = policy.NextWait(probe_ ? probe_->GetRetryAfterMs() : -1);
        Log().error("Probe failed with " + std::to_string(result.code) + ", attempt " +
                    std::to_string(policy.GetFailures()) + " of " +
                    std::to_string(policy.GetAttempts()) + "; asking again in " +
                    std::to_string(wait) + " ms");
        // The pause waits on wakeEvent_, which WakeProbe sets, so a stop cuts it short instead of
        // sleeping out the interval.
        if (wakeEvent_.tryWait(wait)) {
            return result;  // a stop: no further attempt
        }
    }
}

// kSchemeNotFound loops with the probe's new URL, so a probe for the other scheme is made. On 0
// the size, range support and final URL are taken, on kSizeUnknown size -1 and the URL; other
// codes leave size at -2 and url unchanged.
ProbeResult CFileManager::ProbeOnce(std::string& url, RequestHeaders& headers) {
    for (;;) {
        probe_ = CServerFileFactory::Instance()->Create(url, headers, config_);
        if (!probe_) {
            return {common::kUnsupportedProtocol, 0, false};
        }
        {
            // activeProbe_ is published under the mutex WakeProbe takes, so a stop between Create
            // and Open is not lost: either WakeProbe finds this probe, or this check finds the
            // event set and wakes it.
            Poco::FastMutex::ScopedLock lock(probeMutex_);
            activeProbe_ = probe_;
            if (wakeEvent_.tryWait(0)) {
                probe_->Wake();
            }
        }
        ProbeResult result{probe_->Open(), -2, false};
        {
            Poco::FastMutex::ScopedLock lock(probeMutex_);
            // Cleared under the lock once Open returns, so a later WakeProbe does not touch this
            // probe.
            activeProbe_ = nullptr;
        }
        if (result.code == common::kSchemeNotFound) {
            url = probe_->GetUrl();  // redirected to another scheme: ask again there
            continue;
        }
        if (result.code == 0) {
            result.size = probe_->GetFileSize();
            result.rangeSupported = probe_->IsRangeSupported();
            url = probe_->GetUrl();
        } else if (result.code == common::kSizeUnknown) {
            result.size = -1;
            url = probe_->GetUrl();
        }
        headers = probe_->GetHeaders();
        return result;
    }
}

// Sets wakeEvent_, which ProbeOnce checks before Open and ProbeRemoteFile waits on between
// attempts, and wakes the probe running now.
void CFileManager::WakeProbe() {
    Poco::FastMutex::ScopedLock lock(probeMutex_);
    wakeEvent_.set();
    if (activeProbe_) {
        activeProbe_->Wake();
    }
}

void CFileManager::ResetWake() {
    Poco::FastMutex::ScopedLock lock(probeMutex_);
    wakeEvent_.reset();
}

// SplitFile and SplitIntoParts call this first; the methods below read taskId_ and config_.
void CFileManager::Begin(int64_t taskId, const Poco::SharedPtr<CConfig>& config) {
    taskId_ = taskId;
    config_ = config;
    config_->GetConnectionCount();  // an empty configuration fails here, before any work
}

int32_t CFileManager::ResolveRemote(Target& target, std::string& url, RequestHeaders& headers) {
    const std::string presetName = config_->GetFileName();
    const int64_t presetSize = config_->GetFileSize();
    int32_t code = 0;
    // A preset name with a positive size, or size -2, skips the probe; -2 becomes size -1, and
    // ranges are then not used.
    if (!presetName.empty() && (presetSize > 0 || presetSize == -2)) {
        target.name = presetName;
        target.size = presetSize == -2 ? -1 : presetSize;
        target.rangeSupported = false;
    } else {
        const ProbeResult probe = ProbeRemoteFile(url, headers);
        code = probe.code;
        target.size = probe.size;
        target.rangeSupported = probe.rangeSupported;
        target.name = presetName;
    }
    // Only errors stop here; a positive probe code such as kSizeUnknown goes on and is returned at
    // the end.
    if (code < 0) {
        return code;
    }
    const int64_t maxSize = config_->GetMaxFileSize();
    // A maximum of 0 or below sets no limit; an unknown size of -1 never exceeds it.
    if (maxSize > 0 && target.size > maxSize) {
        Log().error("The server announces " + std::to_string(target.size) +
                    " bytes, more than the largest file allowed (" + std::to_string(maxSize) + ")");
        return common::kFileTooLarge;
    }
    // A preset name wins over the server's; probe_ is null when SplitFile skipped the probe.
    if (target.name.empty() && probe_) {
        target.name = probe_->GetFileName();
    }
    target.name = MakeSafeFileName(target.name, config_->GetUseFileName());
    return code;
}

int32_t CFileManager::ResolveOutput(const Target& target, const std::string& destDir,
                                    std::string& outputPath) {
    if (!Exists(destDir)) {
        Log().error("Destination directory does not exist");
        return common::kDestinationMissing;
    }
    // destDir is joined to the name with no separator added, so it must end with one.
    outputPath = destDir + target.name;
    return 0;
}

// With no part files of this task beside the output, one segment file is used. Otherwise a new
// header in part mode gets the parts from SplitIntoParts, which resolves the remote file a second
// time.
SplitResult CFileManager::SplitFile(std::string& outputPath, std::string& url, int64_t taskId,
                                    std::string destDir, RequestHeaders& headers,
                                    Poco::SharedPtr<CConfig> config) {
    Begin(taskId, config);
    probe_ = nullptr;  // a preset name and size ask no server
    Target target;
    int32_t code = ResolveRemote(target, url, headers);
    if (code < 0) {
        Log().error("Unable to retrieve correct fileSize");
        return {code, CFileSegmentHeader::New(std::string(), taskId)};
    }
    code = ResolveOutput(target, destDir, outputPath);
    if (code < 0) {
        return {code, CFileSegmentHeader::New(std::string(), taskId)};
    }
    int32_t count = config_->GetConnectionCount();
    // Without range support or with an unknown size one connection fetches the whole file.
    if (!target.rangeSupported || target.size == -1) {
        count = 1;
    }
    if (FindParts(outputPath).empty()) {
        return SplitSegments(target, outputPath, count);
    }
    header_ = CFileSegmentHeader::New(outputPath, taskId);
    header_->SetFileSize(target.size);
    header_->SetSegmentCount(count);
    header_->SetTaskId(taskId);
    header_->SetResumeSupported(target.rangeSupported);
    header_->SetPartMode(true);
    PartsResult parts = SplitIntoParts(outputPath, url, taskId, destDir, headers, config);
    if (parts.code != 0) {
        return {parts.code, header_};
    }
    header_->AttachParts(parts.parts);
    return {0, header_};
}

SplitResult CFileManager::SplitSegments(const Target& target, const std::string& outputPath,
                                        int32_t count) {
    // e.g. output "/d/a.zip", task 7: segment file "/d/a.zip.qvsegment_7"; the header object
    // builds its header path.
    const std::string segmentPath = outputPath + ".qvsegment_" + std::to_string(taskId_);
    header_ = CFileSegmentHeader::New(segmentPath, taskId_);
    // A header left without its segment file records bytes that are gone, so both are deleted
    // before the checks below.
    if (header_->Exists() && !Exists(segmentPath)) {
        DeleteSegmentFiles(header_);
    }
    if (header_->Exists()) {
        const int32_t code = header_->Open(target.rangeSupported, taskId_, count, target.size);
        if (code == common::kHeaderDamaged) {
            // A damaged header must not block every later start.
            Log().error("Damaged segment header file, splitting anew: " + header_->GetHeaderPath());
            DeleteSegmentFiles(header_);
        } else if (code != 0) {
            return {code, header_};
        } else if (!Describes(header_, target.size)) {
            // The remote file changed since the interrupted run: its bytes
            // must not go into the old layout.
            Log().error("Segment header does not match the remote file size, splitting anew: " +
                        header_->GetHeaderPath());
            DeleteSegmentFiles(header_);
        } else if (!header_->GetValidator().empty() && !RemoteValidator().empty() &&
                   header_->GetValidator() != RemoteValidator()) {
            // Same size, another version of the file (its ETag or date changed).
            Log().error("Remote file changed since the interrupted run (" +
                        header_->GetValidator() + " now " + RemoteValidator() +
                        "), splitting anew: " + header_->GetHeaderPath());
            DeleteSegmentFiles(header_);
        } else if (target.rangeSupported) {
            RewindPastFileEnd(header_);
            return {common::kResumed, header_};
        } else if (header_->GetSegmentCount() > 1) {
            DeleteSegmentFiles(header_);
        } else {
            for (const auto& segment : header_->GetSegments()) {
                segment->SetCurrent(-1);
            }
            return {common::kResumed, header_};
        }
    }
    if (count < 1) {
        Log().error("Failed to split file");
        return {common::kSplitFailed, CFileSegmentHeader::New(std::string(), taskId_)};
    }
    const int32_t code = header_->Create(target.rangeSupported, taskId_, count, target.size);
    if (code != 0) {
        return {code, header_};
    }
    // The probe's validator is stored so a later run can tell a changed file of the same size.
    header_->SetValidator(RemoteValidator());
    if (!PreAllocate(header_)) {
        DeleteSegmentFiles(header_);
        return {common::kHeaderCreateFailed, header_};
    }
    return {0, header_};
}

// e.g. a segment whose current is 5000 in a file holding 3000 bytes is rewound to 3000; a missing
// or non-regular file changes nothing.
void CFileManager::RewindPastFileEnd(const HeaderPtr& header) {
    struct stat info;
    if (::lstat(header->GetPath().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;  // the writer's open reports it
    }
    const int64_t onDisk = static_cast<int64_t>(info.st_size);
    for (const auto& segment : header->GetSegments()) {
        if (segment->GetCurrent() > onDisk) {
            // The file was cut short since: what the header records past its
            // end is gone and is fetched again.
            Log().error("Segment file " + header->GetPath() + " holds " + std::to_string(onDisk) +
                        " bytes, its header records up to " +
                        std::to_string(segment->GetCurrent()) + "; fetching the rest again");
            segment->RewindTo(onDisk);
        }
    }
}

std::string CFileManager::RemoteValidator() const {
    return probe_ ? probe_->GetValidator() : std::string();
}

// Segments must tile 0..size in order: each starts where the one before ends, end >= start, and
// current is -1 or within [start, end]. Size 100: (0,50),(50,100) fits; (0,50),(60,100) does not.
// An empty list never fits.
bool CFileManager::Describes(const HeaderPtr& header, int64_t size) {
    const auto segments = header->GetSegments();
    if (size < 0) {
        // The server no longer names a size: only a layout of unknown size
        // fits. An old known size would bound a file that may have changed.
        return segments.size() == 1 && segments.front()->GetEnd() < 0;
    }
    int64_t expected = 0;
    for (const auto& segment : segments) {
        const int64_t start = segment->GetStart();
        const int64_t end = segment->GetEnd();
        const int64_t current = segment->GetCurrent();
        const bool currentFits = current == -1 || (current >= start && current <= end);
        if (start != expected || end < start || !currentFits) {
            return false;
        }
        expected = end;
    }
    return !segments.empty() && expected == size;
}

void CFileManager::DeleteSegmentFiles(const HeaderPtr& header) {
    header->Close();
    header->Exists();  // builds the header path
    try {
        // The segment file goes first, then its header; the first failed removal ends the
        // deletions.
        for (const auto& path : {header->GetPath(), header->GetHeaderPath()}) {
            if (Exists(path)) {
                Poco::File(path).remove();
            }
        }
    } catch (const Poco::Exception&) {
        // Deletion ends quietly; a later split replaces what is left.
    }
}

bool CFileManager::PreAllocate(const HeaderPtr& header) {
    const std::string path = header->GetPath();
    // ReplaceOwnFile returns a negative errno on failure, hence strerror(-fd).
    const int fd = common::ReplaceOwnFile(path, O_WRONLY, 0666);
    if (fd < 0) {
        Log().error("Failed to create segment file " + path + ": " + std::strerror(-fd));
        return false;
    }
    const int64_t size = header->GetFileSize();
    // Blocks are reserved now, so a download that cannot fit fails here and
    // not with a full disk in the middle of the transfer.
    const int error = size > 0 ? ::posix_fallocate(fd, 0, size) : 0;
    ::close(fd);
    // posix_fallocate returns its error number instead of setting errno, hence strerror(error); a
    // size of 0 or -1 reserves nothing.
    if (error != 0) {
        Log().error("Failed to allocate segment file " + path + " (" + std::to_string(size) +
                    " bytes): " + std::strerror(error));
        return false;
    }
    return true;
}

// Existing parts are kept only when ranges are supported and their recorded total equals the
// remote size; otherwise their files are removed and new parts are written.
PartsResult CFileManager::SplitIntoParts(std::string& outputPath, std::string& url, int64_t taskId,
                                         std::string destDir, RequestHeaders& headers,
                                         Poco::SharedPtr<CConfig> config) {
    Begin(taskId, config);
    Target target;
    int32_t code = ResolveRemote(target, url, headers);
    if (code < 0) {
        return {code, {}};
    }
    code = ResolveOutput(target, destDir, outputPath);
    if (code < 0) {
        return {code, {}};
    }
    PartList parts = FindParts(outputPath);
    // DeleteParts also empties the list, so the block below is skipped and new parts are made.
    if (!parts.empty() && !target.rangeSupported) {
        DeleteParts(parts);
    }
    if (!parts.empty()) {
        if (parts.front()->GetTotalSize() == target.size) {
            for (auto& part : parts) {
                part->SetResumable(true);
            }
            partCount_ = static_cast<int32_t>(parts.size());
            return {0, parts};
        }
        DeleteParts(parts);
    }
    const int64_t count = config_->GetConnectionCount();
    if (count < 1) {
        Log().error("Failed to split file");
        return {common::kSplitFailed, {}};
    }
    // One part takes the whole file when it is smaller than the connection count or ranges are
    // unsupported; size 10 with 4 connections gives lengths 2, 2, 2, 4.
    const bool single = target.size < count || !target.rangeSupported;
    const int64_t partCount = single ? 1 : count;
    const int64_t length = single ? target.size : target.size / count;
    const int64_t remainder = single ? 0 : target.size % count;
    for (int64_t i = 0; i < partCount; ++i) {
        PartPtr part(new CFilePart(PartName(outputPath, i, taskId), -1, false));
        part->SetResumable(target.rangeSupported);
        part->SetTotalSize(target.size);
        part->SetTaskId(taskId);
        part->SetOffset(i * length);
        part->SetLength(i == partCount - 1 ? length + remainder : length);
        part->WriteHeader();
        parts.push_back(part);
    }
    partCount_ = static_cast<int32_t>(parts.size());
    return {0, parts};
}

void CFileManager::DeleteParts(PartList& parts) {
    for (const auto& part : parts) {
        if (Exists(part->GetPath())) {
            Poco::File(part->GetPath()).remove();
        }
    }
    parts.clear();
}

// ---------------------------------------------------------------------------
// Completion

int32_t CFileManager::CombineFile(std::string& outputPath, const std::vector<SegmentPtr>& segments,
                                  int32_t renameIfExists) {
    if (segments.empty()) {
        return common::kPartMissing;
    }
    const SegmentPtr& first = segments.front();
    // The first segment decides for all: when it has a part, each segment's part is merged.
    if (first->GetHasPart()) {
        PartList parts;
        for (const auto& segment : segments) {
            parts.push_back(segment->GetPart());
        }
        return MergeParts(outputPath, parts, renameIfExists);
    }
    // Up to three attempts: when a file takes the chosen name before the rename, the loop starts
    // over with a new free name; after three, kWriteFailed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string name = outputPath;
        bool deleted = false;
        // renameIfExists 0 replaces an existing output; when the removal fails, or renaming is
        // asked, FreeOutputName picks the name and it is written back to outputPath.
        if (renameIfExists == 0 && Exists(name)) {
            try {
                Poco::File(name).remove();
                deleted = true;
            } catch (const Poco::Exception&) {
                deleted = false;  // kept: the output takes a free name instead
            }
        }
        if (renameIfExists != 0 || !deleted) {
            name = FreeOutputName(outputPath);
            outputPath = name;
        }
        const std::string source = first->GetTargetPath();
        const int32_t checked = CheckSegmentFile(source, first);
        if (checked != 0) {
            return checked;
        }
        try {
            // Never over a file that appeared since the name was chosen.
            Poco::File(source).renameTo(name, Poco::File::OPT_FAIL_ON_OVERWRITE);
        } catch (const Poco::FileExistsException&) {
            continue;
        }
        // The header goes only after the rename; a failed removal is logged and the download still
        // succeeds.
        const std::string headerPath = first->GetHeaderPath();
        try {
            if (Exists(headerPath)) {
                Poco::File(headerPath).remove();
            }
        } catch (const Poco::Exception& e) {
            Log().error(std::string(e.className()) + " " + e.displayText());
        }
        return 0;
    }
    return common::kWriteFailed;
}

// A file shorter than the size its owner header records fails; a longer one, an unknown size or no
// owner passes. Header 1000 bytes, file 800: kPartIncomplete.
int32_t CFileManager::CheckSegmentFile(const std::string& path, const SegmentPtr& segment) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Log().error("Segment file missing: " + path);
        return common::kPartMissing;
    }
    const auto owner = segment->GetOwner();
    const int64_t size = owner ? owner->GetFileSize() : -1;
    if (size >= 0 && static_cast<int64_t>(info.st_size) < size) {
        Log().error("Segment file " + path + " holds " + std::to_string(info.st_size) +
                    " bytes of " + std::to_string(size));
        return common::kPartIncomplete;
    }
    return 0;
}

int32_t CFileManager::MergeParts(std::string& outputPath, const PartList& parts,
                                 int32_t renameIfExists) {
    // Wait blocks until the merge manager reports a code for this request.
    Poco::SharedPtr<CMergeRequest> request(
        new CMergeRequest(taskId_, parts, outputPath, renameIfExists, partCount_));
    CMergeFileManager::Instance()->Enqueue(request);
    const int32_t code = request->Wait();
    switch (code) {
        // On stop or pause whatever exists at the final path is removed.
        case common::kFileStop:
        case common::kQuit:
            if (Exists(request->GetFinalPath())) {
                Poco::File(request->GetFinalPath()).remove();
            }
            return code;
        case common::kPartMissing:
            Log().error("Some file part is missing");
            return code;
        case common::kWriteFailed:
            Log().error("Failed to write file");
            return code;
        case common::kReadFailed:
            Log().error("Failed to read file");
            return code;
        case common::kFileLocked:
            Log().error("File Locked");
            return code;
        case common::kFileNotFound:
            Log().error("File not Found");
            return code;
        default:
            break;
    }
    if (code < 0) {
        Log().error("Failed to merge file");
        return code;
    }
    // The merge may have chosen another name, so outputPath takes its final path.
    outputPath = request->GetFinalPath();
    try {
        for (const auto& part : parts) {
            if (Exists(part->GetPath())) {
                Poco::File(part->GetPath()).remove();
            }
        }
    } catch (const Poco::Exception&) {
        // A failed removal of any part after a finished merge reports kFileLocked, though the
        // output exists.
        Log().error("File Locked");
        return common::kFileLocked;
    }
    return code;
}

}  // namespace downloader
