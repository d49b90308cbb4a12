#include "downloader/files/CFileSegmentHeader.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/UnicodeConverter.h>
#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <numeric>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"
#include "downloader/files/FileNames.h"

namespace downloader {

static_assert(boost::endian::order::native == boost::endian::order::little,
              "the segment header records are mapped as native little-endian cells");

namespace {

constexpr std::size_t kMarkerOffset = 0;
constexpr std::size_t kTaskIdOffset = 4;
constexpr std::size_t kPathOffset = 12;
constexpr std::size_t kCountOffset = 2060;

template <typename T>
T ReadField(const char* data, std::size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

template <typename T>
void WriteField(char* data, std::size_t offset, T value) {
    std::memcpy(data + offset, &value, sizeof value);
}

}  // namespace

int32_t CheckSegmentHeaderBytes(const char* data, std::size_t size, int32_t* count) {
    if (data == nullptr || size < static_cast<std::size_t>(CFileSegmentHeader::kFixedLength)) {
        return common::kHeaderDamaged;
    }
    // The one format there is: another marker is not a ledger to follow.
    if (ReadField<int32_t>(data, kMarkerOffset) != 1) {
        return common::kHeaderDamaged;
    }
    const auto stored = ReadField<int32_t>(data, kCountOffset);
    if (stored <= 0 ||
        (size - CFileSegmentHeader::kFixedLength) / CFileSegmentHeader::kRecordLength <
            static_cast<std::size_t>(stored)) {
        return common::kHeaderDamaged;
    }
    bool terminated = false;
    for (int32_t unit = 0; unit < CFileSegmentHeader::kPathUnits && !terminated; ++unit) {
        terminated = ReadField<uint16_t>(data, kPathOffset + 2 * unit) == 0;
    }
    if (!terminated) {
        return common::kHeaderDamaged;
    }
    if (count != nullptr) {
        *count = stored;
    }
    return 0;
}

namespace {

// Creates the file anew and gives it `length` zero bytes on disk: the open
// descriptor, or -1.
// A descriptor, or -errno.
int AllocateFile(const std::string& path, int64_t length) {
    const int fd = common::ReplaceOwnFile(path, O_RDWR, 0644);
    if (fd < 0) {
        return fd;
    }
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
    if (error != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return -error;
    }
    return fd;
}

}  // namespace

boost::shared_ptr<CFileSegmentHeader> CFileSegmentHeader::New(const std::string& segmentFilePath,
                                                              int64_t taskId) {
    boost::shared_ptr<CFileSegmentHeader> header(new CFileSegmentHeader(segmentFilePath, taskId));
    header->SetSelf(header);
    return header;
}

CFileSegmentHeader::CFileSegmentHeader(const std::string& segmentFilePath, int64_t taskId)
    : taskId_(taskId) {
    Poco::UnicodeConverter::convert(segmentFilePath, path_);
}

CFileSegmentHeader::~CFileSegmentHeader() {
    Close();
}

void CFileSegmentHeader::SetSelf(const boost::shared_ptr<CFileSegmentHeader>& self) {
    self_ = self;
}

void CFileSegmentHeader::BuildHeaderPath() {
    headerPath_ = SegmentHeaderName(GetPath());
}

void CFileSegmentHeader::StoreArguments(bool resumeSupported, int64_t taskId, int32_t count,
                                        int64_t fileSize) {
    resumeSupported_ = resumeSupported;
    taskId_ = taskId;
    segmentCount_ = count;
    fileSize_ = fileSize;
    BuildHeaderPath();
}

void CFileSegmentHeader::BuildSegments() {
    common::CLock guard(recordsMutex_);
    capacity_ = static_cast<int32_t>((static_cast<int64_t>(mapping_.Size()) - kFixedLength) /
                                     kRecordLength);
    char* records = mapping_.Data() + kFixedLength;
    for (int32_t i = 0; i < segmentCount_; ++i) {
        segments_.push_back(
            boost::make_shared<CFileSegmentInfo>(self_, i, records + i * kRecordLength));
    }
}

int32_t CFileSegmentHeader::FailCreate(const std::string& what, const std::string& path,
                                       int error) {
    createFailure_ =
        "cannot " + what + " the segment header file " + path + ": " + std::strerror(error);
    Poco::Logger::root().error(createFailure_);
    return common::kHeaderCreateFailed;
}

int32_t CFileSegmentHeader::Create(bool resumeSupported, int64_t taskId, int32_t count,
                                   int64_t fileSize) {
    std::vector<SegmentRecord> records;
    const int64_t length = count > 0 ? fileSize / count : 0;
    const int64_t remainder = count > 0 ? fileSize % count : 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t start = i * length;
        records.push_back({start, start + length + (i == count - 1 ? remainder : 0), -1});
    }
    StoreArguments(resumeSupported, taskId, count, fileSize);
    return MapNew(headerPath_, records);
}

int32_t CFileSegmentHeader::MapNew(const std::string& path,
                                   const std::vector<SegmentRecord>& records) {
    createFailure_.clear();
    if (format_ != 1) {
        return common::kHeaderFormat;
    }
    // The path field holds kPathUnits - 1 units and a terminator.
    if (path_.size() >= static_cast<std::size_t>(kPathUnits)) {
        return common::kPathTooLong;
    }
    const auto count = static_cast<int32_t>(records.size());
    if (count < 1) {
        return common::kHeaderCreateFailed;
    }
    Close();
    {
        common::CLock guard(recordsMutex_);
        segments_.clear();
    }
    const int64_t mapped = kFixedLength + kRecordLength * std::max(count, kReservedRecords);
    // The file gets its blocks before it is mapped: a mapping over a file the
    // disk could not hold faults (SIGBUS) on first touch instead of failing.
    const int fd = AllocateFile(path, mapped + 1);
    if (fd < 0) {
        return FailCreate("create", path, -fd);
    }
    const bool mappedOk = mapping_.Map(fd, static_cast<std::size_t>(mapped));
    const int mapError = errno;
    ::close(fd);
    if (!mappedOk) {
        return FailCreate("map", path, mapError);
    }
    char* data = mapping_.Data();
    std::memset(data, 0, static_cast<std::size_t>(mapped));
    WriteField<int32_t>(data, kMarkerOffset, format_);
    WriteField<int64_t>(data, kTaskIdOffset, taskId_);
    std::memcpy(data + kPathOffset, path_.data(), path_.size() * 2);
    WriteField<int32_t>(data, kCountOffset, count);
    for (int32_t i = 0; i < count; ++i) {
        char* record = data + kFixedLength + i * kRecordLength;
        WriteField<int64_t>(record, 0, records[i].start);
        WriteField<int64_t>(record, 8, records[i].end);
        WriteField<int64_t>(record, 16, records[i].current);
    }
    BuildSegments();
    return 0;
}

int32_t CFileSegmentHeader::Open(bool resumeSupported, int64_t taskId, int32_t count,
                                 int64_t fileSize) {
    StoreArguments(resumeSupported, taskId, count, fileSize);
    if (format_ != 1) {
        return common::kHeaderFormat;
    }
    Close();
    {
        common::CLock guard(recordsMutex_);
        segments_.clear();
    }
    {
        const int fd = common::OpenOwnFile(headerPath_, O_RDWR);
        if (fd < 0) {
            return common::kFileLocked;
        }
        struct stat info {};
        // Too short to map or to hold the fixed part: damaged, not locked.
        if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kFixedLength)) {
            ::close(fd);
            return common::kHeaderDamaged;
        }
        const bool mappedOk = MapGrown(fd, static_cast<int64_t>(info.st_size));
        ::close(fd);
        if (!mappedOk) {
            return common::kFileLocked;
        }
    }
    const char* data = mapping_.Data();
    int32_t stored = 0;
    if (CheckSegmentHeaderBytes(data, mapping_.Size(), &stored) != 0) {
        mapping_.Close();
        return common::kHeaderDamaged;
    }
    std::size_t units = 0;
    while (ReadField<uint16_t>(data, kPathOffset + 2 * units) != 0) {
        ++units;
    }
    Poco::UTF16String storedPath(units, 0);
    std::memcpy(&storedPath[0], data + kPathOffset, units * 2);
    // The records say where the writer puts the data. A header that names
    // another file than the one beside it is not ours to follow.
    if (storedPath != path_) {
        mapping_.Close();
        Poco::Logger::root().error("Segment header names another file: " + headerPath_);
        return common::kHeaderDamaged;
    }
    // Only a ledger that is taken: a refused one leaves nothing behind.
    format_ = ReadField<int32_t>(data, kMarkerOffset);
    taskId_ = ReadField<int64_t>(data, kTaskIdOffset);
    validator_ = ReadValidator(data, units + 1);
    segmentCount_ = stored;
    BuildHeaderPath();
    BuildSegments();
    ReconcileRecords();
    return 0;
}

