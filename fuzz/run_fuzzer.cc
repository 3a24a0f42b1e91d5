// Fuzz target: one whole run in-process. The input holds an argument vector
// and the five table files:
//   byte 0           number of arguments (the byte modulo 10); the byte
//                    divided by 10, when not 0, is k: the run is made twice,
//                    once whole and once with its k-th allocation refused
//   per argument     one length byte, then that many bytes
//   per table        two bytes little-endian length, then that many bytes,
//                    in the order CS, CD, CE, CF, CN; a table the input runs
//                    out before is absent.
// The run happens in a private directory. Standard output and standard error
// are caught for each run, -o files stay inside the directory, and editor
// commands are recorded, never executed. The editor prompt finds no console
// and is answered Q. Every allocation, std::string's included, goes through
// the allocation-failure seam (operator new below).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dbf/database.h"
#include "fuzz_common.h"
#include "run/options.h"
#include "base/output.h"
#include "source/locations.h"
#include "../tests/sweep/alloc_hook.h"

// Every allocation goes through the refusal seam: tests/sweep/alloc_hook.cc,
// linked into this target, replaces the global operator new.

namespace {

// Editor commands are counted, never run.
class CountingRunner final : public kevo::CommandRunner {
 public:
  void run(const std::string&) override { ++count; }
  std::size_t count = 0;
};
CountingRunner commands_recorded;
const std::string OUT_OF_MEMORY = "\n\nfatal error: out of memory\n";

using kevo::fuzz::check;

struct Captured {
  int status = -1;
  std::string out;
  std::string err;
  bool refused = false;  ///< the k-th allocation was reached and refused
};

// One run with standard output and standard error caught in memory.
// One run with standard output and standard error caught in memory.
Captured run_once(std::vector<std::string> arguments, std::uint64_t refuse) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char* out_buffer = nullptr;
  char* err_buffer = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  FILE* saved_out = stdout;
  FILE* saved_err = stderr;
  std::fflush(stdout);
  stdout = open_memstream(&out_buffer, &out_size);
  stderr = open_memstream(&err_buffer, &err_size);
  check(stdout != nullptr && stderr != nullptr, "no memory stream");
  Captured result;
  kevo::alloc_fail_at(refuse);
  result.status = kevo::run_kevo(static_cast<int>(arguments.size()), argv.data(), commands_recorded);
  result.refused = refuse != 0 && kevo::alloc_count() >= refuse;
  kevo::alloc_fail_at(0);
  std::fclose(stdout);
  std::fclose(stderr);
  stdout = saved_out;
  stderr = saved_err;
  result.out.assign(out_buffer, out_size);
  result.err.assign(err_buffer, err_size);
  std::free(out_buffer);
  std::free(err_buffer);
  return result;
}

bool valid_status(int status) { return status == 0 || (status >= 100 && status <= 102); }

// Keeps -o inside the private directory: a name with a separator becomes one
// that cannot be opened, any other name keeps at most 8 letters and digits.
std::string confine_output_option(const std::string& argument) {
  if (argument.size() < 2 || argument[0] != '-' || argument[1] != 'o') return argument;
  const std::string text = argument.substr(2);
  if (text.find('/') != std::string::npos) return "-ono-such-dir/out";
  std::string name;
  for (char c : text) {
    if (name.size() < 8 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      name += c;
    }
  }
  return "-o" + name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kevo::fuzz::require_no_console();
  if (chdir(kevo::fuzz::scratch_dir().c_str()) != 0) std::abort();
  // A source file that the seed database names, so that the freshness
  // check finds a file to compare.
  static const char SOURCE[] = "int x = 12;\n";
  kevo::fuzz::write_bytes("src.c", reinterpret_cast<const std::uint8_t*>(SOURCE), sizeof SOURCE - 1);
  unsetenv("KEVOBASE");
  unsetenv("KEVOEDIT");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto remaining = [&] { return size - at; };

  std::vector<std::string> arguments = {"kevo"};
  const std::size_t count = size > 0 ? data[0] % 10u : 0;
  const std::uint64_t refuse = size > 0 ? data[0] / 10u : 0;
  if (size > 0) ++at;
  for (std::size_t i = 0; i < count && remaining() > 0; ++i) {
    std::size_t length = data[at++];
    if (length > remaining()) length = remaining();
    std::string argument(reinterpret_cast<const char*>(data + at), length);
    at += length;
    // An argument ends at its first zero byte, as on a real command line.
    argument.resize(std::strlen(argument.c_str()));
    arguments.push_back(confine_output_option(argument));
  }

  for (const kevo::TableSpec& entry : kevo::TABLES) {
    unlink(entry.default_name);
    if (remaining() < 2) continue;
    std::size_t length = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
    at += 2;
    if (length > remaining()) length = remaining();
    kevo::fuzz::write_bytes(entry.default_name, data + at, length);
    at += length;
  }

  const Captured whole = run_once(arguments, 0);
  check(valid_status(whole.status), "a status outside 0, 100, 101, 102");
  check(whole.err.empty(), "a complete run wrote to standard error");
  if (refuse == 0) return 0;

  // The same run with its k-th allocation refused: the out-of-memory message
  // once on standard error and last on the current output, what came before
  // it as in the complete run, and the status reached so far.
  const Captured stopped = run_once(arguments, refuse);
  if (!stopped.refused) {
    check(stopped.status == whole.status && stopped.out == whole.out && stopped.err.empty(),
          "a run without a refused allocation differs from the complete run");
    return 0;
  }
  check(stopped.err == OUT_OF_MEMORY, "a refused allocation without the out-of-memory message exactly once");
  std::string printed = stopped.out;
  const bool on_stdout = printed.size() >= OUT_OF_MEMORY.size() &&
                         printed.compare(printed.size() - OUT_OF_MEMORY.size(), OUT_OF_MEMORY.size(),
                                         OUT_OF_MEMORY) == 0;
  if (on_stdout) printed.resize(printed.size() - OUT_OF_MEMORY.size());
  // With -o the message and the output before it are in the file instead.
  check(whole.out.compare(0, printed.size(), printed) == 0, "a stopped run printed what the complete run does not");
  if (whole.status == 0) {
    check(stopped.status == 100, "a stopped run ended with the usage status");
  } else {
    check(stopped.status >= 100 && stopped.status <= whole.status, "a stopped run ended with a status not reached");
  }
  return 0;
}
