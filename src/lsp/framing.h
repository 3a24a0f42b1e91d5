// The base protocol: messages framed by a header block ("Content-Length: N",
// other headers ignored, an empty line) and N bytes of JSON body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kevo::lsp {

/// The header and the body of one outgoing message.
std::string frame_message(std::string_view body);

/// Cuts the bytes read from the client into message bodies. Framing faults
/// (a header line without a colon, no Content-Length, a length that is no
/// number or exceeds the limit) come out as errors; the reader then skips to
/// the next "Content-Length" header, so one bad message costs only itself.
class MessageReader {
 public:
  /// The longest body accepted; a longer announced length is a fault.
  static constexpr std::size_t DEFAULT_MAX_LENGTH = std::size_t{256} << 20;

  explicit MessageReader(std::size_t max_length = DEFAULT_MAX_LENGTH) : max_length_(max_length) {}

  struct Event {
    enum Kind { NONE, MESSAGE, FAULT } kind = NONE;
    std::string text;  ///< the body of a MESSAGE, the cause of a FAULT
  };

  /// Appends bytes read from the client.
  void feed(std::string_view bytes);

  /// The next message or fault from the bytes fed so far; NONE when more
  /// bytes are needed.
  Event next();

  /// Tells the reader that no byte has come for a while. A body that still
  /// waits for bytes but already holds the start of another message's
  /// header was announced too long: it ends where that header begins, so
  /// the client, which waits for an answer, is not kept waiting for ever.
  void idle();

  /// True while part of a message is buffered.
  bool waiting() const { return buffer_.size() > start_; }

 private:
  Event fault(std::string cause, std::size_t resume_from);
  void compact();

  std::string buffer_;
  std::size_t start_ = 0;          ///< first byte not yet consumed
  bool in_body_ = false;           ///< a header block was read, its body is awaited
  std::size_t body_length_ = 0;
  std::size_t max_length_;
};

}  // namespace kevo::lsp
