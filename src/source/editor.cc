#include <cctype>
#include <optional>

#include "platform/platform.h"
#include "base/output.h"
#include "source/locations.h"

namespace kevo {
namespace {

class SystemCommandRunner final : public CommandRunner {
 public:
  void run(const std::string& command) override { platform::run_command(command); }
};

}  // namespace

CommandRunner& system_command_runner() {
  static SystemCommandRunner runner;
  return runner;
}

std::string fill_location_template(const std::string& form, const std::string& path, std::int32_t line) {
  const bool has_line = form.find("%d") != std::string::npos;
  const bool has_path = form.find("%s") != std::string::npos;
  if (!has_line && !has_path) return form + " " + path;
  // Our own substitution, never the template as a printf format: the first
  // "%d" and the first "%s" are filled, "%%" is one percent sign, and every
  // other conversion is copied as it stands.
  std::string text;
  text.reserve(form.size() + path.size() + 12);
  bool line_done = false;
  bool path_done = false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = form[i];
    const char next = i + 1 < form.size() ? form[i + 1] : '\0';
    if (c == '%' && next == '%') {
      text += '%';
      ++i;
    } else if (c == '%' && next == 'd' && !line_done) {
      text += std::to_string(line);
      line_done = true;
      ++i;
    } else if (c == '%' && next == 's' && !path_done) {
      text += path;
      path_done = true;
      ++i;
    } else {
      text += c;
    }
  }
  return text;
}

std::string default_editor_command(const std::string& fallback) {
  const std::optional<std::string> editor = platform::user_editor();
  if (!editor) return fallback;
  std::string form;
  for (const char c : *editor) {
    form += c;
    if (c == '%') form += '%';
  }
  return form + " +%d %s";
}

void run_location_command(const std::string& path, std::int32_t line, const std::string& form, bool execute,
                          CommandRunner& runner) {
  if (form.empty()) return;
  if (!execute) {
    out_print("%s\n", fill_location_template(form, path, line).c_str());
    return;
  }
  // The path comes from the database: it goes into the command line as one
  // literal word, so that no file name can change what the command does.
  std::string quoted;
  std::string why;
  if (!platform::quote_argument(path, quoted, why)) {
    out_print("error, file name '%s' cannot be passed to the editor safely: %s\n", path.c_str(), why.c_str());
    return;
  }
  runner.run(fill_location_template(form, quoted, line));
}

char ask_ynq() {
  // The question has no line end; on a terminal or in a file it would stay
  // in the buffer while the user is asked for a key.
  out_flush();
  for (;;) {
    const int key = platform::read_console_key();
    if (key < 0) {
      // No console to ask: taken as Quit, never waiting.
      out_print("%c\n", 'Q');
      return 'Q';
    }
    const char answer = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    if (answer == 'Y' || answer == 'N' || answer == 'Q') {
      out_print("%c\n", answer);
      return answer;
    }
  }
}

}  // namespace kevo
