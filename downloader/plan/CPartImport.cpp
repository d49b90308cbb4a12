/*
 * Imports the part files an earlier run left into one segment file and its ledger. Import measures
 * the data bytes each part file holds (MeasureParts), turns parts and sizes into contiguous
 * records with Place, clears whatever has the segment names, then copies every placement's bytes
 * into a full-size segment file, syncs it, and only then stages and publishes the ledger through
 * the header. On any failure the header is closed and all segment names are removed, so only the
 * untouched part files remain and kPartImportFailed carries failure_. Place and Pieces only
 * compute; disk access runs through OpenOwnFile, CreateOwnFile and the injected IFileSystem.
 */
#include "downloader/plan/CPartImport.h"

#include <Poco/Logger.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"
#include "downloader/files/FileNames.h"

namespace downloader {

namespace {

// The copy buffer's size: each CopyPart allocates one buffer of this many bytes and reads and
// writes at most this much per step.
constexpr std::size_t kCopyChunk = 1024 * 1024;

Poco::Logger& Log() {
    return Poco::Logger::root();
}

// One part's range within the file, and where the bytes its file holds end.
struct Piece {
    int64_t offset;
    int64_t end;
    int64_t heldEnd;
    PartPtr part;
};

// The parts' ranges cut to the file, in offset order, starting at 0 (a
// range before the first part holds nothing).
std::vector<Piece> Pieces(const PartList& parts, const std::vector<int64_t>& held, int64_t size) {
    std::vector<Piece> pieces;
    std::size_t i = 0;
    for (const PartPtr& part : parts) {
        // Offsets and lengths are cut to [0, size], so a part reaching past the file end yields a
        // shorter or empty piece rather than a range outside it.
        const int64_t offset = std::clamp<int64_t>(part->GetOffset(), 0, size);
        const int64_t length = std::clamp<int64_t>(part->GetLength(), 0, size - offset);
        // held is indexed in the parts' own order, so this runs before sorting; MeasureParts
        // pushes exactly one entry per part, which keeps the two in step.
        const int64_t bytes = std::clamp<int64_t>(held[i++], 0, length);
        pieces.push_back({offset, offset + length, offset + bytes, part});
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    // A piece with no part is put in front when nothing starts at 0, so the records always begin
    // at 0; with no parts it spans the whole file.
    if (pieces.empty() || pieces.front().offset > 0) {
        const int64_t end = pieces.empty() ? size : pieces.front().offset;
        pieces.insert(pieces.begin(), Piece{0, end, 0, PartPtr()});
    }
    return pieces;
}

}  // namespace

std::vector<CPartImport::Placement> CPartImport::Place(const PartList& parts,
                                                       const std::vector<int64_t>& held,
                                                       int64_t size) {
    const std::vector<Piece> pieces = Pieces(parts, held, size);
    std::vector<int64_t> starts(pieces.size(), 0);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const Piece& low = pieces[i - 1];
        const Piece& high = pieces[i];
        // A gap goes to the lower record (its written bytes still end below
        // it); in an overlap the lower part keeps what it holds.
        const int64_t boundary = low.end <= high.offset ? high.offset
                                                        : std::clamp(low.heldEnd, high.offset,
                                                                     std::min(low.end, high.end));
        // Keeping starts non-decreasing means a piece whose boundary falls below an earlier start
        // gets an empty range and is dropped below.
        starts[i] = std::max(boundary, starts[i - 1]);
    }
    std::vector<Placement> placements;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const int64_t start = starts[i];
        const int64_t end = i + 1 < pieces.size() ? starts[i + 1] : size;
        const int64_t current = std::clamp(pieces[i].heldEnd, start, end);
        // Empty ranges are skipped, except that one record is kept when none came before it: a
        // file of size 0 still gets the record {0,0,0}.
        if (start < end || (placements.empty() && i + 1 == pieces.size())) {
            placements.push_back(
                {{start, end, current}, current > start ? pieces[i].part : PartPtr()});
        }
    }
    return placements;
}

SplitResult CPartImport::Import(const PartList& parts, const std::string& segmentPath,
                                int64_t taskId, const SourceFacts& remote) {
    failure_.clear();
    HeaderPtr header = CFileSegmentHeader::New(segmentPath, taskId);
    std::vector<int64_t> held;
    if (MeasureParts(parts, held)) {
        const std::vector<Placement> placements = Place(parts, held, remote.size);
        std::vector<SegmentRecord> records;
        for (const Placement& placement : placements) {
            records.push_back(placement.record);
        }
        // Whatever has these names (an older ledger that did not describe
        // the file, a staged one of an import cut short) is replaced.
        RemoveSegmentFiles(segmentPath);
        if (WriteSegmentFile(segmentPath, remote.size, placements) &&
            PublishLedger(header, records, remote)) {
            return {common::kResumed, header};
        }
    }
    // Closing before the removal keeps the open header from holding the files being unlinked.
    header->Close();
    RemoveSegmentFiles(segmentPath);
    // The part files themselves are never touched here.
    failure_ =
        "the part files of an earlier download could not be imported (they are kept): " + failure_;
    Log().error(failure_);
    return {common::kPartImportFailed, header};
}

