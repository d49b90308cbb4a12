/*
 * Shared helpers for the fuzz targets. A static object sends the root Poco logger to a NullChannel
 * as soon as the program loads. ScratchFolder makes one temporary folder for each process and
 * registers it for deletion. WriteBytes replaces a file's contents with raw input bytes and throws
 * when the stream fails.
 */
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <stdexcept>

#include "FuzzCheck.h"

namespace fuzzing {
namespace {

// The engine logs every refusal at error level; a fuzz run would drown in it.
struct QuietLog {
    QuietLog() { Poco::Logger::root().setChannel(new Poco::NullChannel); }
};
const QuietLog quietLog;

}  // namespace

const std::string& ScratchFolder() {
    // The lambda runs only on the first call. The process id in the name keeps fuzz processes
    // running in parallel from sharing a folder.
    static const std::string folder = [] {
        const std::string path =
            Poco::Path::temp() + "webinstaller-fuzz-" + std::to_string(Poco::Process::id()) + "/";
        Poco::File(path).createDirectories();
        Poco::TemporaryFile::registerForDeletion(path);
        return path;
    }();
    return folder;
}

void WriteBytes(const std::string& path, const uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream's state reports a failed open as well as a failed or short write.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace fuzzing
