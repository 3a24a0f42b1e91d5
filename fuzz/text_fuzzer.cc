// Fuzz target: the text functions. The input is cut into three texts at its
// first two zero bytes (pattern or path, template, second path); the byte
// after the last cut gives the line number's low bits.
#include <optional>
#include <string>

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

#include "dbf/database.h"
#include "fuzz_common.h"
#include "run/options.h"
#include "source/locations.h"

namespace {

using namespace kevo;

using fuzz::check;

// Editor commands are counted, never run.
class CountingRunner final : public CommandRunner {
 public:
  void run(const std::string&) override { ++count; }
  std::size_t count = 0;
};
CountingRunner commands_recorded;

// Reference versions, step by step as the functions are defined; the fast
// versions must give the same results.

MatchKind reference_normalize_pattern(std::string& text) {
  // White space: a tab becomes a space; a space at the very start, or right
  // behind another space, goes, and the same place is looked at again.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\t') text[i] = ' ';
    if (text[i] == ' ' && (i == 0 || text[i - 1] == ' ')) {
      text.erase(i, 1);
      continue;
    }
    ++i;
  }
  // trim_pattern: the spaces at both ends, then inner runs when more than 3
  // characters remain.
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > 3) {
    for (std::size_t i = 1; i < text.size();) {
      if (text[i] == ' ' && text[i - 1] == ' ') {
        text.erase(i, 1);
      } else {
        ++i;
      }
    }
  }
  if (!text.empty() && text[0] == '*') {
    text.erase(0, 1);
    return text.empty() ? MATCH_PREFIX : MATCH_SUBSTRING;
  }
  const std::size_t star = text.find('*');
  if (star != std::string::npos && star + 1 == text.size()) {
    text.pop_back();
    return MATCH_PREFIX;
  }
  return MATCH_EXACT;
}

void reference_normalize_path(std::string& text, char native, char foreign) {
  if (text.size() >= 2 && text[0] == native && text[1] == native) return;
  std::size_t place = 0;
  for (std::size_t step = 0; place < text.size(); ++step) {
    if (text[place] == foreign) text[place] = native;
    if (step >= 2 && place > 0 && text[place] == native && text[place - 1] == native) {
      text.erase(place, 1);
    } else {
      ++place;
    }
  }
}

// The template filled as a printf format, for the templates where that is
// well defined: every conversion is "%%", or the one "%d" or the one "%s"
// that a plain substring search finds. Empty when the template is not such.
std::optional<std::string> reference_fill(const std::string& form, const std::string& path, std::int32_t line) {
  const std::size_t d = form.find("%d");
  const std::size_t s = form.find("%s");
  if (d == std::string::npos && s == std::string::npos) return form + " " + path;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  bool d_converted = false;
  bool s_converted = false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] != '%') continue;
    if (i + 1 < form.size() && form[i + 1] == '%') {
      ++i;
    } else if (i == d || i == s) {
      (i == d ? d_converted : s_converted) = true;
      ++i;
    } else {
      return std::nullopt;
    }
  }
  // A "%d" or "%s" found inside "%%d" or "%%s" is no conversion for printf.
  if ((d != std::string::npos && !d_converted) || (s != std::string::npos && !s_converted)) return std::nullopt;
  if (form.find('\0') != std::string::npos) return std::nullopt;
  char buffer[4096];
  int n;
  if (d != std::string::npos && s != std::string::npos) {
    n = d < s ? std::snprintf(buffer, sizeof buffer, form.c_str(), line, path.c_str())
              : std::snprintf(buffer, sizeof buffer, form.c_str(), path.c_str(), line);
  } else if (d != std::string::npos) {
    n = std::snprintf(buffer, sizeof buffer, form.c_str(), line);
  } else {
    n = std::snprintf(buffer, sizeof buffer, form.c_str(), path.c_str());
  }
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

void check_pattern(const std::string& input) {
  std::string key = input;
  const MatchKind kind = normalize_pattern(key);
  check(kind == MATCH_EXACT || kind == MATCH_PREFIX || kind == MATCH_SUBSTRING, "an unknown match kind");
  std::string reference = input;
  check(reference_normalize_pattern(reference) == kind && reference == key, "normalize_pattern differs");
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
  std::string reference = input;
  reference_normalize_path(reference, native, foreign);
  check(reference == text, "normalize_path differs");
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

  for (const TableSpec& entry : TABLES) {
    const std::string path = db_table_path(input, entry.default_name, entry.suffix);
    const std::string want = parts.name.empty()
                                 ? std::string(entry.default_name)
                                 : parts.drive + parts.directory + parts.name.substr(0, 6) + entry.suffix;
    check(path == want, "a table path other than drive, directory, 6 characters of the name and the suffix");
  }
}

void check_template(const std::string& form, const std::string& path, std::int32_t line) {
  const std::string text = fill_location_template(form, path, line);
  if (const std::optional<std::string> reference = reference_fill(form, path, line)) {
    check(*reference == text, "fill_location_template differs");
  }
  const bool has_line = form.find("%d") != std::string::npos;
  const bool has_path = form.find("%s") != std::string::npos;
  if (!has_line && !has_path) {
    check(text == form + " " + path, "a template without conversions was not kept");
  } else {
    // Each conversion is filled at most once: the line takes at most 11
    // characters, and nothing else is added.
    check(text.size() <= form.size() + path.size() + 11, "a filled template holds more than was passed");
  }
  const std::size_t before = commands_recorded.count;
  run_location_command(path, line, form, true, commands_recorded);
  check(commands_recorded.count - before <= (form.empty() ? 0u : 1u), "more commands than locations");
  run_location_command(path, line, form, false, commands_recorded);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kevo::fuzz::discard_stdout();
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