bool CPartImport::PublishLedger(const HeaderPtr& header, const std::vector<SegmentRecord>& records,
                                const SourceFacts& remote) {
    int32_t code =
        header->CreateStaged(records, remote.rangeSupported, header->GetTaskId(), remote.size);
    if (code == 0) {
        header->SetValidator(remote.validator);
        code = header->Publish();
    }
    if (code == 0) {
        return true;
    }
    failure_ = header->GetCreateFailure().empty()
                   ? "cannot make the segment header for " + header->GetPath() + " (error " +
                         std::to_string(code) + ")"
                   : header->GetCreateFailure();
    return false;
}

bool CPartImport::MeasureParts(const PartList& parts, std::vector<int64_t>& held) {
    for (const PartPtr& part : parts) {
        const int fd = common::OpenOwnFile(part->GetPath(), O_RDONLY);
        // A missing part file counts as 0 bytes held instead of failing the import.
        if (fd == -ENOENT) {
            held.push_back(0);  // a part nobody wrote yet
            continue;
        }
        if (fd < 0) {
            failure_ = "cannot read the part file " + part->GetPath() + ": " +
                       common::OwnFileRefusal(part->GetPath(), -fd);
            return false;
        }
        struct stat info {};
        const bool measured = ::fstat(fd, &info) == 0;
        // errno is taken before close, which could change it.
        const int error = errno;
        ::close(fd);
        if (!measured) {
            return Fail("read the part file", part->GetPath(), error);
        }
        // Data bytes are the file's size less the part's header length, never below 0.
        held.push_back(std::max<int64_t>(0, info.st_size - part->GetHeaderLength()));
    }
    return true;
}

bool CPartImport::WriteSegmentFile(const std::string& path, int64_t size,
                                   const std::vector<Placement>& placements) {
    // This descriptor only creates and reserves the file; the copying reopens it through
    // fileSystem_ so the writes go through the injected system.
    const int created = common::CreateOwnFile(path, O_RDWR, 0666);
    if (created < 0) {
        return Fail("create the segment file", path, -created);
    }
    // posix_fallocate returns the error number instead of setting errno, so that value is what is
    // reported.
    const int reserved = size > 0 ? ::posix_fallocate(created, 0, size) : 0;
    ::close(created);
    if (reserved != 0) {
        return Fail("reserve " + std::to_string(size) + " bytes for the segment file", path,
                    reserved);
    }
    const int fd = fileSystem_->Open(path);
    if (fd < 0) {
        return Fail("open the segment file", path, -fd);
    }
    bool written = true;
    for (const Placement& placement : placements) {
        if (placement.part && !CopyPart(fd, path, placement)) {
            written = false;
            break;
        }
    }
    // The bytes are on disk before the ledger that claims them.
    if (written && ::fsync(fd) != 0) {
        written = Fail("write the segment file", path, errno);
    }
    fileSystem_->Close(fd);
    return written;
}

bool CPartImport::CopyPart(int segment, const std::string& segmentPath,
                           const Placement& placement) {
    const PartPtr& part = placement.part;
    const int in = common::OpenOwnFile(part->GetPath(), O_RDONLY);
    if (in < 0) {
        failure_ = "cannot read the part file " + part->GetPath() + ": " +
                   common::OwnFileRefusal(part->GetPath(), -in);
        return false;
    }
    // Position in the part file of record.start: the part's header length plus how far the record
    // starts past the part's offset, e.g. a record starting 20 bytes past the offset reads from
    // header length + 20.
    const int64_t first = part->GetHeaderLength() + placement.record.start - part->GetOffset();
    std::vector<char> buffer(kCopyChunk);
    bool copied = true;
    for (int64_t at = placement.record.start; copied && at < placement.record.current;) {
        const auto want = static_cast<std::size_t>(
            std::min<int64_t>(static_cast<int64_t>(buffer.size()), placement.record.current - at));
        const ssize_t got = ::pread(in, buffer.data(), want, first + (at - placement.record.start));
        // An interrupted read is retried at the same position.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 is end of file and is reported as EIO, since errno says nothing then.
        if (got <= 0) {
            // Cut short since it was measured: the record would claim bytes
            // that are not there.
            copied = Fail("read the part file", part->GetPath(), got == 0 ? EIO : errno);
            break;
        }
        for (int64_t done = 0; copied && done < got;) {
            const int64_t put =
                fileSystem_->WriteAt(segment, buffer.data() + done, got - done, at + done);
            if (put == -EINTR) {
                continue;
            }
            // A write of 0 is reported as EIO; Fail returns false, which ends both loops.
            copied = put > 0 || Fail("write the segment file", segmentPath, put == 0 ? EIO : -put);
            // A failed write adds nothing, so done never goes backwards.
            done += std::max<int64_t>(put, 0);
        }
        at += got;
    }
    ::close(in);
    return copied;
}

void CPartImport::RemoveSegmentFiles(const std::string& segmentPath) {
    // The staged header name is removed too, so a half-written ledger of an import that was cut
    // short does not linger.
    for (const std::string& path :
         {segmentPath, SegmentHeaderName(segmentPath), StagedHeaderName(segmentPath)}) {
        ::unlink(path.c_str());
    }
}

// An error of 0 leaves out the system's message and keeps only what failed and where.
bool CPartImport::Fail(const std::string& what, const std::string& path, int error) {
    failure_ = "cannot " + what + " " + path +
               (error != 0 ? ": " + std::string(std::strerror(error)) : "");
    return false;
}

}  // namespace downloader
