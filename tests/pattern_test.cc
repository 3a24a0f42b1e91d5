// The search pattern: white space cleaned up, stars read into a MatchKind.
#include <gtest/gtest.h>

#include "run/options.h"

namespace kevo {
namespace {

TEST(NormalizePattern, Rows) {
  const struct {
    std::string pattern;
    std::string key;
    MatchKind kind;
  } cases[] = {
      {"Vector", "Vector", MATCH_EXACT},
      {"Vec*", "Vec", MATCH_PREFIX},
      {"*tor", "tor", MATCH_SUBSTRING},
      {"*", "", MATCH_PREFIX},
      {"**", "*", MATCH_SUBSTRING},
      {"*ect*", "ect*", MATCH_SUBSTRING},
      {"V*c*", "V*c*", MATCH_EXACT},
      {"Ve**", "Ve**", MATCH_EXACT},
      {" get  Value ", "get Value", MATCH_EXACT},
      {"\ta\t b", "a b", MATCH_EXACT},
      {"* get", " get", MATCH_SUBSTRING},
      {"get *", "get ", MATCH_PREFIX},
      {" \t \t", "", MATCH_EXACT},
      {"", "", MATCH_EXACT},
      // Beyond the table: short texts, control characters and case.
      {"a  b", "a b", MATCH_EXACT},
      {"  *x", "x", MATCH_SUBSTRING},
      {"x\r\n*", "x\r\n", MATCH_PREFIX},
      {"ab\x01", "ab\x01", MATCH_EXACT},
      {"* ", "", MATCH_PREFIX},
      {"*  *", " *", MATCH_SUBSTRING},
  };
  for (const auto& c : cases) {
    std::string text = c.pattern;
    EXPECT_EQ(normalize_pattern(text), c.kind) << "'" << c.pattern << "'";
    EXPECT_EQ(text, c.key) << "'" << c.pattern << "'";
  }
}

TEST(TrimPattern, EndsAlwaysInnerRunsOnlyBeyondThreeCharacters) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  a  ", "a"},
      {"a  b", "a b"},
      {" a  b ", "a b"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\tx\t", "\tx\t"},   // only the space is treated
      {"ab   cd  e", "ab cd e"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(&trim_pattern(text), &text);
    EXPECT_EQ(text, c.trimmed) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace kevo
