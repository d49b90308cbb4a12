// A part file of an earlier run, found beside the output: its 77-byte text
// header is read, the part list is checked for contiguity and a segment
// record is attached to it. The bytes on disk may be anything.
//
// Input: the whole part file (header and data).

#include <Poco/File.h>
#include <boost/weak_ptr.hpp>

#include "FuzzCheck.h"
#include "downloader/files/CFilePart.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/files/CPartLayout.h"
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

    downloader::CFileSegmentInfo segment(boost::weak_ptr<downloader::CFileSegmentHeader>(), 0);
    segment.AttachPart(parts.front());
    FUZZ_CHECK(
        segment.GetCurrent() >= segment.GetStart() && segment.GetCurrent() <= segment.GetEnd(),
        "attached part progress outside its range");
    FUZZ_CHECK(segment.GetDone() <= parts.front()->GetLength(), "more done than the part holds");
    return 0;
}
