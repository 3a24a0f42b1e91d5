#include "lsp/framing.h"

#include <cctype>

namespace kevo::lsp {
namespace {

constexpr std::string_view LENGTH_HEADER = "content-length";
// A header block longer than this without its closing empty line is no header.
constexpr std::size_t MAX_HEADER_BLOCK = 64 * 1024;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The offset of the next "Content-Length" at or after `from`, or npos.
std::size_t find_length_header(std::string_view text, std::size_t from) {
  for (std::size_t i = text.find_first_of("cC", from); i != std::string_view::npos;
       i = text.find_first_of("cC", i + 1)) {
    if (starts_with_ignoring_case(text.substr(i), LENGTH_HEADER)) return i;
  }
  return std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A header the way a sender writes it: "Content-Length:", blanks, digits,
// CR LF. JSON text never holds a raw CR LF, so this cannot be part of a body.
bool is_header_start(std::string_view text) {
  if (!starts_with_ignoring_case(text, LENGTH_HEADER)) return false;
  std::size_t i = LENGTH_HEADER.size();
  if (i >= text.size() || text[i] != ':') return false;
  ++i;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > digits && text.substr(i, 2) == "\r\n";
}

// Where another message's header begins among the first `limit` bytes of
// `text`, or npos. A header block ends in an empty line, so only the stretch
// before a CR LF CR LF is searched; the header may reach beyond `limit`.
constexpr std::size_t HEADER_WINDOW = 256;

std::size_t header_inside(std::string_view text, std::size_t limit) {
  text = text.substr(0, limit + HEADER_WINDOW);
  for (std::size_t end = text.find("\r\n\r\n"); end != std::string_view::npos; end = text.find("\r\n\r\n", end + 1)) {
    const std::size_t from = end > HEADER_WINDOW ? end - HEADER_WINDOW : 0;
    for (std::size_t at = find_length_header(text, from); at != std::string_view::npos && at < end && at < limit;
         at = find_length_header(text, at + 1)) {
      if (is_header_start(text.substr(at))) return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string frame_message(std::string_view body) {
  std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  message.append(body);
  return message;
}

void MessageReader::feed(std::string_view bytes) { buffer_.append(bytes); }

void MessageReader::compact() {
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536 && start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

MessageReader::Event MessageReader::fault(std::string cause, std::size_t resume_from) {
  const std::size_t next = find_length_header(buffer_, resume_from);
  if (next != std::string::npos) {
    start_ = next;
  } else {
    // Keep a tail that may be the beginning of the next header.
    std::size_t from = resume_from < buffer_.size() ? resume_from : buffer_.size();
    std::size_t keep = 0;
    for (std::size_t n = LENGTH_HEADER.size() - 1; n > 0; --n) {
      if (buffer_.size() - from >= n &&
          starts_with_ignoring_case(std::string_view(buffer_).substr(buffer_.size() - n), LENGTH_HEADER.substr(0, n))) {
        keep = n;
        break;
      }
    }
    start_ = buffer_.size() - keep > from ? buffer_.size() - keep : from;
  }
  in_body_ = false;
  compact();
  return {Event::FAULT, std::move(cause)};
}

MessageReader::Event MessageReader::next() {
  if (in_body_) {
    if (buffer_.size() - start_ < body_length_) return {};
    // A length announced too long swallows the next message's header: the
    // body ends where that header begins.
    const std::size_t cut = header_inside(std::string_view(buffer_).substr(start_), body_length_);
    if (cut != std::string::npos) body_length_ = cut;
    Event event{Event::MESSAGE, buffer_.substr(start_, body_length_)};
    start_ += body_length_;
    in_body_ = false;
    compact();
    return event;
  }
  const std::string_view pending = std::string_view(buffer_).substr(start_);
  if (pending.empty()) return {};
  std::size_t at = 0;
  bool have_length = false;
  std::size_t length = 0;
  while (true) {
    const std::size_t end = pending.find('\n', at);
    if (end == std::string_view::npos) {
      if (pending.size() > MAX_HEADER_BLOCK) {
        return fault("a header block longer than " + std::to_string(MAX_HEADER_BLOCK) + " bytes",
                     start_ + pending.size());
      }
      return {};
    }
    std::string_view line = pending.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t after = end + 1;
    if (line.empty()) {
      if (!have_length) return fault("a message without a Content-Length header", start_ + after);
      start_ += after;
      in_body_ = true;
      body_length_ = length;
      return next();
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        line.substr(0, colon).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") !=
            std::string_view::npos) {
      return fault("a header line that is no \"Name: value\"", start_ + (at + 1 <= end ? at + 1 : end));
    }
    if (colon == LENGTH_HEADER.size() && starts_with_ignoring_case(line, LENGTH_HEADER)) {
      const std::string_view value = trim(line.substr(colon + 1));
      bool valid = !value.empty() && value.size() <= 19;
      std::size_t parsed = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') {
          valid = false;
          break;
        }
        parsed = parsed * 10 + static_cast<std::size_t>(c - '0');
      }
      if (!valid) return fault("a Content-Length that is no number", start_ + after);
      if (parsed > max_length_) {
        return fault("a Content-Length of " + std::string(value) + " bytes, more than the limit of " +
                         std::to_string(max_length_),
                     start_ + after);
      }
      have_length = true;
      length = parsed;
    }
    at = after;
  }
}

void MessageReader::idle() {
  if (!in_body_) return;
  const std::size_t cut = header_inside(std::string_view(buffer_).substr(start_), buffer_.size() - start_);
  if (cut != std::string::npos) body_length_ = cut;
}

}  // namespace kevo::lsp
