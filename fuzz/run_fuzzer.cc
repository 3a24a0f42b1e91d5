// Fuzz target: one whole run in-process. The input holds an argument vector
// and the five table files:
//   byte 0           number of arguments (modulo 10)
//   per argument     one length byte, then that many bytes
//   per table        two bytes little-endian length, then that many bytes,
//                    in the order CS, CD, CE, CF, CN; a table the input runs
//                    out before is absent.
// The run happens in a private directory. Standard output goes to /dev/null,
// -o files stay inside the directory, and editor commands are recorded,
// never executed. The editor prompt finds no console and is answered Q.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf/database.h"
#include "fuzz_common.h"
#include "run/options.h"
#include "source/locations.h"

namespace {

std::size_t commands_recorded = 0;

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
  // KEVO_FUZZ_SHOW_OUTPUT keeps the runs' output, to look at a reproduced input.
  if (std::getenv("KEVO_FUZZ_SHOW_OUTPUT") == nullptr) kevo::fuzz::discard_stdout();
  kevo::set_command_runner([](const std::string&) { ++commands_recorded; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto remaining = [&] { return size - at; };

  std::vector<std::string> arguments = {"kevo"};
  const std::size_t count = size > 0 ? data[at++] % 10u : 0;
  for (std::size_t i = 0; i < count && remaining() > 0; ++i) {
    std::size_t length = data[at++];
    if (length > remaining()) length = remaining();
    std::string argument(reinterpret_cast<const char*>(data + at), length);
    at += length;
    // An argument ends at its first zero byte, as on a real command line.
    argument.resize(std::strlen(argument.c_str()));
    arguments.push_back(confine_output_option(argument));
  }

  for (const kevo::TableSpec& spec : kevo::TABLES) {
    unlink(spec.default_name);
    if (remaining() < 2) continue;
    std::size_t length = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
    at += 2;
    if (length > remaining()) length = remaining();
    kevo::fuzz::write_bytes(spec.default_name, data + at, length);
    at += length;
  }

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int status = kevo::run_kevo(static_cast<int>(arguments.size()), argv.data());
  if (status != 0 && status != 100 && status != 101 && status != 102) {
    std::fprintf(stderr, "run ended with status %d\n", status);
    std::abort();
  }
  return 0;
}
