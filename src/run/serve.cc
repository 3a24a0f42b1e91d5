// kevo --serve: one process that answers question after question, so that an
// editor pays for starting kevo once instead of once a question. Each
// question is a whole run, as a fresh kevo would make it: the tables are
// opened (and their commit stamps compared) anew, and what the run writes to
// standard output and standard error is caught and sent back with its exit
// status.
//
// A question is one line, a JSON array [ID, [ARGUMENT, ...]]: ID an integer,
// each ARGUMENT a string, the arguments of a kevo command line after the
// program's name. The answer is one line, [ID, {"status": S, "out": TEXT,
// "err": TEXT}], the form of a message on Vim's JSON channels. Bytes of the
// texts that are not UTF-8 pass as they are.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit_status.h"
#include "base/output.h"
#include "platform/platform.h"
#include "run/options.h"

namespace kevo {
namespace {

const char* const SERVE = "kevo --serve: ";

// Reads a request: [ID, [STRING, ...]]. The ID is kept as its text.
class RequestReader {
 public:
  explicit RequestReader(std::string_view text) : text_(text) {}

  bool read(std::string& id, std::vector<std::string>& args, std::string& error) {
    if (!expect('[') || !read_integer(id) || !expect(',') || !expect('[')) return fail(error);
    skip_space();
    if (!at(']')) {
      do {
        std::string argument;
        if (!read_string(argument)) return fail(error);
        args.push_back(std::move(argument));
      } while (accept(','));
    }
    if (!expect(']') || !expect(']')) return fail(error);
    skip_space();
    if (pos_ != text_.size()) {
      problem_ = "text after the request";
      return fail(error);
    }
    return true;
  }

 private:
  bool fail(std::string& error) {
    error = problem_.empty() ? "not a request [ID, [ARGUMENT, ...]]" : problem_;
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
  }
  bool at(char c) { return pos_ < text_.size() && text_[pos_] == c; }
  bool accept(char c) {
    skip_space();
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  bool expect(char c) { return accept(c); }

  bool read_integer(std::string& id) {
    skip_space();
    const std::size_t start = pos_;
    if (at('-')) ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == digits) {
      problem_ = "the request's ID is not an integer";
      return false;
    }
    id = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  bool read_hex(unsigned& value) {
    if (pos_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  static void put_utf8(unsigned code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // A \uXXXX escape (a surrogate pair for a code point past U+FFFF).
  bool read_unicode(std::string& out) {
    unsigned code = 0;
    if (!read_hex(code)) return false;
    if (code >= 0xD800 && code < 0xDC00) {
      unsigned low = 0;
      if (text_.substr(pos_, 2) != "\\u") return false;
      pos_ += 2;
      if (!read_hex(low) || low < 0xDC00 || low >= 0xE000) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return false;
    }
    if (code == 0) {
      problem_ = "an argument holds a NUL character";
      return false;
    }
    put_utf8(code, out);
    return true;
  }

  bool read_string(std::string& out) {
    skip_space();
    if (!at('"')) return false;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!read_unicode(out)) return false;
          break;
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string problem_;
};

void put_json_string(std::string_view text, std::string& out) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string response(const std::string& id, int status, std::string_view out, std::string_view err) {
  std::string line = "[" + id + ",{\"status\":" + std::to_string(status) + ",\"out\":";
  line.reserve(line.size() + out.size() + err.size() + 32);
  put_json_string(out, line);
  line += ",\"err\":";
  put_json_string(err, line);
  line += "}]";
  return line;
}

// Everything written to a temporary file; closes it.
std::string take_text(FILE* file) {
  std::string text;
  if (std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

// Reads one line without its end; false at the end of the input.
bool read_line(FILE* in, std::string& line) {
  line.clear();
  char buffer[4096];
  bool any = false;
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    any = true;
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }
  return any;
}

}  // namespace

std::string serve_answer(std::string_view request) {
  std::string id = "0";
  std::vector<std::string> args;
  std::string error;
  if (!RequestReader(request).read(id, args, error)) {
    return response(id, EXIT_BAD_COMMAND, "", std::string(SERVE) + error + "\n");
  }
  std::vector<char*> argv;
  std::string program = "kevo";
  argv.push_back(program.data());
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  if (edit_requested(argc, argv.data())) {
    return response(id, EXIT_BAD_COMMAND, "",
                    std::string(SERVE) + "-e starts an editor, which a served question cannot: run kevo itself\n");
  }
  FILE* out = std::tmpfile();
  FILE* err = out != nullptr ? std::tmpfile() : nullptr;
  if (err == nullptr) {
    const std::string why = std::strerror(errno);
    if (out != nullptr) std::fclose(out);
    return response(id, EXIT_BAD_COMMAND, "", std::string(SERVE) + "cannot create a temporary file: " + why + "\n");
  }
  out_standard_streams(out, err);
  const int status = run_kevo(argc, argv.data());
  out_standard_streams(nullptr, nullptr);
  const std::string out_text = take_text(out);
  const std::string err_text = take_text(err);
  return response(id, status, out_text, err_text);
}

int serve_questions(FILE* in, FILE* out) {
  platform::report_broken_pipes();
  for (std::string line; read_line(in, line);) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string answer = serve_answer(line) + "\n";
    if (std::fwrite(answer.data(), 1, answer.size(), out) != answer.size() || std::fflush(out) != 0) return 1;
  }
  return 0;
}

}  // namespace kevo
