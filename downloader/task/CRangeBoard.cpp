#include "downloader/task/CRangeBoard.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "common/ResultCodes.h"
#include "downloader/task/RecordChecks.h"

namespace downloader {

int64_t CRangeBoard::SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CRangeBoard::CRangeBoard(Clock clock) : clock_(std::move(clock)) {}

void CRangeBoard::Reset(RecordMaker addRecord, const std::vector<SegmentPtr>& records,
                        int64_t minSplit) {
    common::CLock guard(mutex_);
    addRecord_ = std::move(addRecord);
    records_ = records;
    owners_.assign(records.size(), Owner::Free);
    leases_.assign(records.size(), RangeLeasePtr());
    asked_.assign(records.size(), 0);
    askedFrom_.assign(records.size(), 0);
    cut_.assign(records.size(), false);
    takenOver_.assign(records.size(), false);
    minSplit_ = minSplit;
    writeFailure_ = WriteFailure();
}

void CRangeBoard::Reset(const HeaderPtr& header, const std::vector<SegmentPtr>& records,
                        int64_t minSplit) {
    RecordMaker addRecord;
    if (header) {
        addRecord = [header](int64_t start, int64_t end) { return header->AddRecord(start, end); };
    }
    Reset(std::move(addRecord), records, minSplit);
}

void CRangeBoard::Clear() {
    common::CLock guard(mutex_);
    writeFailure_ = WriteFailure();
    addRecord_ = nullptr;
    records_.clear();
    owners_.clear();
    leases_.clear();
    asked_.clear();
    askedFrom_.clear();
    cut_.clear();
    takenOver_.clear();
}

void CRangeBoard::Advance(uint64_t token, int64_t offset, int64_t n) {
    common::CLock guard(mutex_);
    if (token < records_.size()) {
        records_[static_cast<size_t>(token)]->Advance(offset, n);
    }
}

void CRangeBoard::OnWritten(uint64_t token, int64_t offset, int64_t length) {
    // A record moves only over bytes written contiguously from its current
    // position (CFileSegmentInfo::Advance); a write that failed never comes here.
    Advance(token, offset, length);
}

void CRangeBoard::OnWriterError(int32_t code, const std::string& message) {
    {
        common::CLock guard(mutex_);
        if (writeFailure_.code == 0) {
            writeFailure_ = WriteFailure{code != 0 ? code : common::kWriteFailed, message};
        }
    }
    Poco::Logger::root().error("Writer failed: " + message);
}

CRangeBoard::WriteFailure CRangeBoard::WriteFailed() const {
    common::CLock guard(mutex_);
    return writeFailure_;
}

int32_t CRangeBoard::CheckComplete() const {
    const WriteFailure failure = WriteFailed();
    return failure.code != 0 ? failure.code : CheckRecordsWritten(Records());
}

bool CRangeBoard::Holds(const CRangeLease& lease) const {
    const auto token = static_cast<size_t>(lease.Token());
    return token < leases_.size() && leases_[token].get() == &lease;
}

RangeLeasePtr CRangeBoard::NewLease(size_t token) {
    leases_[token] = std::make_shared<CRangeLease>(*this, token, Now());
    return leases_[token];
}

void CRangeBoard::Rewind(const CRangeLease& lease, int64_t from) {
    common::CLock guard(mutex_);
    if (Holds(lease)) {
        records_[static_cast<size_t>(lease.Token())]->RewindTo(from);
    }
}

RangeLeasePtr CRangeBoard::Own(uint64_t token) {
    common::CLock guard(mutex_);
    if (token >= owners_.size()) {
        return RangeLeasePtr();
    }
    owners_[static_cast<size_t>(token)] = Owner::Owned;
    return NewLease(static_cast<size_t>(token));
}

void CRangeBoard::Release(uint64_t token) {
    common::CLock guard(mutex_);
    if (token < owners_.size() && owners_[static_cast<size_t>(token)] == Owner::Owned) {
        owners_[static_cast<size_t>(token)] = Owner::Free;
        // Its requests died with its connection.
        asked_[static_cast<size_t>(token)] = 0;
    }
}

bool CRangeBoard::Lacks(const CFileSegmentInfo& record) {
    const int64_t end = record.GetEnd();
    const int64_t current = record.GetCurrent();
    const int64_t written = current == -1 ? record.GetStart() : current;
    return end >= 0 && written < end;
}

bool CRangeBoard::HasUnowned() const {
    common::CLock guard(mutex_);
    for (size_t i = 0; i < records_.size(); ++i) {
        if (owners_[i] == Owner::Free && Lacks(*records_[i])) {
            return true;
        }
    }
    return false;
}

RangeLeasePtr CRangeBoard::TakeIfFree(uint64_t token) {
    common::CLock guard(mutex_);
    const auto i = static_cast<size_t>(token);
    if (token >= records_.size() || owners_[i] != Owner::Free || !Lacks(*records_[i])) {
        return RangeLeasePtr();
    }
    owners_[i] = Owner::Owned;
    return leases_[i] ? leases_[i] : NewLease(i);
}

bool CRangeBoard::TakeUnowned(Grant& grant) {
    for (size_t i = 0; i < records_.size(); ++i) {
        if (owners_[i] == Owner::Free && Lacks(*records_[i])) {
            owners_[i] = Owner::Owned;
            grant.token = i;
            grant.segment = records_[i];
            grant.lease = NewLease(i);
            return true;
        }
    }
    return false;
}

CRangeBoard::Fetch CRangeBoard::FetchOf(size_t i, int64_t now) const {
    const CFileSegmentInfo& record = *records_[i];
    const int64_t current = record.GetCurrent();
    const int64_t written = current == -1 ? record.GetStart() : current;
    Fetch fetch;
    fetch.received = written;
    // What the record's worker reported; a record nobody owns has no report.
    if (owners_[i] != Owner::Free && leases_[i]) {
        fetch.received = std::max(written, leases_[i]->Reached());
        fetch.quietMicros = now - leases_[i]->ReachedAt();
    }
    fetch.inFlight = std::min(asked_[i], record.GetEnd()) - fetch.received;
    // An answer that has brought nothing of the record yet is waiting for
    // its round trip (and its connection's), not stalled; so is a request
    // that has brought nothing since it went out (a resumed record's first, a
    // next piece).
    const int64_t begun = std::max(record.GetStart(), askedFrom_[i]);
    fetch.stallMicros = fetch.received > begun ? kStalledMicros : kStalledFirstMicros;
    return fetch;
}

bool CRangeBoard::Split(bool mayCut, Grant& grant) {
    if (!addRecord_ || minSplit_ <= 0) {
        return false;
    }
    const int64_t now = Now();
    size_t victim = records_.size();
    int64_t victimFrom = 0;
    int64_t largest = 0;
    // The largest part asked for and not received, for a take-over.
    size_t stalled = records_.size();
    int64_t stalledFrom = 0;
    int64_t stalledLeft = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
        const CFileSegmentInfo& record = *records_[i];
        if (owners_[i] != Owner::Owned || !Lacks(record)) {
            continue;
        }
        // Bytes received but not yet written are not fetched twice, and bytes
        // already asked for are left to the answer that carries them.
        const Fetch fetch = FetchOf(i, now);
        const int64_t from = std::max(fetch.received, asked_[i]);
        const int64_t left = record.GetEnd() - from;
        if (left > largest) {
            largest = left;
            victim = i;
            victimFrom = from;
        }
        const bool stalledNow = fetch.quietMicros < 0 || fetch.quietMicros >= fetch.stallMicros;
        if (!takenOver_[i] && stalledNow && fetch.inFlight > stalledLeft) {
            stalledLeft = fetch.inFlight;
            stalled = i;
            stalledFrom = fetch.received;
        }
    }
    bool cut = false;
    int64_t split = 0;
    if (victim != records_.size() && largest > minSplit_) {
        split = victimFrom + largest / 2;
    } else if (mayCut && stalled != records_.size() && stalledLeft >= kTakeOverMin) {
        victim = stalled;
        split = stalledFrom;
        cut = true;
    } else {
        return false;
    }
    CFileSegmentInfo& old = *records_[victim];
    const int64_t end = old.GetEnd();
    // The new record first, then the old end: a crash in between leaves an
    // overlap the loader resolves, never a range without a record.
    SegmentPtr added = addRecord_(split, end);
    if (!added) {
        return false;  // the header has no room left: no more splits
    }
    old.ShrinkEnd(split);
    if (cut) {
        asked_[victim] = split;
        cut_[victim] = true;
        grant.cut = true;
        grant.cutToken = victim;
    }
    Poco::Logger::root().debug("Range " + std::to_string(victim) +
                               (cut ? " taken over" : " split") + " at " + std::to_string(split) +
                               ", upper part " + std::to_string(records_.size()));
    grant.token = records_.size();
    grant.segment = added;
    records_.push_back(added);
    owners_.push_back(Owner::Owned);
    leases_.emplace_back();
    asked_.push_back(0);
    askedFrom_.push_back(0);
    cut_.push_back(false);
    takenOver_.push_back(cut);
    grant.lease = NewLease(grant.token);
    return true;
}

