// Fuzz target: the text functions. The input is cut into three texts at its
// first two zero bytes (pattern or path, template, second path); the byte
// after the last cut gives the line number's low bits.
#include <string>

#include "dbf/database.h"
#include "fuzz_common.h"
#include "run/options.h"
#include "source/locations.h"

namespace {

using namespace kevo;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

std::size_t commands_recorded = 0;

void check_pattern(const std::string& input) {
  std::string key = input;
  const MatchKind kind = normalize_pattern(key);
  check(kind == MATCH_EXACT || kind == MATCH_PREFIX || kind == MATCH_SUBSTRING, "an unknown match kind");
  check(key.size() <= input.size(), "the key grew");
  check(key.find('\t') == std::string::npos, "a tab survived");
  check(key.find("  ") == std::string::npos, "a run of spaces survived");
  if (kind == MATCH_PREFIX && !key.empty()) check(input.find('*') != std::string::npos, "a prefix without a star");

  std::string trimmed = input;
  trim_pattern(trimmed);
  check(trimmed.size() <= input.size(), "trimming grew the text");
  check(trimmed.empty() || (trimmed.front() != ' ' && trimmed.back() != ' '), "trimming left an outer space");
}

void check_path(const std::string& input, char native, char foreign) {
  std::string text = input;
  normalize_path(text, native, foreign);
  check(text.size() <= input.size(), "normalize_path grew the text");
  const bool untouched = input.size() >= 2 && input[0] == native && input[1] == native;
  if (untouched) {
    check(text == input, "a text beginning with two separators was changed");
    return;
  }
  check(text.find(foreign) == std::string::npos, "a foreign separator survived");
  const std::string pair{native, native};
  check(text.find(pair, 1) == std::string::npos, "a run of separators survived");
  std::string again = text;
  normalize_path(again, native, foreign);
  check(again == text, "normalize_path is not settled after one pass");
}

void check_split(const std::string& input) {
  const PathParts parts = split_path(input);
  const std::string joined = parts.drive + parts.directory + parts.name + parts.extension;
  check(joined.size() == input.size(), "split_path lost or added characters");
  for (std::size_t i = 0; i < input.size(); ++i) {
    const bool separator = input[i] == '/' || input[i] == '\\';
    if (separator && i >= parts.drive.size()) {
      check(joined[i] == '/' || joined[i] == '\\', "a separator was not kept as one");
    } else {
      check(joined[i] == input[i], "split_path changed a character");
    }
  }
  check(parts.extension.empty() || parts.extension[0] == '.', "an extension without its dot");

  for (const TableSpec& spec : TABLES) {
    const std::string path = db_table_path(input, spec.default_name, spec.suffix);
    const std::string suffix = spec.suffix;
    check(path == spec.default_name ||
              (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0),
          "a table path without its suffix");
  }
}

void check_template(const std::string& form, const std::string& path, std::int32_t line) {
  const std::string text = fill_location_template(form, path, line);
  const bool has_line = form.find("%d") != std::string::npos;
  const bool has_path = form.find("%s") != std::string::npos;
  if (!has_line && !has_path) {
    check(text == form + " " + path, "a template without conversions was not kept");
  } else {
    // Each conversion is filled at most once: the line takes at most 11
    // characters, and nothing else is added.
    check(text.size() <= form.size() + path.size() + 11, "a filled template holds more than was passed");
  }
  const std::size_t before = commands_recorded;
  run_location_command(path, line, form, true);
  check(commands_recorded - before <= (form.empty() ? 0u : 1u), "more commands than locations");
  run_location_command(path, line, form, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kevo::fuzz::discard_stdout();
  kevo::set_command_runner([](const std::string&) { ++commands_recorded; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\0');
  const std::string a = input.substr(0, first);
  std::string form;
  std::string b;
  std::int32_t line = 0;
  if (first != std::string::npos) {
    const std::size_t second = input.find('\0', first + 1);
    form = input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) {
      b = input.substr(second + 1);
      if (!b.empty()) {
        line = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) * 0x01010101u);
        b.erase(0, 1);
      }
    }
  }

  check_pattern(a);
  check_path(a, '/', '\\');
  check_path(a, '\\', '/');
  std::string native = a;
  normalize_path(native);
  check_split(a);
  check_template(form, a, line);
  check_template(form, b, -line);
  const std::string directory = source_dir(b.substr(0, 1), a);
  check(a == USER_DEFINED_PATH ? directory == a : directory.size() == a.size() + (b.empty() ? 0 : 2),
        "source_dir joined something else");
  return 0;
}
