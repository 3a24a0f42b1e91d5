// Source discovery: which translation units to compile under the root and
// with which flags, and the path rules that decide what lies inside it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevo::zul {

/// The absolute, normalised form of a path with symbolic links resolved as
/// far as the path exists; empty when it cannot be formed.
std::string canonical_path(const std::string& path);

/// True when `path` (canonical) lies inside the directory `root` (canonical).
bool path_inside(const std::string& path, const std::string& root);

/// The part of `path` after `root` and its separator; `path` lies inside
/// `root` (path_inside).
std::string relative_to(const std::string& path, const std::string& root);

/// The files of the tree that the tables describe: those inside ROOT whose
/// path relative to ROOT, or one of its folders, matches no -x pattern. A
/// pattern is a shell glob in which `*` also matches `/`: "deps" leaves out
/// the folder deps, "*/tests/*" every tests folder below the top.
class TreeFilter {
 public:
  TreeFilter(std::string root, std::vector<std::string> excluded);
  const std::string& root() const { return root_; }
  /// True when `path` (canonical) lies inside ROOT and is not left out.
  bool keeps(const std::string& path) const { return path_inside(path, root_) && !excluded(path); }
  /// True when `path` (canonical, inside ROOT) or one of its folders matches a pattern.
  bool excluded(const std::string& path) const;

 private:
  std::string root_;
  std::vector<std::string> patterns_;
};

enum class Language { C, Cxx };

/// One translation unit to index.
struct CompileJob {
  std::string file;               ///< canonical path of the main file
  std::vector<std::string> args;  ///< the full command line, argv[0] included
  Language language = Language::C;
  /// With guessed flags: another source of the tree that includes this one
  /// (`#include "x.c"`), so that the build never compiles it alone; empty
  /// for none.
  std::string included_by;
  bool guessed = false;  ///< the flags were guessed from the tree
};

/// The translation units of the tree that `tree` keeps: from
/// compile_commands.json in `compile_dir`, else in ROOT or ROOT/build, else
/// guessed from the tree. With `listed` (canonical paths), exactly the listed
/// sources the tree keeps, with guessed flags for those the compile database
/// lacks. `how` tells the user which ("compile database PATH: N units", "no
/// compile database: flags guessed for N units"). False with `error` set when
/// a named compile database cannot be read. `meanwhile`, when given, is
/// called once the jobs are found, before the compilers asked for their
/// standard (compiler_standard) are waited for: work that may run while they
/// do.
bool find_compile_jobs(const TreeFilter& tree, const std::optional<std::string>& compile_dir,
                       const std::optional<std::vector<std::string>>& listed, std::vector<CompileJob>& jobs,
                       std::string& how, std::string& error, const std::function<void()>& meanwhile = {});

/// The guessed jobs for a tree: every C and C++ source file it keeps (or
/// those of `listed`), each with every folder of ROOT that holds headers (and
/// its parents up to ROOT, left-out folders included) for quoted includes
/// (-iquote) and, after the system's own folders, for angle includes
/// (-idirafter), so that a header of the tree never takes the place of a
/// system header of the same name.
std::vector<CompileJob> guess_compile_jobs(const TreeFilter& tree,
                                           const std::optional<std::vector<std::string>>& listed = std::nullopt);

/// Reads `file` whole into `text`, which only grows (a caller reading many
/// files keeps it from file to file; its bytes past the file are left as
/// they are), sized at once for `expected` bytes when given: `length` is
/// set to the bytes read (0 when the file cannot be opened). False when the
/// file could not be opened or read to its end.
bool read_whole(const std::string& file, std::string& text, std::size_t& length, std::size_t expected = 0);

/// The names of the quoted includes in a source's text that name C or C++
/// sources ("#include \"ae_epoll.c\""), as written, in their order: the
/// lines whose first byte but spaces and tabs is '#', then "include", and a
/// quoted name that ends on the line.
std::vector<std::string> quoted_source_includes(std::string_view text);

/// The language standard `compiler` uses when its command names none, as a
/// -std value ("gnu++17", "gnu17"): read from the macros it predefines
/// (`__cplusplus`, `__STDC_VERSION__`, `__STRICT_ANSI__`). The compiler runs
/// without a shell, on empty input, and is waited for at most a few seconds.
/// Empty when it cannot be run or names no standard libclang knows.
/// find_compile_jobs() starts the compilers it asks while it still walks the
/// tree or reads the compile database, and waits for them once it has its
/// jobs.
std::string compiler_standard(const std::string& compiler, Language language);

/// The -std value that the output of a compiler's `-E -dM` (its predefined
/// macros) stands for, as compiler_standard() tells it; empty for none.
std::string standard_of(const std::string& macros, Language language);

/// The -std value a command line gives (the last one), else empty.
std::string given_standard(const std::vector<std::string>& args);

/// Reads a list of sources, one path per line (blank lines skipped, paths
/// relative to the current directory), from the file `name` or, for "-",
/// from standard input. The paths come back canonical, each once, in the
/// order given. False with `error` set when the list cannot be read.
bool read_source_list(const std::string& name, std::vector<std::string>& paths, std::string& error);

/// Removes the options an indexing run must not use from a compile command:
/// the precompiled-header options, the dependency-file options (-M, -MD,
/// -MMD, -MF FILE, -MT, -MQ, -MJ, -Wp,-MMD,FILE ...) and -Werror,
/// -Werror=WARNING, each with its argument.
std::vector<std::string> drop_unusable_options(const std::vector<std::string>& args);

/// A compile command with every relative path (input files, include and
/// system-root options) made absolute against the command's directory.
std::vector<std::string> absolute_arguments(const std::vector<std::string>& args, const std::string& directory);

/// The language a file name stands for; none for a file that is not a C or
/// C++ source (headers included).
std::optional<Language> source_language(const std::string& path);

}  // namespace kevo::zul
