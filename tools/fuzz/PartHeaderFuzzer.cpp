// A part file of an earlier run, found beside the output: its 77-byte text
// header is read, the part list is checked for contiguity and its bytes are
// placed in a record of the segment layout, as the plan's import does. The bytes on disk may be
// anything.
//
// Input: the whole part file (header and data).

#include <Poco/File.h>

#include <algorithm>

#include "FuzzCheck.h"
#include "downloader/files/CFilePart.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CPartLayout.h"
#include "downloader/plan/CPartImport.h"
#include "downloader/types/CConfig.h"

namespace {

constexpr int64_t kTaskId = 7;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Discovery renames and creates part files: every input starts alone.
    const std::string folder = fuzzing::ScratchFolder() + "parts/";
    Poco::File(folder).createDirectories();
    Poco::File(folder).remove(true);
    Poco::File(folder).createDirectories();
    const std::string output = folder + "setup.bin";
    const std::string partPath = output + ".qvpart0_" + std::to_string(kTaskId);
    fuzzing::WriteBytes(partPath, data, size);

    downloader::CFilePart direct(partPath, kTaskId, false);
    const bool valid = direct.TryReadHeader();
    FUZZ_CHECK(valid == (direct.ReadHeader() == 0), "ReadHeader disagrees with TryReadHeader");
    if (valid) {
        FUZZ_CHECK(size >= downloader::CFilePart::kHeaderLength, "header shorter than 77 bytes");
        FUZZ_CHECK(direct.GetTaskId() == kTaskId, "task id filter ignored");
        FUZZ_CHECK(direct.GetTotalSize() >= 0 && direct.GetOffset() >= 0 && direct.GetLength() >= 0,
                   "negative value read");
        // What was accepted must be what the header says, digit for digit.
        const std::string header(reinterpret_cast<const char*>(data),
                                 downloader::CFilePart::kHeaderLength);
        FUZZ_CHECK(direct.FormatHeader() == header, "read back as " + direct.FormatHeader());
    }

    downloader::CPartLayout layout;
    layout.SetTaskId(kTaskId);
    layout.SetConfig(new downloader::CConfig);
    const downloader::PartList parts = layout.FindParts(output);
    FUZZ_CHECK(parts.size() == (valid ? 1u : 0u), "discovery disagrees with the header read");
    if (parts.empty()) {
        return 0;
    }
    layout.IsContiguous(parts);

    // The import places the part's bytes in a record of the segment layout:
    // the record holds no more than the part's file does, within its range.
    const downloader::PartPtr& part = parts.front();
    const int64_t fileBytes = static_cast<int64_t>(size);
    const int64_t held = std::max<int64_t>(0, fileBytes - downloader::CFilePart::kHeaderLength);
    const auto placements =
        downloader::CPartImport::Place(parts, {held}, std::max<int64_t>(part->GetTotalSize(), 0));
    for (const auto& placement : placements) {
        const downloader::SegmentRecord& record = placement.record;
        FUZZ_CHECK(record.start <= record.current && record.current <= record.end,
                   "placed progress outside its range");
        if (placement.part) {
            // Its bytes come from the part's file: none below the part's
            // offset, none past what the file holds.
            FUZZ_CHECK(
                record.start >= part->GetOffset() && record.current <= part->GetOffset() + held,
                "more placed than the part holds");
        } else {
            FUZZ_CHECK(record.current == record.start, "bytes placed without a part");
        }
    }
    return 0;
}
