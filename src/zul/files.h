// Facts about each indexed file on disk, and the files the tables cannot
// describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kevo::zul {

struct Collection;

/// The largest value of a 5-digit numeric field: record numbers of CS, CD,
/// CF and CN, line numbers and counts.
inline constexpr std::uint32_t MAX_FIELD_5 = 99999;
/// The longest text of a character field (a folder, a file name, a name).
inline constexpr std::size_t MAX_TEXT_FIELD = 255;
/// The largest file length the 7-digit SIZE field holds.
inline constexpr std::uint64_t MAX_FILE_SIZE = 9999999;

/// What is known of a file on disk when the tables are written.
struct FileFacts {
  bool readable = false;
  std::int32_t ftime = 0;
  std::uint64_t size = 0;
  std::uint32_t code_bytes = 0;  ///< bytes other than white space
  std::uint32_t lines = 0;
  std::uint32_t code_lines = 0;  ///< lines holding anything but white space
};

/// The facts of one file: its FTIME stamp (the local wall-clock time of its
/// last write, the zone the process runs in), its length, lines and code.
FileFacts read_file_facts(const std::string& path);

/// Fills collection.file_states for every file and excludes those the tables
/// cannot describe (unreadable, longer than the SIZE field or the line
/// numbers hold, a folder or file name longer than its field), with a
/// message for each.
void check_files(Collection& collection, std::vector<std::string>& messages);

}  // namespace kevo::zul
