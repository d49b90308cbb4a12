#include "downloader/files/CFilePart.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/RegularExpression.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/ResultCodes.h"

namespace downloader {

namespace {

// "%0*I64d": zero-padded to width, the minus sign counted in the width, a
// wider value written in full.
std::string FormatNumber(int64_t value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*" PRId64, width, value);
    return buffer;
}

}  // namespace

CFilePart::CFilePart(const std::string& path, int64_t taskIdFilter, bool read)
    : taskId_(taskIdFilter), path_(path) {
    if (read) {
        ReadHeader();
    }
}

std::string CFilePart::FormatHeader() const {
    return "ffs" + std::string("st") + FormatNumber(totalSize_, 19) + "os" +
           FormatNumber(offset_, 19) + "clt" + FormatNumber(length_, 19) + "tid" +
           FormatNumber(taskId_, 4) + "ffe";
}

int32_t CFilePart::ReadHeader() {
    if (TryReadHeader()) {
        return 0;
    }
    Poco::Logger::root().error("Failed to read file");
    return common::kReadFailed;
}

bool CFilePart::TryReadHeader() {
    Poco::FileInputStream in(path_, std::ios::in | std::ios::binary);
    char buffer[kHeaderLength];
    in.read(buffer, kHeaderLength);
    const std::string text(buffer, static_cast<std::size_t>(in.gcount()));

    std::string pattern = "^ffsst([0-9]{19})os([0-9]{19})clt([0-9]{19})tid(";
    pattern += taskId_ < 0 ? std::string("[0-9]{4}") : FormatNumber(taskId_, 4);
    pattern += ")ffe";
    Poco::RegularExpression expression(pattern);
    std::vector<std::string> groups;
    int64_t values[4] = {0, 0, 0, 0};
    // Nineteen digits can exceed the largest 64-bit value: such a header
    // describes no file and is not read.
    if (expression.split(text, groups) == 5 &&
        std::all_of(groups.begin() + 1, groups.end(), [&, i = 0](const std::string& g) mutable {
            return Poco::NumberParser::tryParse64(g, values[i++]);
        })) {
        totalSize_ = values[0];
        offset_ = values[1];
        length_ = values[2];
        taskId_ = values[3];
        headerValid_ = true;
        return true;
    }
    headerValid_ = false;
    return false;
}

int32_t CFilePart::WriteHeader() {
    Poco::File file(path_);
    if (!file.exists()) {
        file.createFile();
    }
    std::string content;
    {
        std::ifstream in(path_, std::ios::in | std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::fstream out(path_, std::ios::in | std::ios::out | std::ios::binary);
    const std::string header = FormatHeader();
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return 0;
}

}  // namespace downloader
