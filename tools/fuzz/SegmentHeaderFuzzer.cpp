// The segment header file of an interrupted run: its bytes are checked, then
// the file is mapped and its records are read as the resume path does.
//
// Input: the whole header file.

#include "FuzzCheck.h"
#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    int32_t count = -1;
    const int32_t checked =
        downloader::CheckSegmentHeaderBytes(reinterpret_cast<const char*>(data), size, &count);
    FUZZ_CHECK(checked == 0 || checked == common::kHeaderDamaged, std::to_string(checked));
    if (checked == 0) {
        FUZZ_CHECK(count > 0, "accepted count " + std::to_string(count));
        FUZZ_CHECK(
            static_cast<uint64_t>(downloader::CFileSegmentHeader::kFixedLength) +
                    static_cast<uint64_t>(count) * downloader::CFileSegmentHeader::kRecordLength <=
                size,
            "records beyond the bytes");
    }

    const std::string segmentPath = fuzzing::ScratchFolder() + "setup.bin.qvsegment_7";
    const downloader::HeaderPtr header = downloader::CFileSegmentHeader::New(segmentPath, 7);
    header->Exists();  // builds the header path
    fuzzing::WriteBytes(header->GetHeaderPath(), data, size);

    const int32_t opened = header->Open(true, 7, 4, 1000);
    if (size == 0) {
        // An empty file cannot be mapped: reported as locked or damaged.
        FUZZ_CHECK(opened == common::kFileLocked || opened == common::kHeaderDamaged,
                   std::to_string(opened));
    } else if (checked != 0) {
        FUZZ_CHECK(opened == checked,
                   "Open " + std::to_string(opened) + ", bytes check " + std::to_string(checked));
    } else {
        // Sound bytes are still refused when they name another segment file
        // than the one beside the header.
        FUZZ_CHECK(opened == 0 || opened == common::kHeaderDamaged,
                   "Open " + std::to_string(opened) + " of sound bytes");
    }
    if (opened != 0) {
        FUZZ_CHECK(!header->IsOpen(), "mapping left open after a refusal");
        return 0;
    }
    FUZZ_CHECK(header->GetSegmentCount() == count, "count " + std::to_string(count));
    const auto segments = header->GetSegments();
    FUZZ_CHECK(segments.size() == static_cast<std::size_t>(count), "records");
    for (const auto& segment : segments) {
        // The raw cells, as the planner compares them before it trusts a
        // record; every read must stay inside the mapping.
        segment->GetStart();
        segment->GetEnd();
        segment->GetCurrent();
    }
    header->CheckComplete();
    header->Close();
    return 0;
}