bool CFileSegmentHeader::MapGrown(int fd, int64_t size) {
    // The first check (count, path) runs on what the file holds; a damaged
    // file is not grown.
    if (!mapping_.Map(fd, static_cast<std::size_t>(size))) {
        return false;
    }
    if (CheckSegmentHeaderBytes(mapping_.Data(), mapping_.Size(), nullptr) != 0) {
        return true;  // Open reports it
    }
    const int64_t slots = (size - kFixedLength) / kRecordLength;
    if (slots >= kReservedRecords) {
        return true;
    }
    // A header from before ranges could be split: room for new records. The
    // bytes added are zeros behind the records the count covers.
    const int64_t grown = kFixedLength + kRecordLength * kReservedRecords + 1;
    if (::posix_fallocate(fd, 0, static_cast<off_t>(grown)) != 0) {
        return true;  // resumes without room to split
    }
    mapping_.Close();
    return mapping_.Map(fd, static_cast<std::size_t>(grown));
}

// A split that was cut short by a crash leaves the new record (its start at
// or above the old record's current) while the old record still ends at the
// old end. Records are taken in order of start; where one reaches into the
// next, the lower one ends where the next starts when it wrote nothing there.
// When it did write past that start (the split point is always above the
// written position, so only a damaged file gets here) the next record starts
// at the written position instead: those bytes stay counted once, by the
// record that wrote them.
void CFileSegmentHeader::ReconcileRecords() {
    std::vector<SegmentPtr> records = GetSegments();
    std::stable_sort(records.begin(), records.end(), [](const SegmentPtr& a, const SegmentPtr& b) {
        return a->GetStart() < b->GetStart();
    });
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        CFileSegmentInfo& low = *records[i];
        CFileSegmentInfo& high = *records[i + 1];
        if (low.GetEnd() < 0 || low.GetEnd() <= high.GetStart()) {
            continue;
        }
        const int64_t written = low.GetCurrent() == -1 ? low.GetStart() : low.GetCurrent();
        if (written > high.GetStart()) {
            const int64_t moved = std::min(written, high.GetEnd());
            const int64_t current = high.GetCurrent();
            high.SetStart(moved);
            high.SetCurrent(current == -1 ? -1 : std::max(current, moved));
        }
        low.ShrinkEnd(high.GetStart());
    }
}

