// zul's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kevo::zul {

struct ZulOptions {
  std::string root = ".";                  ///< ROOT, the tree to index
  std::optional<std::string> base;         ///< -f: the database base name
  std::optional<std::string> compile_dir;  ///< -p: folder of compile_commands.json
  unsigned jobs = 0;                       ///< -j: worker threads, 0 = number of cores
  std::vector<std::string> excluded;       ///< -x: globs of paths (relative to ROOT) left out
  std::optional<std::string> file_list;    ///< -L: file of sources to index, "-" for standard input
  bool full = false;                       ///< -r: parse every unit, the record of the last run unused
  bool library = true;                     ///< the entities declared outside ROOT that the tree refers to; -t: not them
  bool share_headers = true;               ///< the leading includes units share parsed once; -s: each unit alone
  bool verbose = false;                    ///< -v: one line per unit with errors
  bool help = false;                       ///< -h: show the usage text
};

/// Reads the arguments after the program name. False with `error` set on a
/// malformed command line.
bool parse_zul_options(const std::vector<std::string>& args, ZulOptions& options, std::string& error);

/// The usage text.
std::string zul_usage();

}  // namespace kevo::zul
