#include "platform/platform.h"
#include "source/locations.h"

namespace kevo {

std::string source_dir(const std::string& drive, const std::string& path) {
  if (path == USER_DEFINED_PATH) return path;
  std::string directory = drive;
  if (!drive.empty()) directory += ':';
  directory += path;
  return directory;
}

std::string source_dir(const CfRow& file) { return source_dir(file.drive, file.path); }

std::string source_path(const CfRow& file) { return source_dir(file) + file.fname; }

std::string display_path(const CfRow& file) {
  std::string text = source_dir(file);
  normalize_path(text);
  return text + file.fname;
}

void normalize_path(std::string& text, char native, char foreign) {
  if (text.size() >= 2 && text[0] == native && text[1] == native) return;
  // One pass with a read and a write position does what removing a character
  // and looking at the same place again does: the first two characters are
  // always kept, and every later separator that follows a separator goes.
  std::size_t write = 0;
  for (std::size_t read = 0; read < text.size(); ++read) {
    char c = text[read];
    if (c == foreign) c = native;
    if (write >= 2 && c == native && text[write - 1] == native) continue;
    text[write++] = c;
  }
  text.resize(write);
}

void normalize_path(std::string& text) {
  normalize_path(text, platform::native_separator(), platform::foreign_separator());
}

std::string_view without_leading_blanks(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\f\v");
  return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

}  // namespace kevo
