// Location templates: filled with our own substitution, then printed (batch
// mode) or handed to the command runner (editor mode).
#include <gtest/gtest.h>

#include "base/output.h"
#include "source/locations.h"
#include "test_util.h"

namespace kevo {
namespace {

TEST(FillLocationTemplate, Rows) {
  const std::string path = "/src/a.c";
  const struct {
    const char* form;
    const char* filled;
  } cases[] = {
      {"%s %d", "/src/a.c 42"},
      {"%d %s", "42 /src/a.c"},
      {"b -m\"goto_line %d\" %s", "b -m\"goto_line 42\" /src/a.c"},
      {"vi +%d", "vi +42"},
      {"open %s", "open /src/a.c"},
      {"edit", "edit /src/a.c"},
      {"100%% %d", "100% 42"},
      {"%s:%d 100%%", "/src/a.c:42 100%"},
      {"100%%", "100%% /src/a.c"},  // neither %d nor %s: the text stays as it is
      // Other conversions are copied literally; no value is read for them.
      {"%x %d", "%x 42"},
      {"%n %s", "%n /src/a.c"},
      {"%5d %s", "%5d /src/a.c"},
      {"%s %s %d", "/src/a.c %s 42"},
      {"%d %d", "42 %d"},
      {"x %d %", "x 42 %"},
      {"%", "% /src/a.c"},
      {"%%d %s", "%d /src/a.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_location_template(c.form, path, 42), c.filled) << c.form;
  EXPECT_EQ(fill_location_template("%s %d", "/a%d%s.c", -7), "/a%d%s.c -7");  // values are not scanned again
}

// Points the current output at a temporary file, and keeps the commands it
// is given to run in a list.
class LocationCommand : public ::testing::Test, public CommandRunner {
 protected:
  void run(const std::string& command) override { commands_.push_back(command); }
  std::string printed() { return output_.text(); }

  test::CapturedOutput output_;
  std::vector<std::string> commands_;
};

TEST_F(LocationCommand, BatchModePrintsThePathAsItIs) {
  run_location_command("/src/a.c", 42, "%s %d", false, *this);
  run_location_command("/src/my file;x.c", 7, "%s(%d)", false, *this);
  run_location_command("/src/a.c", 1, "", false, *this);
  EXPECT_EQ(printed(), "/src/a.c 42\n/src/my file;x.c(7)\n");
  EXPECT_TRUE(commands_.empty());
}

TEST_F(LocationCommand, EditorModeRunsTheFilledCommand) {
  const std::string a = test::native("/src/a.c");
  const std::string b = test::native("/src/b.c");
  run_location_command(a, 42, "b -m\"goto_line %d\" %s", true, *this);
  run_location_command(a, 42, "", true, *this);
  run_location_command(b, 3, "edit", true, *this);
  EXPECT_EQ(commands_, (std::vector<std::string>{"b -m\"goto_line 42\" " + a, "edit " + b}));
  EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace kevo
