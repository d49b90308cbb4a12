/*
 * Finds a task's leftover part files next to the output path and checks that they tile the file.
 * If they do not, it rebuilds the planned layout from the configured connection count. Found parts
 * are matched to planned parts by offset, and new empty parts fill the gaps. Every part is then
 * renamed to its canonical name in two passes, so that no rename overwrites a file that holds
 * another part's name.
 */
#include "downloader/files/CPartLayout.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "downloader/files/FileNames.h"

namespace downloader {

PartList CPartLayout::FindParts(const std::string& outputPath) {
    PartList parts = FindPartFiles(outputPath);
    // An empty list also counts as not contiguous, and ReconcileParts returns it unchanged.
    if (!IsContiguous(parts)) {
        parts = ReconcileParts(parts, outputPath);
    }
    return parts;
}

PartList CPartLayout::FindPartFiles(const std::string& outputPath) {
    const Poco::Path parsed(outputPath);
    const std::string directory = parsed.parent().toString();
    std::vector<std::string> names;
    // A bare file name has an empty parent, so the current directory is listed.
    Poco::File(directory.empty() ? std::string(".") : directory).list(names);
    Poco::RegularExpression pattern(PartFilePattern(parsed.getFileName(), taskId_));
    PartList parts;
    for (const auto& entry : names) {
        if (!pattern.match(entry)) {
            continue;
        }
        try {
            // A name match alone is not enough: only files whose header checks as valid for this
            // task are kept.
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

// Takes the list by value, so sorting here leaves the caller's order alone.
bool CPartLayout::IsContiguous(PartList parts) const {
    if (parts.empty()) {
        return false;
    }
    parts.sort([](const PartPtr& a, const PartPtr& b) { return a->IsBefore(*b); });
    const PartPtr& first = parts.front();
    const PartPtr& last = parts.back();
    int64_t lastEnd = 0;
    // Example: parts at 0 with length 40 and at 40 with length 60, total size 100: lastEnd 100,
    // minus first offset 0, equals 100. An offset plus length that overflows fails the check.
    if (__builtin_add_overflow(last->GetOffset(), last->GetLength(), &lastEnd) ||
        first->GetTotalSize() != lastEnd - first->GetOffset()) {
        return false;
    }
    for (auto a = parts.begin(), b = std::next(parts.begin()); b != parts.end(); ++a, ++b) {
        // A gap or an overlap between neighbours shows as a difference from the earlier part's
        // length.
        if ((*b)->GetOffset() - (*a)->GetOffset() != (*a)->GetLength()) {
            return false;
        }
    }
    return true;
}

PartsResult CPartLayout::PlanParts(int64_t totalSize) const {
    // A count below 1 cannot divide the file: plan a single part.
    const int64_t count = std::max<int64_t>(1, config_->GetConnectionCount());
    // Example: total 10, count 3 gives length 3 and remainder 1, so the parts are at 0, 3 and 6
    // with lengths 3, 3 and 4.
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

PartList CPartLayout::ReconcileParts(PartList parts, std::string outputPath) {
    if (parts.empty()) {
        return parts;
    }
    const auto byOffset = [](const PartPtr& a, const PartPtr& b) { return a->IsBefore(*b); };
    parts.sort(byOffset);
    PartList chosen;
    // The plan uses the total size from the lowest-offset part found; a found part is kept only if
    // its offset equals a planned offset.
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
        const std::string canonical = PartFileName(outputPath, index, taskId_);
        // A planned part with no file gets a free name and a fresh header on disk.
        if (part->GetPath().empty()) {
            part->SetPath(FreePartName(canonical, std::to_string(index), count));
            part->WriteHeader();
        } else if (part->GetPath() != canonical) {
            const std::string name = FreePartName(canonical, std::to_string(index), count);
            // The name may be "<canonical>-<index>" or "-<counter>" from FreePartName, with
            // counters starting at the part count so they do not collide with index suffixes.
            Poco::File(part->GetPath()).renameTo(name);
            part->SetPath(name);
        }
        ++index;
    }
    // Second pass: temporary names move to the first free canonical index
    // from their number on.
    Poco::RegularExpression temporary(TemporaryPartPattern(taskId_));
    for (auto& part : chosen) {
        std::vector<std::string> groups;
        // Two groups means the whole match and the numeric suffix, so only temporary names are
        // renamed here.
        if (temporary.split(part->GetPath(), groups) != 2) {
            continue;
        }
        int64_t k = std::strtoll(groups[1].c_str(), nullptr, 10);
        std::string candidate = PartFileName(outputPath, k, taskId_);
        // Example: a part named "-5" tries canonical index 5, then 6 and upward, until a name no
        // file holds.
        while (NameTaken(candidate)) {
            candidate = PartFileName(outputPath, ++k, taskId_);
        }
        Poco::File(part->GetPath()).renameTo(candidate);
        part->SetPath(candidate);
    }
    return chosen;
}

}  // namespace downloader
