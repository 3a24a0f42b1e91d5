#include "lsp/text.h"

#include <gtest/gtest.h>

namespace kevo::lsp {
namespace {

TEST(LspUri, PathsWithBlanksAndNonAsciiRoundTrip) {
  const struct {
    std::string path;
    std::string uri;
  } cases[] = {
      {"/src/proj/main.c", "file:///src/proj/main.c"},
      {"/src/my proj/a b.c", "file:///src/my%20proj/a%20b.c"},
      {"/src/gr\xC3\xBC\xC3\x9F/\xE6\x97\xA5.h", "file:///src/gr%C3%BC%C3%9F/%E6%97%A5.h"},
      {"/a/100%/#x?.c", "file:///a/100%25/%23x%3F.c"},
      {"/a/c++/x_y-z.~1", "file:///a/c%2B%2B/x_y-z.~1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_uri(c.path), c.uri);
    EXPECT_EQ(uri_to_path(c.uri), c.path) << c.uri;
  }
}

TEST(LspUri, ClientSpellingsAreAccepted) {
  EXPECT_EQ(uri_to_path("file://localhost/a/b.c"), "/a/b.c");
  EXPECT_EQ(uri_to_path("FILE:///a/b.c"), "/a/b.c");
  EXPECT_EQ(uri_to_path("file:///a/%c3%bc.c"), "/a/\xC3\xBC.c");
  EXPECT_EQ(uri_to_path("file:///a/\xC3\xBC b.c"), "/a/\xC3\xBC b.c");  // not escaped at all
  EXPECT_EQ(uri_to_path("file:///a/b.c#L3"), "/a/b.c");
}

TEST(LspUri, WhatNamesNoLocalFileIsRefused) {
  for (const char* uri : {"http://host/a.c", "file://otherhost/a.c", "file:///a/%zz.c", "file:///a/%4", "file:///a/%00b",
                          "file:a.c", "untitled:Untitled-1", ""}) {
    EXPECT_FALSE(uri_to_path(uri).has_value()) << uri;
  }
}

TEST(LspText, LinesEndInLfCrLfOrCr) {
  const std::string text = "one\r\ntwo\nthree\rfour";
  EXPECT_EQ(line_at(text, 0), "one");
  EXPECT_EQ(line_at(text, 1), "two");
  EXPECT_EQ(line_at(text, 2), "three");
  EXPECT_EQ(line_at(text, 3), "four");
  EXPECT_FALSE(line_at(text, 4).has_value());
  EXPECT_EQ(line_at("a\n", 1), "");
}

TEST(LspText, Utf16ColumnsAndBytes) {
  // "a", U+00E9 (2 bytes, 1 unit), U+65E5 (3 bytes, 1 unit), U+1F600 (4 bytes, 2 units), "x".
  const std::string line = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80x";
  const struct {
    std::uint32_t column;
    std::size_t byte;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {5, 10}, {6, 11}, {99, 11}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_byte(line, c.column), c.byte) << c.column;
    if (c.column <= 6) {
      EXPECT_EQ(byte_to_utf16(line, c.byte), c.column) << c.byte;
    }
  }
  EXPECT_EQ(utf16_to_byte(line, 4), 6u);  // inside the surrogate pair: the character's start
  // A byte that begins no valid sequence counts as one unit.
  EXPECT_EQ(byte_to_utf16("\xFF\xC3z", 3), 3u);
  EXPECT_EQ(utf16_to_byte("\xFF\xC3z", 2), 2u);
}

TEST(LspText, IdentifierUnderTheCursor) {
  const std::string line = "  t.count = area(&r) + 42;";
  std::size_t start = 0;
  EXPECT_EQ(identifier_at(line, 4, &start), "count");
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(identifier_at(line, 8), "count");   // inside
  EXPECT_EQ(identifier_at(line, 9), "count");   // just behind it
  EXPECT_EQ(identifier_at(line, 12), "area");
  EXPECT_EQ(identifier_at(line, 1), "");        // blank
  EXPECT_EQ(identifier_at(line, 24), "");       // a number is no identifier
  EXPECT_EQ(identifier_at(line, 500), "");      // past the end
  EXPECT_EQ(identifier_at("", 0), "");
}

TEST(LspText, WholeWordOffsets) {
  EXPECT_EQ(word_offsets("a.length() + s.length() + lengthy", "length"), (std::vector<std::size_t>{2, 15}));
  EXPECT_TRUE(word_offsets("xcount count_", "count").empty());
  EXPECT_TRUE(word_offsets("abc", "").empty());
  // Literals and comments are passed over while the code holds the word.
  EXPECT_EQ(word_offsets("printf(\"area %d\\\"area\", 'a', area(&r)); // area", "area"), (std::vector<std::size_t>{29}));
  EXPECT_EQ(word_offsets("x /* area */ area", "area"), (std::vector<std::size_t>{13}));
  EXPECT_EQ(word_offsets("\"area\"", "area"), (std::vector<std::size_t>{1}));
}

}  // namespace
}  // namespace kevo::lsp