bool CRangeBoard::Next(uint64_t done, Grant& grant) {
    common::CLock guard(mutex_);
    if (done < owners_.size()) {
        owners_[static_cast<size_t>(done)] = Owner::Received;
    }
    const bool mayCut = done >= cut_.size() || !cut_[static_cast<size_t>(done)];
    return TakeUnowned(grant) || Split(mayCut, grant);
}

int64_t CRangeBoard::TakeOverWait(uint64_t done) const {
    common::CLock guard(mutex_);
    if (!addRecord_ || minSplit_ <= 0 || (done < cut_.size() && cut_[static_cast<size_t>(done)])) {
        return 0;
    }
    const int64_t now = Now();
    int64_t wait = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (owners_[i] != Owner::Owned || !Lacks(*records_[i]) || takenOver_[i]) {
            continue;
        }
        const Fetch fetch = FetchOf(i, now);
        if (fetch.quietMicros < 0 || fetch.inFlight < kTakeOverMin) {
            continue;
        }
        const int64_t left = std::max<int64_t>(fetch.stallMicros - fetch.quietMicros, 1);
        wait = wait == 0 ? left : std::min(wait, left);
    }
    return wait;
}

int64_t CRangeBoard::Claim(const CRangeLease& lease, int64_t from, int64_t wanted) {
    common::CLock guard(mutex_);
    const uint64_t token = lease.Token();
    if (!addRecord_ || minSplit_ <= 0 || !Holds(lease)) {
        return -1;
    }
    const int64_t end = records_[static_cast<size_t>(token)]->GetEnd();
    if (end < 0) {
        return -1;
    }
    // Near the end of the file pieces shrink to the asking worker's share of
    // what is not on disk yet, asked for or not (its own record counted from
    // `from`, where it has received up to), so that the connections run out
    // of work together instead of the last large pieces making a tail. At
    // the start that share is a whole record, so a first piece is not cut
    // short only because the other connections have not asked yet.
    int64_t remaining = 0;
    int64_t owners = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (owners_[i] == Owner::Received || !Lacks(*records_[i])) {
            continue;
        }
        owners += owners_[i] == Owner::Owned ? 1 : 0;
        const int64_t current = records_[i]->GetCurrent();
        const int64_t written = current == -1 ? records_[i]->GetStart() : current;
        const int64_t reached = i == static_cast<size_t>(token) ? std::max(written, from) : written;
        remaining += std::max<int64_t>(records_[i]->GetEnd() - reached, 0);
    }
    if (owners > 0) {
        wanted = std::min(wanted, std::max(minSplit_, remaining / owners));
    }
    int64_t to = wanted > 0 && from < end - wanted ? from + wanted : end;
    if (end - to < minSplit_) {
        to = end;  // a rest too small to split would cost a request of its own
    }
    asked_[static_cast<size_t>(token)] = std::max(to, from);
    askedFrom_[static_cast<size_t>(token)] = from;
    return std::max(to, from);
}

std::vector<SegmentPtr> CRangeBoard::Records() const {
    common::CLock guard(mutex_);
    return records_;
}

int64_t CRangeBoard::Written() const {
    common::CLock guard(mutex_);
    int64_t sum = 0;
    for (const auto& record : records_) {
        sum += record->GetDone();
    }
    return sum;
}

int64_t CRangeBoard::Received() const {
    common::CLock guard(mutex_);
    const int64_t now = Now();
    int64_t sum = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
        const CFileSegmentInfo& record = *records_[i];
        int64_t upTo = FetchOf(i, now).received;
        if (record.GetEnd() >= 0) {
            upTo = std::min(upTo, record.GetEnd());
        }
        sum += std::max(upTo - record.GetStart(), record.GetDone());
    }
    return sum;
}

}  // namespace downloader
