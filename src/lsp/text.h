// Texts as the protocol sees them: file URIs and the paths they name, lines
// and UTF-16 columns, and the identifier under a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevo::lsp {

/// The file URI of an absolute path: "file://" and the path with every byte
/// other than letters, digits, "-._~" and "/" percent-encoded (UTF-8 bytes
/// of non-ASCII characters included).
std::string path_to_uri(std::string_view path);

/// The absolute path a "file" URI names (scheme case-insensitive, authority
/// empty or "localhost", percent escapes decoded, query and fragment
/// dropped). None for another scheme, a remote host, a malformed escape, an
/// escaped NUL or a path that is not absolute.
std::optional<std::string> uri_to_path(std::string_view uri);

/// Line `line` (0-based) of a text without its line end; lines end in "\n",
/// "\r\n" or "\r". None past the last line (a text of n line ends has n + 1
/// lines).
std::optional<std::string_view> line_at(std::string_view text, std::uint32_t line);

/// The byte offset in a UTF-8 line of a column counted in UTF-16 code units;
/// a column past the end gives the line's length, one inside a character its
/// start. A byte that starts no valid sequence counts as one unit.
std::size_t utf16_to_byte(std::string_view line, std::uint32_t column);
/// The UTF-16 column of a byte offset in a UTF-8 line (at most the line's).
std::uint32_t byte_to_utf16(std::string_view line, std::size_t offset);

/// True for a byte that can be part of a C or C++ identifier: letters,
/// digits, '_', '$' and the bytes of non-ASCII characters.
bool is_identifier_byte(unsigned char c);

/// The identifier under byte `offset` of a line, or the one that ends there;
/// empty when there is none (a number is none). `start` receives its offset.
std::string_view identifier_at(std::string_view line, std::size_t offset, std::size_t* start = nullptr);

/// The byte offsets at which `word` stands in `line` as a whole identifier
/// in code, outside literals and comments (anywhere when it stands only there).
std::vector<std::size_t> word_offsets(std::string_view line, std::string_view word);

}  // namespace kevo::lsp