SegmentPtr CFileSegmentHeader::AddRecord(int64_t start, int64_t end) {
    common::CLock guard(recordsMutex_);
    if (!mapping_.IsOpen() || segmentCount_ >= capacity_ || start < 0 || end < start) {
        return SegmentPtr();
    }
    char* data = mapping_.Data();
    char* record = data + kFixedLength + segmentCount_ * kRecordLength;
    WriteField<int64_t>(record, 0, start);
    WriteField<int64_t>(record, 8, end);
    WriteField<int64_t>(record, 16, -1);
    // The count goes last (a release store: the record's fields are stored
    // before it): until it is stored, the slot is spare.
    auto segment = boost::make_shared<CFileSegmentInfo>(self_, segmentCount_, record);
    ++segmentCount_;
    __atomic_store_n(reinterpret_cast<int32_t*>(data + kCountOffset), segmentCount_,
                     __ATOMIC_RELEASE);
    segments_.push_back(segment);
    return segment;
}

int32_t CFileSegmentHeader::GetCapacity() const {
    common::CLock guard(recordsMutex_);
    return capacity_;
}

// Units from `first` on, inside the path field: 'V', ':', printable ASCII
// units, a zero unit. Anything else means no validator.
std::string CFileSegmentHeader::ReadValidator(const char* data, std::size_t first) {
    const std::size_t end = static_cast<std::size_t>(kPathUnits);
    if (first + 2 >= end || ReadField<uint16_t>(data, kPathOffset + 2 * first) != 'V' ||
        ReadField<uint16_t>(data, kPathOffset + 2 * (first + 1)) != ':') {
        return std::string();
    }
    std::string value;
    for (std::size_t unit = first + 2; unit < end; ++unit) {
        const uint16_t c = ReadField<uint16_t>(data, kPathOffset + 2 * unit);
        if (c == 0) {
            return value;
        }
        if (c < 0x20 || c > 0x7e) {
            break;
        }
        value += static_cast<char>(c);
    }
    return std::string();
}

