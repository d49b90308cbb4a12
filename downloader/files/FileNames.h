#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace downloader {

// Every name the engine gives a file, in one place. For an output file
// "<dir>/setup.bin" of task 7:
//   segment file    "<dir>/setup.bin.qvsegment_7"
//   its header      "<dir>/setup.bin.qvsegment_7_header"
//   a header being  "<dir>/setup.bin.qvsegment_7_header.new" (an import of
//   made            part files writes it there, then renames it)
//   part file i     "<dir>/setup.bin.qvpart<i>_7" ("-<n>" behind it while
//                   another file holds the name)
//   a taken output  "<dir>/setup (1).bin", "(2)", ... (FreeOutputName)
// A name counts as taken when anything has it, a dangling link included.

// Longest output name: room is left for the longest suffix the engine adds
// (" (n)", ".qvsegment_<task id>_header.new", ".qvpart<n>_<task id>-<n>") within
// the file system's 255 bytes.
constexpr std::size_t kMaxNameBytes = 180;

std::string SegmentFileName(const std::string& outputPath, int64_t taskId);
std::string SegmentHeaderName(const std::string& segmentPath);
// Where a segment header is written before it gets its name.
std::string StagedHeaderName(const std::string& segmentPath);
std::string PartFileName(const std::string& outputPath, int64_t index, int64_t taskId);

// The regular expression that finds the part files of taskId for outputName
// (a file name without directory).
std::string PartFilePattern(const std::string& outputName, int64_t taskId);
// The regular expression of a part name of taskId that carries a temporary
// "-<n>" ending; its group 1 is n.
std::string TemporaryPartPattern(int64_t taskId);

// Whether anything (a dangling link included) has the name.
bool NameTaken(const std::string& path);

// The path itself when free, else "<dir><base> (N).<ext>" with the first free N.
std::string FreeOutputName(const std::string& path);
// A part's name: `name` when free; else "<name>-<indexText>" when `name` holds
// a part header of any task and that is free; else "<name>-<k>" with the first
// free k from firstCounter on.
std::string FreePartName(const std::string& name, const std::string& indexText,
                         int64_t firstCounter);

// A server's file name made safe as a local one: decoded and cut at "?"
// unless useFileName, then \ / : * ? " < > | and control characters
// percent-escaped, a leading "." written "%2E" (no hidden files) and the
// result shortened to kMaxNameBytes.
std::string MakeSafeFileName(const std::string& name, bool useFileName);
// The name cut to kMaxNameBytes, keeping a short extension.
std::string ShortenName(const std::string& name);

}  // namespace downloader
