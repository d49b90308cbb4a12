// A name a server hands out (Content-Disposition, the URL's last component)
// becomes a local output path: made safe, joined to the destination folder,
// used to find part files and, when taken, replaced by a free name. Whatever
// the name, the output must be a file directly inside the destination folder.
//
// Input: byte 0 bit 0 is UseFileName; the rest is the name.

#include <Poco/Path.h>

#include <cstring>

#include "FuzzCheck.h"
#include "downloader/files/CPartLayout.h"
#include "downloader/files/FileNames.h"
#include "downloader/types/CConfig.h"

namespace {

void CheckInsideFolder(const std::string& folder, const std::string& path) {
    const Poco::Path parsed(path);
    const std::string name = parsed.getFileName();
    FUZZ_CHECK(path.find('\0') == std::string::npos, "NUL in output path");
    FUZZ_CHECK(!name.empty() && name != "." && name != "..", "output path " + path);
    FUZZ_CHECK(parsed.parent().toString() == folder, "output path " + path + " outside " + folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool useFileName = (data[0] & 1) != 0;
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string safe = downloader::MakeSafeFileName(name, useFileName);
    for (const char c : safe) {
        FUZZ_CHECK(std::strchr("\\/:*?\"<>|", c) == nullptr || c == '\0',
                   "unsafe character in " + safe);
    }

    const std::string& folder = fuzzing::ScratchFolder();
    const std::string outputPath = folder + safe;
    downloader::CPartLayout layout;
    layout.SetTaskId(7);
    layout.SetConfig(new downloader::CConfig);
    layout.FindParts(outputPath);
    CheckInsideFolder(folder, downloader::FreeOutputName(outputPath));
    return 0;
}
