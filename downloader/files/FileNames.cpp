#include "downloader/files/FileNames.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <sys/stat.h>

#include <cstring>

#include "downloader/files/CFilePart.h"

namespace downloader {

namespace {

// Whether the file holds a part header of any task; a link or another
// user's file holds none of ours.
bool HoldsPartHeader(const std::string& path) {
    try {
        CFilePart holder(path, -1, false);
        return holder.TryReadHeader();
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

std::string SegmentFileName(const std::string& outputPath, int64_t taskId) {
    return outputPath + ".qvsegment_" + std::to_string(taskId);
}

std::string SegmentHeaderName(const std::string& segmentPath) {
    return segmentPath + "_header";
}

std::string StagedHeaderName(const std::string& segmentPath) {
    return SegmentHeaderName(segmentPath) + ".new";
}

std::string PartFileName(const std::string& outputPath, int64_t index, int64_t taskId) {
    return outputPath + ".qvpart" + std::to_string(index) + "_" + std::to_string(taskId);
}

std::string PartFilePattern(const std::string& outputName, int64_t taskId) {
    std::string escaped;
    // Characters that mean something in a pattern are escaped, so that a
    // name such as "a+" finds its own part files. The dots stay as they are:
    // the task id and the header decide whether a matching file is a part.
    for (const char c : outputName + ".qvpart") {
        if (std::strchr("\\^$|?*+()[]{}", c) != nullptr && c != '\0') {
            escaped += '\\';
        }
        escaped += c;
    }
    return "^(" + escaped + "([0-9]*_" + std::to_string(taskId) + "))$";
}

std::string TemporaryPartPattern(int64_t taskId) {
    return ".*..qvpart[0-9]*_" + std::to_string(taskId) + "-([0-9]*)$";
}

bool NameTaken(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

std::string FreeOutputName(const std::string& path) {
    if (!NameTaken(path)) {
        return path;
    }
    const Poco::Path parsed(path);
    const std::string directory = parsed.parent().toString();
    const std::string fileName = parsed.getFileName();
    // The number goes before the last extension, dot included; a name
    // without one (or a dot file such as ".profile") takes it at the end.
    const auto found = fileName.rfind('.');
    const auto dot = found == 0 || found == std::string::npos ? fileName.size() : found;
    const std::string base = fileName.substr(0, dot);
    const std::string extension = fileName.substr(dot);
    for (int64_t n = 1;; ++n) {
        const std::string candidate = directory + base + " (" + std::to_string(n) + ")" + extension;
        if (!NameTaken(candidate)) {
            return candidate;
        }
    }
}

std::string FreePartName(const std::string& name, const std::string& indexText,
                         int64_t firstCounter) {
    if (!NameTaken(name)) {
        return name;
    }
    if (HoldsPartHeader(name)) {
        const std::string candidate = name + "-" + indexText;
        if (!NameTaken(candidate)) {
            return candidate;
        }
    }
    for (int64_t k = firstCounter;; ++k) {
        const std::string candidate = name + "-" + std::to_string(k);
        if (!NameTaken(candidate)) {
            return candidate;
        }
    }
}

std::string MakeSafeFileName(const std::string& name, bool useFileName) {
    std::string text = name;
    if (!useFileName) {
        std::string decoded;
        try {
            Poco::URI::decode(name, decoded);
            text = decoded;
        } catch (const Poco::SyntaxException&) {
            // A stray "%" that starts no escape is kept as it is.
        }
        const auto query = text.find('?');
        if (query != std::string::npos) {
            text.erase(query);
        }
    }
    // The nine characters a file name must not hold, and control characters
    // (a NUL or a line break in a name decoded from the server's text).
    static const char kUnsafe[] = "\\/:*?\"<>|";
    std::string safe;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((std::strchr(kUnsafe, c) != nullptr && c != '\0') || byte < 0x20 || byte == 0x7f) {
            safe += Poco::format("%%%02X", static_cast<unsigned>(byte));
        } else {
            safe += c;
        }
    }
    // Names that are not a file in the destination folder.
    if (safe.empty()) {
        return "index.html";
    }
    if (safe == "." || safe == "..") {
        return safe == "." ? "%2E" : "%2E%2E";
    }
    // No hidden file (".bashrc", ".profile"): the first dot is written out.
    if (safe.front() == '.') {
        safe.replace(0, 1, "%2E");
    }
    return ShortenName(safe);
}

std::string ShortenName(const std::string& name) {
    if (name.size() <= kMaxNameBytes) {
        return name;
    }
    // The extension stays when it is short; the stem loses its end, never
    // in the middle of a UTF-8 sequence.
    const auto dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    const size_t limit = kMaxNameBytes - extension.size();
    auto continues = [&name](size_t at) {
        return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80;
    };
    // Back to the lead byte of the sequence the cut falls in: at most three
    // continuation bytes. Bytes that are no UTF-8 (more of them, or none
    // before) are cut where the limit is: the name never shrinks to nothing,
    // which would make the destination folder itself the output path.
    size_t keep = limit;
    for (int back = 0; back < 3 && keep > 0 && continues(keep); ++back) {
        --keep;
    }
    if (keep == 0 || continues(keep)) {
        keep = limit;
    }
    return name.substr(0, keep) + extension;
}

}  // namespace downloader