void CFileSegmentHeader::SetValidator(const std::string& value) {
    const std::size_t first = path_.size() + 1;
    const bool fits = first + 2 + value.size() + 1 <= static_cast<std::size_t>(kPathUnits);
    validator_ = fits ? value : std::string();
    if (!mapping_.IsOpen()) {
        return;
    }
    char* data = mapping_.Data();
    for (std::size_t unit = first; unit < static_cast<std::size_t>(kPathUnits); ++unit) {
        WriteField<uint16_t>(data, kPathOffset + 2 * unit, 0);
    }
    if (validator_.empty()) {
        return;
    }
    const std::string text = "V:" + validator_;
    for (std::size_t i = 0; i < text.size(); ++i) {
        WriteField<uint16_t>(data, kPathOffset + 2 * (first + i),
                             static_cast<uint16_t>(static_cast<unsigned char>(text[i])));
    }
}

int32_t CFileSegmentHeader::Close() {
    if (mapping_.IsOpen()) {
        mapping_.Close();
    }
    return 0;
}

bool CFileSegmentHeader::IsOpen() const {
    return mapping_.IsOpen();
}

bool CFileSegmentHeader::Exists() {
    BuildHeaderPath();
    return Poco::File(headerPath_).exists();
}

common::CResult CFileSegmentHeader::CheckComplete() const {
    common::CResult result;
    for (const auto& segment : GetSegments()) {
        const int64_t current = segment->GetCurrent();
        const bool empty = segment->GetStart() == segment->GetEnd();
        if (!empty && (current == -1 || current != segment->GetEnd())) {
            result.AddError(common::kNotComplete, "Download not complete");
            return result;
        }
    }
    result.AddError(common::kSuccess, "File Completed");
    return result;
}

std::string CFileSegmentHeader::GetPath() const {
    std::string path;
    Poco::UnicodeConverter::convert(path_, path);
    return path;
}

void CFileSegmentHeader::SetHeaderPath(const std::string& value) {
    headerPath_ = value;
}

std::string CFileSegmentHeader::GetHeaderPath() const {
    return headerPath_;
}

std::vector<SegmentPtr> CFileSegmentHeader::GetSegments() const {
    common::CLock guard(recordsMutex_);
    return segments_;
}

void CFileSegmentHeader::SetSegmentCount(const int32_t& value) {
    common::CLock guard(recordsMutex_);
    segmentCount_ = value;
}

int32_t CFileSegmentHeader::GetSegmentCount() const {
    common::CLock guard(recordsMutex_);
    return segmentCount_;
}

void CFileSegmentHeader::SetTaskId(const int64_t& value) {
    taskId_ = value;
}

int64_t CFileSegmentHeader::GetTaskId() const {
    return taskId_;
}

void CFileSegmentHeader::SetFormat(const int32_t& value) {
    format_ = value;
}

int32_t CFileSegmentHeader::GetFormat() const {
    return format_;
}

void CFileSegmentHeader::SetFileSize(const int64_t& value) {
    fileSize_ = value;
}

int64_t CFileSegmentHeader::GetFileSize() const {
    return fileSize_;
}

void CFileSegmentHeader::SetResumeSupported(const bool& value) {
    resumeSupported_ = value;
}

bool CFileSegmentHeader::IsResumeSupported() const {
    return resumeSupported_;
}

}  // namespace downloader
