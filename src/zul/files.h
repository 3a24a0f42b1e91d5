// Facts about each indexed file on disk, and the files the tables cannot
// describe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kevo::zul {

struct Collection;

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
/// numbers of the wide schema hold, a folder or file name longer than its
/// field), with a message for each. A file past the specified widths is
/// kept: the tables are then written wide. Files outside `root` are marked
/// so; without `library` they are left out, silently. The files are read on
/// up to `threads` threads.
void check_files(Collection& collection, const std::string& root, bool library, std::vector<std::string>& messages,
                 unsigned threads = 1);

}  // namespace kevo::zul
