// The table file layout, shared by the reader and the writer. A table file is
// a 32-byte header, 32 bytes per field descriptor, a terminator and the
// records; all numbers are unsigned little-endian. docs/database.md describes
// how the indexer fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kevo::dbf {

// File header.
inline constexpr std::size_t HEADER_SIZE = 32;
inline constexpr std::size_t HEADER_VERSION = 0;       // 1 byte, ignored by the reader
inline constexpr std::size_t HEADER_DATE = 1;          // 3 bytes YY MM DD, ignored
inline constexpr std::size_t HEADER_RECORD_COUNT = 4;  // u32
inline constexpr std::size_t HEADER_LENGTH = 8;        // u16: position of record 1
inline constexpr std::size_t HEADER_RECORD_LENGTH = 10;  // u16: deletion flag included
// Bytes 12 to 31 are reserved: a table reader passes over them. The indexer
// keeps the name-order mark in bytes 12 to 23: the records are in byte order
// of their NAME field when the mark reads "NORD" and the record count and
// file length beside it are those of the file as it stands (an edited or
// cut table loses the mark's trust). Bytes 24 to 31 hold the commit stamp:
// the same number in every table of one commit, so that a reader can tell
// tables of two commits apart; zero in tables written otherwise.
// CE and the symbol index (tables.h) carry the index mark in the same bytes
// instead: "SIDX", CE's record count and a digest of the CS and CE records
// as written. The index is trusted only when CE's mark and its own are the
// same 12 bytes and CE holds that many records.
inline constexpr std::size_t HEADER_ORDER_MARK = 12;         // 4 bytes "NORD"
inline constexpr std::size_t HEADER_ORDER_COUNT = 16;        // u32: the record count written
inline constexpr std::size_t HEADER_ORDER_FILE_LENGTH = 20;  // u32: the file length written
inline constexpr std::size_t HEADER_COMMIT_STAMP = 24;       // u64: 0, or the commit's stamp
inline constexpr char ORDER_MARK[4] = {'N', 'O', 'R', 'D'};
inline constexpr char INDEX_MARK[4] = {'S', 'I', 'D', 'X'};
inline constexpr std::size_t HEADER_MARK_SIZE = 12;  // bytes 12 to 23
/// The field the name-order mark speaks of.
inline constexpr const char* ORDER_FIELD = "NAME";

// Field descriptor.
inline constexpr std::size_t DESCRIPTOR_SIZE = 32;
inline constexpr std::size_t DESCRIPTOR_NAME = 0;       // 11 bytes, zero padded
inline constexpr std::size_t DESCRIPTOR_NAME_COMPARED = 10;
inline constexpr std::size_t DESCRIPTOR_TYPE = 11;
inline constexpr std::size_t DESCRIPTOR_LENGTH = 16;
inline constexpr std::size_t DESCRIPTOR_DECIMALS = 17;
inline constexpr std::size_t DESCRIPTOR_OFFSET = 18;    // u16 in memory only: field offset

inline constexpr std::uint8_t DESCRIPTOR_TERMINATOR = 0x0D;
inline constexpr std::uint8_t END_OF_FILE_MARK = 0x1A;
inline constexpr std::uint8_t RECORD_LIVE = ' ';
inline constexpr std::uint8_t RECORD_DELETED = '*';

/// The header length the built-in schemas demand for n fields: the
/// descriptors, the terminator and one byte of filler.
constexpr std::uint32_t header_length_for(std::uint32_t fields) { return 32 * fields + 34; }

/// Number of descriptors a header length gives (rounded down); callers
/// reject header lengths below 33 first.
constexpr std::uint32_t field_count_for(std::uint32_t header_length) {
  return (header_length - 33) / 32;
}

inline std::uint16_t decode_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t decode_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t decode_u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(decode_u32(p)) | (static_cast<std::uint64_t>(decode_u32(p + 4)) << 32);
}
inline void encode_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void encode_u32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void encode_u64(unsigned char* p, std::uint64_t v) {
  encode_u32(p, static_cast<std::uint32_t>(v));
  encode_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace kevo::dbf
