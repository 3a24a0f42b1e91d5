// The rules every front end shares: name patterns, places and the column
// that picks one of several entities on a line.
#include <gtest/gtest.h>

#include "query/entity_names.h"

namespace kevo {
namespace {

// A qualified name whose first `namespaces` parts are namespaces.
QualifiedName parts(std::initializer_list<std::string_view> list, std::size_t namespaces = 0) {
  return {list, namespaces};
}

TEST(EntityNamesTest, PatternsMatchQualifiedNames) {
  struct Case {
    const char* pattern;
    QualifiedName qualified;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"Next", parts({"leveldb", "Iterator", "Next"}, 1), true},
      {"Next", parts({"leveldb", "SkipList", "Iterator", "Next"}, 1), true},
      {"Iterator::Next", parts({"leveldb", "Iterator", "Next"}, 1), true},
      // The scopes a qualified pattern leaves out are namespaces.
      {"Iterator::Next", parts({"leveldb", "SkipList", "Iterator", "Next"}, 1), false},
      {"SkipList::Iterator::Next", parts({"leveldb", "SkipList", "Iterator", "Next"}, 1), true},
      {"Iterator::Next", parts({"Outer", "Iterator", "Next"}), false},
      {"leveldb::DB::Open", parts({"leveldb", "DB", "Open"}, 1), true},
      {"DB::Open", parts({"leveldb", "DBImpl", "Open"}, 1), false},
      {"::Open", parts({"leveldb", "DB", "Open"}, 1), false},
      {"::DB::Open", parts({"leveldb", "DB", "Open"}, 1), false},
      {"::leveldb::DB::Open", parts({"leveldb", "DB", "Open"}, 1), true},
      {"::main", parts({"main"}), true},
      {"DBImpl::*", parts({"leveldb", "DBImpl", "Write"}, 1), true},
      {"DBImpl::*", parts({"leveldb", "DBImpl", "Writer", "done"}, 1), false},
      {"cmd_*_entry", parts({"cmd_kill_pane_entry"}), true},
      {"cmd_*_entry", parts({"cmd_entry"}), false},
      {"*redraw*", parts({"screen_redraw"}), true},
      {"Ne?t", parts({"Next"}), true},
      {"next", parts({"Next"}), false},
      {"a*b*c", parts({"aXbYbZc"}), true},
      {"a*b*c", parts({"aXbYbZ"}), false},
      {"Iterator::Next", parts({"Next"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    NamePattern pattern;
    std::string error;
    ASSERT_TRUE(parse_name_pattern(c.pattern, pattern, error)) << error;
    EXPECT_EQ(pattern_matches(pattern, c.qualified), c.matches);
  }
  NamePattern pattern;
  std::string error;
  EXPECT_FALSE(parse_name_pattern("", pattern, error));
  EXPECT_FALSE(parse_name_pattern("a::", pattern, error));
  EXPECT_FALSE(parse_name_pattern("::", pattern, error));
}

TEST(EntityNamesTest, SearchKeyCoversEveryMatch) {
  struct Case {
    const char* pattern;
    MatchKind kind;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"Open", MATCH_EXACT, "Open"},      {"DB::Open", MATCH_EXACT, "Open"}, {"cmd_*_entry", MATCH_PREFIX, "cmd_"},
      {"*redraw*", MATCH_SUBSTRING, "redraw"}, {"?_long_run*x", MATCH_SUBSTRING, "_long_run"},
      {"DBImpl::*", MATCH_PREFIX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    NamePattern pattern;
    std::string error;
    ASSERT_TRUE(parse_name_pattern(c.pattern, pattern, error));
    std::string key;
    EXPECT_EQ(name_search_key(pattern, key), c.kind);
    EXPECT_EQ(key, c.key);
  }
}

TEST(EntityNamesTest, PlacesReadFromTheRight) {
  PlaceText place;
  std::string error;
  ASSERT_TRUE(parse_place("src/a.c:12", place, error));
  EXPECT_EQ(place.file, "src/a.c");
  EXPECT_EQ(place.line, 12u);
  EXPECT_EQ(place.column, 0u);
  ASSERT_TRUE(parse_place("C:\\src\\a.c:12:7", place, error));
  EXPECT_EQ(place.file, "C:\\src\\a.c");
  EXPECT_EQ(place.line, 12u);
  EXPECT_EQ(place.column, 7u);
  for (const char* bad : {"a.c", "a.c:", ":12", "a.c:0", "a.c:x", "a.c:100000", "a.c:-1"}) {
    EXPECT_FALSE(parse_place(bad, place, error)) << bad;
    EXPECT_NE(error, "") << bad;
  }
}

TEST(EntityNamesTest, ColumnChoosesAmongEntitiesOfALine) {
  // DBImpl::DBImpl(...): the class at column 1, the constructor at 9.
  const std::string_view line = "DBImpl::DBImpl(const Options& raw)";
  EXPECT_EQ(choose_by_column(line, "DBImpl", 1, 2), 0u);
  EXPECT_EQ(choose_by_column(line, "DBImpl", 6, 2), 0u);
  EXPECT_EQ(choose_by_column(line, "DBImpl", 9, 2), 1u);
  EXPECT_EQ(choose_by_column(line, "DBImpl", 30, 2), 1u);
  // Whole words only: "size" inside "resize" is not an occurrence.
  EXPECT_EQ(choose_by_column("resize(a.size(), b.size())", "size", 20, 2), 1u);
  EXPECT_EQ(choose_by_column("resize(a.size(), b.size())", "size", 1, 2), 0u);
  // More occurrences than entities: at most the last entity.
  EXPECT_EQ(choose_by_column("f(x) + f(y) + f(z)", "f", 15, 2), 1u);
  // One place for two entities: a constructor's name refers to its class
  // too; the declared constructor comes last and is meant.
  EXPECT_EQ(choose_by_column("Cache() = default;", "Cache", 1, 2), 1u);
  EXPECT_EQ(choose_by_column("Cache::Cache() {}", "Cache", 1, 3), 1u);
  EXPECT_EQ(choose_by_column("Cache::Cache() {}", "Cache", 8, 3), 2u);
  // The name is not on the line any more: cannot tell.
  EXPECT_EQ(choose_by_column("other text", "f", 3, 2), 2u);
}

}  // namespace
}  // namespace kevo
