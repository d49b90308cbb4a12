/*
 * Keeps one download segment's progress as three 64-bit positions (start, end, current) that live
 * inside a caller-supplied record, read and written with acquire/release atomics. Advance,
 * RewindTo and ShrinkEnd move those positions with compare-and-swap loops or stores, and treat a
 * current of -1 as start. Queries about the file as a whole go through a weak reference to the
 * owning CFileSegmentHeader and fall back to empty, zero or false once that owner is gone. The
 * record must stay valid for as long as this object uses it.
 */
#include "downloader/files/CFileSegmentInfo.h"

#include <algorithm>

#include "downloader/files/CFileSegmentHeader.h"

namespace downloader {

// The three cells sit at byte offsets 0, 8 and 16 of the record, so the record must hold at least
// 24 bytes and outlive this object; the owner is held weakly and does not keep the header alive.
CFileSegmentInfo::CFileSegmentInfo(boost::weak_ptr<CFileSegmentHeader> owner, int32_t index,
                                   char* record)
    : record_(record),
      start_(reinterpret_cast<int64_t*>(record)),
      end_(reinterpret_cast<int64_t*>(record + 8)),
      current_(reinterpret_cast<int64_t*>(record + 16)),
      index_(index),
      owner_(std::move(owner)) {}

CFileSegmentInfo::~CFileSegmentInfo() = default;

int64_t CFileSegmentInfo::Load(const int64_t* cell) {
    // Acquire here pairs with the release in Store and in the compare-and-swaps, so a thread that
    // reads a position also sees what was written before it was published.
    return __atomic_load_n(cell, __ATOMIC_ACQUIRE);
}

void CFileSegmentInfo::Store(int64_t* cell, int64_t value) {
    __atomic_store_n(cell, value, __ATOMIC_RELEASE);
}

bool CFileSegmentInfo::Advance(int64_t offset, int64_t n) {
    const int64_t start = Load(start_);
    const int64_t end = Load(end_);
    int64_t current = Load(current_);
    // Lazily turns a not-started -1 into start; if another thread won the swap, current already
    // holds the value that thread stored and is used as it is.
    if (current == -1 && __atomic_compare_exchange_n(current_, &current, start, false,
                                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        current = start;
    }
    if (n < 0) {
        return false;
    }
    // An end of -1 is a segment of unknown size: it grows with every write.
    const int64_t reach = end >= 0 ? std::min(offset + n, end) : offset + n;
    // Example: start 0, end 100, current 40; a write at offset 30 of 50 bytes gives reach 80 and
    // moves current to 80, while a write at offset 50 leaves a gap and moves nothing. A failed
    // swap reloads current, and the loop ends once another thread has moved current outside the
    // write.
    while (offset <= current && reach > current) {
        if (__atomic_compare_exchange_n(current_, &current, reach, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return true;
        }
    }
    return false;
}

void CFileSegmentInfo::RewindTo(int64_t position) {
    // Clamped at start so a rewind never goes below the segment; a not-started -1 stays as it is,
    // since the loop only runs while current is not -1.
    const int64_t target = std::max(position, Load(start_));
    int64_t current = Load(current_);
    while (current != -1 && target < current) {
        if (__atomic_compare_exchange_n(current_, &current, target, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return;
        }
    }
}

int64_t CFileSegmentInfo::ShrinkEnd(int64_t end) {
    const int64_t start = Load(start_);
    const int64_t current = Load(current_);
    // Bytes already written (start up to current) are never handed to another record.
    const int64_t floor = current == -1 ? start : std::max(start, current);
    const int64_t old = Load(end_);
    // Example: end 100, requested end 50, current 70 gives end 70, which is returned; a request of
    // 120 leaves 100 and returns it.
    if (old < 0 || end >= old) {
        return old;  // unknown size, or not a shrink
    }
    const int64_t target = std::max(end, floor);
    Store(end_, target);
    return target;
}

void CFileSegmentInfo::SetStart(int64_t value) {
    Store(start_, value);
}

int64_t CFileSegmentInfo::GetStart() const {
    return Load(start_);
}

int64_t CFileSegmentInfo::GetEnd() const {
    return Load(end_);
}

int64_t CFileSegmentInfo::GetCurrent() const {
    return Load(current_);
}

void CFileSegmentInfo::SetCurrent(int64_t value) {
    Store(current_, value);
}

int64_t CFileSegmentInfo::GetDone() const {
    const int64_t current = Load(current_);
    // Example: start 1000 and current 1500 give 500; not started gives 0 rather than -1 - start.
    return current == -1 ? 0 : current - Load(start_);
}

bool CFileSegmentInfo::IsComplete() const {
    // A closed or released owner makes every segment read as incomplete.
    const auto owner = owner_.lock();
    if (!owner || !owner->IsOpen()) {
        return false;
    }
    const int64_t start = Load(start_);
    const int64_t end = Load(end_);
    const int64_t current = Load(current_);
    if (end < 0) {
        return false;  // unknown size: only the end of the transfer tells
    }
    // A segment of length 0 (a file smaller than the segment count) holds no
    // byte to wait for.
    return start == end || (current != -1 && current >= end);
}

std::string CFileSegmentInfo::GetTargetPath() const {
    const auto owner = owner_.lock();
    // This pass-through and the ones below return an empty string, 0, false or a default result
    // once the owner is gone.
    return owner ? owner->GetPath() : std::string();
}

void CFileSegmentInfo::SetIndex(const int32_t& value) {
    index_ = value;
}

int32_t CFileSegmentInfo::GetIndex() const {
    return index_;
}

int32_t CFileSegmentInfo::GetSegmentCount() const {
    const auto owner = owner_.lock();
    return owner ? owner->GetSegmentCount() : 0;
}

bool CFileSegmentInfo::IsResumeSupported() const {
    const auto owner = owner_.lock();
    return owner && owner->IsResumeSupported();
}

std::string CFileSegmentInfo::GetHeaderPath() const {
    const auto owner = owner_.lock();
    return owner ? owner->GetHeaderPath() : std::string();
}

common::CResult CFileSegmentInfo::CheckComplete() const {
    const auto owner = owner_.lock();
    return owner ? owner->CheckComplete() : common::CResult();
}

boost::shared_ptr<CFileSegmentHeader> CFileSegmentInfo::GetOwner() const {
    return owner_.lock();
}

}  // namespace downloader
