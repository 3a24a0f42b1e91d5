#include "zul/sources.h"

#include <clang-c/CXCompilationDatabase.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <utility>

extern char** environ;

namespace kevo::zul {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_header(const fs::path& path) {
  static const std::set<std::string> HEADERS = {".h", ".hh", ".hpp", ".hxx", ".h++", ".inl", ".ipp", ".tcc"};
  return HEADERS.count(lower(path.extension().string())) != 0;
}

std::string text_of(CXString string) {
  const char* c = clang_getCString(string);
  std::string text = c != nullptr ? c : "";
  clang_disposeString(string);
  return text;
}

// Folders that are not part of the sources: hidden ones and build trees.
bool skipped_folder(const fs::path& dir) {
  const std::string name = dir.filename().string();
  if (!name.empty() && name[0] == '.') return true;
  std::error_code ec;
  return fs::exists(dir / "CMakeCache.txt", ec);
}

// quoted_source_includes() of the file `file`, read into `text` (kept from
// file to file).
std::vector<std::string> included_sources(const std::string& file, std::string& text) {
  std::size_t length = 0;
  read_whole(file, text, length);  // as much as could be read
  return quoted_source_includes(std::string_view(text.data(), length));
}

// A compiler started on `-E -dM` for empty input, without a shell: its
// output comes through `out`. `pid` is 0 when it could not be started.
struct MacroQuestion {
  pid_t pid = 0;
  int out = -1;
};

MacroQuestion start_macros(const std::string& compiler, Language language) {
  MacroQuestion question;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return question;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {compiler, "-x", language == Language::C ? "c" : "c++", "-E", "-dM", "-"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, compiler.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return question;
  }
  question.pid = pid;
  question.out = out[0];
  return question;
}

// What the compiler of `question` prints; empty when it could not be run,
// fails or takes longer than a few seconds from now (it may have run a
// while already, its output waiting in the pipe). The compiler is reaped.
std::string finish_macros(MacroQuestion& question) {
  if (question.pid == 0) return {};
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool finished = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{question.out, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(question.out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      finished = n == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(question.out);
  if (!finished) ::kill(question.pid, SIGKILL);
  int status = 0;
  while (::waitpid(question.pid, &status, 0) < 0 && errno == EINTR) {
  }
  question = MacroQuestion{};
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return text;
}

// The value of `#define NAME VALUE` in a list of predefined macros; none
// when NAME is not defined.
std::optional<std::string> macro_value(const std::string& macros, const std::string& name) {
  const std::string wanted = "#define " + name;
  for (std::size_t at = 0; at < macros.size();) {
    std::size_t end = macros.find('\n', at);
    if (end == std::string::npos) end = macros.size();
    const std::string_view line(macros.data() + at, end - at);
    if (line.size() >= wanted.size() && line.compare(0, wanted.size(), wanted) == 0 &&
        (line.size() == wanted.size() || line[wanted.size()] == ' ')) {
      std::string value(line.substr(std::min(line.size(), wanted.size() + 1)));
      return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The number of a macro value such as "201703L"; 0 when there is none.
long standard_number(const std::optional<std::string>& value) {
  if (!value) return 0;
  long number = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The compilers asked for the standard they use when a command names none,
// each once per language. A compiler is started as soon as a job is known
// to need its answer, so that it runs while the tree is walked or the
// compile database read; its answer is waited for when it is wanted.
class StandardQuestions {
 public:
  StandardQuestions() = default;
  StandardQuestions(const StandardQuestions&) = delete;
  StandardQuestions& operator=(const StandardQuestions&) = delete;
  // The compilers whose answers were never wanted are stopped and reaped.
  ~StandardQuestions() {
    for (auto& [key, question] : questions_) {
      if (question.asked.pid == 0) continue;
      ::close(question.asked.out);
      ::kill(question.asked.pid, SIGKILL);
      int status = 0;
      while (::waitpid(question.asked.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  void ask(const std::string& compiler, Language language) {
    const auto [found, added] = questions_.try_emplace({compiler, language});
    if (added) found->second.asked = start_macros(compiler, language);
  }
  const std::string& answer(const std::string& compiler, Language language) {
    ask(compiler, language);
    Question& question = questions_.at({compiler, language});
    if (!question.answered) {
      question.standard = standard_of(finish_macros(question.asked), language);
      question.answered = true;
    }
    return question.standard;
  }

 private:
  struct Question {
    MacroQuestion asked;
    bool answered = false;
    std::string standard;
  };
  std::map<std::pair<std::string, Language>, Question> questions_;
};

// The compiler whose default standard a job without -std is given: the
// system's default compiler for guessed flags.
std::string default_compiler(const CompileJob& job) {
  return job.guessed ? (job.language == Language::C ? "cc" : "c++") : job.args[0];
}

// The jobs without -std given their compiler's own standard; `how` is told
// which standards they were given.
void give_default_standards(std::vector<CompileJob>& jobs, StandardQuestions& questions, std::string& how) {
  // For the start line: the units given each standard, by standard and compiler.
  std::map<std::pair<std::string, std::string>, std::size_t> given;
  std::size_t unknown = 0;
  for (CompileJob& job : jobs) {
    if (job.args.empty() || !given_standard(job.args).empty()) continue;
    const std::string compiler = default_compiler(job);
    const std::string& standard = questions.answer(compiler, job.language);
    if (standard.empty()) {
      ++unknown;
      continue;
    }
    job.args.insert(job.args.begin() + 1, "-std=" + standard);
    ++given[{standard, compiler}];
  }
  std::string list;
  for (const auto& [key, count] : given) {
    list += (list.empty() ? "; without -std: " + std::to_string(count) + " compiled as " : ", " + std::to_string(count) + " as ") +
            key.first + " (the default of " + key.second + ")";
  }
  how += list;
  if (unknown > 0) {
    how += "; " + std::to_string(unknown) + (unknown == 1 ? " unit" : " units") +
           " without -std whose compiler could not be asked keep libclang's default";
  }
}

}  // namespace

std::string compiler_standard(const std::string& compiler, Language language) {
  MacroQuestion question = start_macros(compiler, language);
  return standard_of(finish_macros(question), language);
}

std::string standard_of(const std::string& macros, Language language) {
  if (macros.empty()) return {};
  // Without __STRICT_ANSI__ the compiler's GNU dialect of the standard.
  const std::string prefix = macro_value(macros, "__STRICT_ANSI__") ? "c" : "gnu";
  if (language == Language::Cxx) {
    const long version = standard_number(macro_value(macros, "__cplusplus"));
    if (version == 0) return {};
    static const std::pair<long, const char*> CXX[] = {
        {202002, "++2b"}, {201703, "++20"}, {201402, "++17"}, {201103, "++14"}, {199711, "++11"}};
    for (const auto& [after, name] : CXX) {
      if (version > after) return prefix + name;
    }
    return prefix + "++98";
  }
  if (!macro_value(macros, "__STDC__")) return {};
  const long version = standard_number(macro_value(macros, "__STDC_VERSION__"));
  static const std::pair<long, const char*> C[] = {{201710, "2x"}, {201112, "17"}, {199901, "11"}, {199409, "99"}};
  for (const auto& [after, name] : C) {
    if (version > after) return prefix + name;
  }
  return prefix + "89";
}

std::string given_standard(const std::vector<std::string>& args) {
  std::string standard;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("-std=", 0) == 0) {
      standard = arg.substr(5);
    } else if (arg.rfind("--std=", 0) == 0) {
      standard = arg.substr(6);
    } else if ((arg == "-std" || arg == "--std") && i + 1 < args.size()) {
      standard = args[++i];
    } else if (arg.rfind("/std:", 0) == 0) {
      standard = arg.substr(5);
    }
  }
  return standard;
}

std::optional<Language> source_language(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".c") return Language::C;
  static const std::set<std::string> CXX = {".cc", ".cpp", ".cxx", ".c++", ".C", ".cp"};
  if (CXX.count(ext) != 0) return Language::Cxx;
  return std::nullopt;
}

std::vector<std::string> absolute_arguments(const std::vector<std::string>& args, const std::string& directory) {
  static const std::vector<std::string> PATH_OPTIONS = {
      "-I", "-isystem", "-iquote", "-idirafter", "-include", "-imacros", "-F", "-iframework", "--sysroot=",
      "-isysroot", "--include-directory=", "-cxx-isystem", "-iprefix", "-iwithprefixbefore", "-iwithprefix"};
  auto absolute = [&](const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return (fs::path(directory) / path).lexically_normal().string();
  };
  std::vector<std::string> result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty()) {
      result.push_back(arg);
      continue;
    }
    if (i == 0) {  // the compiler: a path with a folder is relative to the directory too
      result.push_back(arg.find('/') != std::string::npos ? absolute(arg) : arg);
      continue;
    }
    if (arg[0] != '-') {  // an input file
      result.push_back(absolute(arg));
      continue;
    }
    // Every option that takes a path begins "-I", "-i", "-F", "-c" or "--".
    bool done = false;
    const bool path_option = arg.size() >= 2 && std::strchr("IiFc-", arg[1]) != nullptr;
    for (const std::string& option : PATH_OPTIONS) {
      if (!path_option) break;
      if (arg == option && option.back() != '=' && i + 1 < args.size()) {
        result.push_back(arg);
        result.push_back(absolute(args[++i]));
        done = true;
      } else if (arg.size() > option.size() && arg.compare(0, option.size(), option) == 0) {
        result.push_back(option + absolute(arg.substr(option.size())));
        done = true;
      }
      if (done) break;
    }
    if (!done) {
      result.push_back(arg);
      // The value of an option that takes one is no input file.
      if ((arg == "-o" || arg == "-x" || arg == "-MF" || arg == "-MT" || arg == "-MQ" || arg == "-Xclang" ||
           arg == "-target" || arg == "-arch") &&
          i + 1 < args.size()) {
        result.push_back(args[++i]);
      }
    }
  }
  return result;
}

namespace {

// A dependency-file option of the preprocessor ("-MD", "-MF file" ...): the
// build's make reads what they write; an indexer would only leave ".d" files
// in the tree or in the current folder, or fail the unit where their folder
// does not exist. `with_value` tells that the next argument is its file.
bool dependency_option(const std::string& arg, bool& with_value) {
  with_value = false;
  if (arg == "-M" || arg == "-MM" || arg == "-MD" || arg == "-MMD" || arg == "-MP" || arg == "-MG" ||
      arg == "-MV") {
    return true;
  }
  for (const char* option : {"-MF", "-MT", "-MQ", "-MJ"}) {
    if (arg.rfind(option, 0) != 0) continue;
    with_value = arg.size() == std::string_view(option).size();
    return true;
  }
  // "-Wp,-MMD,path" and the like hand the same options to the preprocessor.
  for (const char* option : {"-Wp,-MD,", "-Wp,-MMD,", "-Wp,-MF,", "-Wp,-MT,", "-Wp,-MQ,", "-Wp,-MP"}) {
    if (arg.rfind(option, 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> drop_unusable_options(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Every option dropped here begins "-i", "-X", "-W", "-f", "-e" or "-M".
    if (i == 0 || arg.size() < 2 || arg[0] != '-' || std::strchr("iXWfeM", arg[1]) == nullptr) {
      kept.push_back(arg);
      continue;
    }
    if (arg == "-include-pch") {
      ++i;  // and its file
      continue;
    }
    if (arg == "-Xclang" && i + 1 < args.size() && args[i + 1] == "-include-pch") {
      i += 3;  // -Xclang -include-pch -Xclang file
      continue;
    }
    if (arg.rfind("-include-pch=", 0) == 0 || arg == "-Winvalid-pch" || arg.rfind("-fpch-", 0) == 0 ||
        arg == "-emit-pch") {
      continue;
    }
    // Warnings made errors stop a unit that libclang would index whole: a
    // gcc build's warnings that clang does not know, or gives for the GNU
    // extensions the build relies on.
    if (arg == "-Werror" || arg.rfind("-Werror=", 0) == 0) continue;
    bool with_value = false;
    if (dependency_option(arg, with_value)) {
      if (with_value) ++i;
      continue;
    }
    kept.push_back(arg);
  }
  return kept;
}

namespace {

// guess_compile_jobs(), the compiler that stands for the guessed flags asked
// for its standard as soon as a source of its language is found.
std::vector<CompileJob> guess_jobs(const TreeFilter& tree, const std::optional<std::vector<std::string>>& listed,
                                   StandardQuestions* questions) {
  auto ask = [&](Language language) {
    if (questions != nullptr) questions->ask(language == Language::C ? "cc" : "c++", language);
  };
  if (listed && questions != nullptr) {
    for (const std::string& file : *listed) {
      if (const auto language = source_language(file)) ask(*language);
    }
  }
  const std::string& root = tree.root();
  std::set<std::string> sources;
  std::set<std::string> include_dirs;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {
      if (!entry.is_symlink(type_ec) && skipped_folder(entry.path())) it.disable_recursion_pending();
      continue;
    }
    // The walk enters no linked folder, so that the folders of its paths
    // are ROOT's own: a path that is no link is canonical as it stands.
    const fs::path& path = entry.path();
    const std::string text = path.string();
    if (const auto language = source_language(text)) {
      if (listed) continue;
      std::error_code link_ec;
      std::string file = text;
      if (entry.is_symlink(link_ec) || link_ec) {
        // A link that leads nowhere keeps its own name, which the report of
        // the unreadable file then shows.
        std::error_code exists_ec;
        file = fs::exists(path, exists_ec)
                   ? canonical_path(text)
                   : canonical_path(path.parent_path().string()) + "/" + path.filename().string();
      }
      if (tree.keeps(file)) {
        ask(*language);
        sources.insert(std::move(file));
      }
    } else if (is_header(path)) {
      // The folder of the header and its parents up to the root; left-out
      // folders too, since the kept sources may include their headers.
      std::string dir = text;
      for (;;) {
        const std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos) break;
        dir.erase(std::max<std::size_t>(slash, 1));
        if (dir != root && !path_inside(dir, root)) break;
        if (!include_dirs.insert(dir).second || dir == root) break;
      }
    }
  }
  std::vector<std::string> files(sources.begin(), sources.end());
  if (listed) files = *listed;
  // Sources that another source includes: the build compiles them only
  // within their includer (a unity file, or ae.c choosing one of its
  // ae_epoll.c, ae_kqueue.c ...).
  const std::set<std::string> known(files.begin(), files.end());
  std::map<std::string, std::string> includers;
  std::string text;
  for (const std::string& file : files) {
    const fs::path folder = fs::path(file).parent_path();
    for (const std::string& name : included_sources(file, text)) {
      const std::string included = canonical_path((folder / name).string());
      if (included != file && known.count(included) != 0) includers.try_emplace(included, file);
    }
  }
  std::vector<CompileJob> jobs;
  for (const std::string& file : files) {
    CompileJob job;
    job.file = file;
    job.guessed = true;
    const auto includer = includers.find(file);
    if (includer != includers.end()) job.included_by = includer->second;
    job.language = *source_language(file);
    if (job.language == Language::C) {
      job.args = {"clang", "-x", "c"};
    } else {
      job.args = {"clang++", "-x", "c++"};
    }
    // The tree's folders serve quoted includes ahead of the system's, and
    // angle includes only after them: a tree that carries its own copy of
    // <stdint.h> or <math.h> for another platform must not replace the
    // system's.
    for (const std::string& dir : include_dirs) job.args.push_back("-iquote" + dir);
    for (const std::string& dir : include_dirs) job.args.push_back("-idirafter" + dir);
    job.args.push_back(file);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Reads compile_commands.json in `dir`: the jobs of the files the tree
// keeps (and, with `listed`, lists), the compilers of those without -std
// asked for their standard. False when there is no database.
bool read_compile_database(const std::string& dir, const TreeFilter& tree, const std::set<std::string>* listed,
                           std::vector<CompileJob>& jobs, StandardQuestions& questions) {
  CXCompilationDatabase_Error status = CXCompilationDatabase_NoError;
  CXCompilationDatabase db = clang_CompilationDatabase_fromDirectory(dir.c_str(), &status);
  if (status != CXCompilationDatabase_NoError || db == nullptr) return false;
  CXCompileCommands commands = clang_CompilationDatabase_getAllCompileCommands(db);
  std::set<std::string> seen;
  // The canonical form of each folder the files are named in, found once:
  // a file of it that is no link is then that folder and its name.
  std::map<std::string, std::string> folders;
  auto canonical_file = [&](const fs::path& file) {
    const std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") return canonical_path(file.string());
    const auto [folder, added] = folders.try_emplace(file.parent_path().string());
    if (added) folder->second = canonical_path(folder->first);
    if (folder->second.empty()) return canonical_path(file.string());
    std::string joined = folder->second == "/" ? "/" + name : folder->second + "/" + name;
    struct stat st;
    if (::lstat(joined.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return canonical_path(file.string());
    return joined;
  };
  const unsigned count = commands != nullptr ? clang_CompileCommands_getSize(commands) : 0;
  for (unsigned i = 0; i < count; ++i) {
    CXCompileCommand command = clang_CompileCommands_getCommand(commands, i);
    const std::string directory = text_of(clang_CompileCommand_getDirectory(command));
    fs::path file = text_of(clang_CompileCommand_getFilename(command));
    if (file.is_relative()) file = fs::path(directory) / file;
    CompileJob job;
    job.file = canonical_file(file);
    if (!tree.keeps(job.file) || (listed != nullptr && listed->count(job.file) == 0) ||
        !seen.insert(job.file).second) {
      continue;
    }
    const auto language = source_language(job.file);
    if (!language) continue;
    job.language = *language;
    const unsigned argc = clang_CompileCommand_getNumArgs(command);
    std::vector<std::string> args;
    for (unsigned a = 0; a < argc; ++a) args.push_back(text_of(clang_CompileCommand_getArg(command, a)));
    if (args.empty()) continue;
    // Relative paths are made absolute here rather than with
    // -working-directory, which makes libclang change the directory of the
    // whole process while other threads compile.
    job.args = absolute_arguments(drop_unusable_options(args), directory);
    if (given_standard(job.args).empty()) questions.ask(default_compiler(job), job.language);
    jobs.push_back(std::move(job));
  }
  if (commands != nullptr) clang_CompileCommands_dispose(commands);
  clang_CompilationDatabase_dispose(db);
  return true;
}

}  // namespace

bool read_whole(const std::string& file, std::string& text, std::size_t& length, std::size_t expected) {
  length = 0;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool failed = false;
  for (;;) {
    if (text.size() - length < 4096) {
      text.resize(std::max({length + 65536, expected + 4096, text.size() + text.size() / 2}));
    }
    const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return !failed;
}

std::vector<std::string> quoted_source_includes(std::string_view text) {
  std::vector<std::string> names;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // Each '#' that only spaces and tabs stand before on its line.
  for (const char* hash = begin; hash < end; ++hash) {
    hash = static_cast<const char*>(std::memchr(hash, '#', static_cast<std::size_t>(end - hash)));
    if (hash == nullptr) break;
    const char* before = hash;
    while (before > begin && (before[-1] == ' ' || before[-1] == '\t')) --before;
    if (before > begin && before[-1] != '\n') continue;
    const char* line_end = static_cast<const char*>(std::memchr(hash, '\n', static_cast<std::size_t>(end - hash)));
    if (line_end == nullptr) line_end = end;
    const std::string_view line(hash + 1, static_cast<std::size_t>(line_end - hash - 1));
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos || line.compare(at, 7, "include") != 0) continue;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string_view::npos || line[at] != '"') continue;
    const std::size_t close = line.find('"', at + 1);
    if (close == std::string_view::npos) continue;
    std::string name(line.substr(at + 1, close - at - 1));
    if (source_language(name)) names.push_back(std::move(name));
  }
  return names;
}

std::vector<CompileJob> guess_compile_jobs(const TreeFilter& tree,
                                           const std::optional<std::vector<std::string>>& listed) {
  return guess_jobs(tree, listed, nullptr);
}

bool find_compile_jobs(const TreeFilter& tree, const std::optional<std::string>& compile_dir,
                       const std::optional<std::vector<std::string>>& listed_paths, std::vector<CompileJob>& jobs,
                       std::string& how, std::string& error, const std::function<void()>& meanwhile) {
  jobs.clear();
  // The listed sources the tree keeps; the others are no C or C++ sources
  // (headers are read through the units that include them) or left out.
  std::optional<std::vector<std::string>> listed;
  std::set<std::string> listed_set;
  if (listed_paths) {
    listed.emplace();
    for (const std::string& path : *listed_paths) {
      if (source_language(path) && tree.keeps(path) && listed_set.insert(path).second) listed->push_back(path);
    }
  }
  const std::set<std::string>* only = listed ? &listed_set : nullptr;
  StandardQuestions questions;
  std::string database;
  if (compile_dir) {
    const std::string dir = canonical_path(*compile_dir);
    std::error_code ec;
    if (dir.empty() || !fs::is_regular_file(fs::path(dir) / "compile_commands.json", ec) ||
        !read_compile_database(dir, tree, only, jobs, questions)) {
      error = "cannot read '" + (fs::path(*compile_dir) / "compile_commands.json").string() + "'";
      return false;
    }
    database = dir + "/compile_commands.json";
  } else {
    for (const std::string& dir : {tree.root(), tree.root() + "/build"}) {
      std::error_code ec;
      if (fs::is_regular_file(fs::path(dir) / "compile_commands.json", ec) &&
          read_compile_database(dir, tree, only, jobs, questions)) {
        database = dir + "/compile_commands.json";
        break;
      }
    }
  }
  if (database.empty()) {
    jobs = guess_jobs(tree, listed, &questions);
    how = "no compile database: flags guessed for " + std::to_string(jobs.size()) + " units";
    if (meanwhile) meanwhile();
    give_default_standards(jobs, questions, how);
    return true;
  }
  how = "compile database " + database + ": " + std::to_string(jobs.size()) + " units";
  if (listed) {
    // Listed sources the database lacks are compiled with guessed flags.
    std::set<std::string> found;
    for (const CompileJob& job : jobs) found.insert(job.file);
    std::vector<std::string> missing;
    for (const std::string& path : *listed) {
      if (found.count(path) == 0) missing.push_back(path);
    }
    if (!missing.empty()) {
      std::vector<CompileJob> guessed = guess_jobs(tree, missing, &questions);
      how += ", flags guessed for " + std::to_string(guessed.size()) + " listed units it lacks";
      for (CompileJob& job : guessed) jobs.push_back(std::move(job));
    }
  }
  if (meanwhile) meanwhile();
  give_default_standards(jobs, questions, how);
  return true;
}

bool read_source_list(const std::string& name, std::vector<std::string>& paths, std::string& error) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (name != "-") {
    file.open(name, std::ios::binary);
    if (!file) {
      error = "cannot read the list of sources '" + name + "'";
      return false;
    }
    in = &file;
  }
  std::set<std::string> seen;
  std::string line;
  while (std::getline(*in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string path = canonical_path(line);
    if (path.empty()) {
      error = "the list of sources '" + name + "' names a path that cannot be resolved: '" + line + "'";
      return false;
    }
    if (seen.insert(path).second) paths.push_back(path);
  }
  if (in->bad()) {
    error = "cannot read the list of sources '" + name + "'";
    return false;
  }
  return true;
}

std::string canonical_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return {};
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool path_inside(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string relative_to(const std::string& path, const std::string& root) {
  return path.substr(root == "/" ? 1 : root.size() + 1);
}

TreeFilter::TreeFilter(std::string root, std::vector<std::string> excluded) : root_(std::move(root)) {
  for (std::string pattern : excluded) {
    // "./deps/", "deps/" and ROOT/deps all name the folder deps.
    if (path_inside(pattern, root_)) pattern.erase(0, root_.size() + 1);
    while (pattern.size() > 2 && pattern.compare(0, 2, "./") == 0) pattern.erase(0, 2);
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    patterns_.push_back(pattern);
  }
}

bool TreeFilter::excluded(const std::string& path) const {
  if (patterns_.empty() || !path_inside(path, root_)) return false;
  const std::string relative = relative_to(path, root_);
  // The path and each of its folders: "deps" leaves out deps/a/b.c.
  for (std::size_t end = relative.find('/'); ; end = relative.find('/', end + 1)) {
    const std::string part = relative.substr(0, end);
    for (const std::string& pattern : patterns_) {
      if (fnmatch(pattern.c_str(), part.c_str(), 0) == 0) return true;
    }
    if (end == std::string::npos) return false;
  }
}

}  // namespace kevo::zul
