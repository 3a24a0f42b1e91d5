// Source discovery: which translation units to compile under the root and
// with which flags, and the path rules that decide what lies inside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kevo::zul {

/// The absolute, normalised form of a path with symbolic links resolved as
/// far as the path exists; empty when it cannot be formed.
std::string canonical_path(const std::string& path);

/// True when `path` (canonical) lies inside the directory `root` (canonical).
bool path_inside(const std::string& path, const std::string& root);

enum class Language { C, Cxx };

/// One translation unit to index.
struct CompileJob {
  std::string file;               ///< canonical path of the main file
  std::vector<std::string> args;  ///< the full command line, argv[0] included
  Language language = Language::C;
};

/// The translation units under `root` (canonical): from compile_commands.json
/// in `compile_dir`, else in root or root/build, else guessed from the tree.
/// `how` tells which. False with `error` set when a named compile database
/// cannot be read.
bool find_compile_jobs(const std::string& root, const std::optional<std::string>& compile_dir,
                       std::vector<CompileJob>& jobs, std::string& how, std::string& error);

/// The guessed jobs for a tree: every C and C++ source file, with -I for each
/// folder that holds headers and for its parents up to the root.
std::vector<CompileJob> guess_compile_jobs(const std::string& root);

/// Removes the options libclang cannot use from a compile command: the
/// precompiled-header options and their arguments.
std::vector<std::string> drop_unusable_options(const std::vector<std::string>& args);

/// A compile command with every relative path (input files, include and
/// system-root options) made absolute against the command's directory.
std::vector<std::string> absolute_arguments(const std::vector<std::string>& args, const std::string& directory);

/// The language a file name stands for; none for a file that is not a C or
/// C++ source (headers included).
std::optional<Language> source_language(const std::string& path);

}  // namespace kevo::zul
