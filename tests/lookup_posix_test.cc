// Editor mode of the symbol lookup on a pseudo-terminal (POSIX only): the
// real kevo binary answers its prompts from keys typed on the terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pty_run.h"
#include "test_util.h"

#ifndef KEVO_BINARY
#define KEVO_BINARY "kevo"
#endif

namespace kevo::test {
namespace {

// Editor mode on a pseudo-terminal: the prompts read their keys from the
// controlling terminal, and KEVOEDIT names a script that records its
// arguments one a line.
class EditorModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = dir_.file("editor.log");
    const std::string script = dir_.write("edit.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " +
                                                         log_ + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    editor_ = script + " +%d %s";
  }

  // A real source file in the fixture directory.
  Source source(const std::string& fname) { return make_source(dir_, fname, "struct " + fname + ";\n"); }

  struct Outcome {
    int status = -1;
    std::string screen;  // what the terminal showed, line ends as "\n"
    std::string editor;  // the recorded editor arguments
  };

  // Runs kevo on the terminal and types `keys` one after the other, each once
  // the answer before it has been echoed to `watch` (the terminal when empty).
  Outcome run(const std::vector<std::string>& args, const std::string& keys, const std::string& watch = "",
              const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {KEVO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    PtyOptions options;
    options.cwd = dir_.path();
    options.env = env;
    if (!editor_.empty() && options.env.find("KEVOEDIT") == options.env.end()) options.env["KEVOEDIT"] = editor_;
    PtyChild child;
    Outcome outcome;
    if (!child.start_program(argv, options)) {
      ADD_FAILURE() << "cannot start on a pseudo-terminal";
      return outcome;
    }
    auto watched = [&]() { return watch.empty() ? child.output() : read_file(watch); };
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const bool answered = child.press_until(keys[i], [&] { return answers(watched()) > i; }, 5000);
      EXPECT_TRUE(answered) << "key " << i << " '" << keys[i] << "' was not answered";
      if (!answered) break;
    }
    outcome.status = child.wait_exit(5000);
    outcome.screen = without_returns(child.output());
    outcome.editor = read_file(log_);
    return outcome;
  }

  static std::string without_returns(std::string text) {
    std::erase(text, '\r');
    return text;
  }

  // The number of echoed answers in `raw`: a key and a line end right after
  // the closing words of a prompt.
  static std::size_t answers(const std::string& raw) {
    const std::string text = without_returns(raw);
    const std::string end_of_prompt = "Q[uit]) ";
    std::size_t count = 0;
    for (std::size_t at = text.find(end_of_prompt); at != std::string::npos; at = text.find(end_of_prompt, at + 1)) {
      const std::size_t key = at + end_of_prompt.size();
      if (key + 1 < text.size() && std::string_view("YNQ").find(text[key]) != std::string_view::npos &&
          text[key + 1] == '\n') {
        ++count;
      }
    }
    return count;
  }

  static std::string prompt(const std::string& name, char answer) {
    return "'" + name + "' found - edit? (Y[es] N[o] Q[uit]) " + answer + "\n";
  }
  static std::string changed(const std::string& path, char answer) {
    return "file '" + path + "' has changed, database may be not up-to-date - continue? (Y[es] N[o] Q[uit]) " +
           answer + "\n";
  }

  TempDir dir_;
  std::string log_;
  std::string editor_;  ///< KEVOEDIT unless `env` names it; empty: not set
};

TEST_F(EditorModeTest, AnswersChooseWhichMatchOpens) {
  const Source a = source("a.c");
  const Source b = source("b.c");
  DatabaseSpec fixture;
  fixture.cf = {record_of(a, a.fresh), record_of(b, b.fresh)};
  fixture.cd = {definition(1, 10), definition(2, 20), definition(1, 30)};
  fixture.cs = {symbol("Vector", 1, 1, 10), symbol("Vector", 2, 2, 20), symbol("Vector", 3, 1, 30)};
  write_database(dir_.path(), fixture);
  const std::string pa = a.path + "a.c";
  const std::string pb = a.path + "b.c";
  struct Variant {
    std::string pattern;
    std::string keys;
    std::string editor;
  };
  const std::vector<Variant> variants = {
      {"Vector", "Y", "+10\n" + pa + "\n"},
      {"Vector", "NY", "+20\n" + pb + "\n"},  // an exact pattern too offers the next match after N
      {"Vector", "Q", ""},
      {"Vector", "NQ", ""},
      {"Vector", "NNN", ""},
      {"Vec*", "YNY", "+10\n" + pa + "\n+30\n" + pa + "\n"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.pattern + " " + v.keys);
    std::filesystem::remove(log_);
    const Outcome o = run({"-e", v.pattern}, v.keys);
    std::string screen;
    for (char key : v.keys) screen += prompt("Vector", key);
    EXPECT_EQ(o.screen, screen);
    EXPECT_EQ(o.editor, v.editor);
    EXPECT_EQ(o.status, 101);
  }
}

TEST_F(EditorModeTest, MissingFileIsReportedAndTheEditorStillRuns) {
  DatabaseSpec fixture;
  fixture.cf = {file_record("gone.c", dir_.path() + "/", "", 1, 123)};
  fixture.cd = {definition(1, 4)};
  fixture.cs = {symbol("gone", 1, 1, 4)};
  write_database(dir_.path(), fixture);
  const std::string path = dir_.path() + "/gone.c";
  const Outcome o = run({"-e", "gone"}, "y");
  EXPECT_EQ(o.screen, prompt("gone", 'Y') + "error, file '" + path + "' not found\n");
  EXPECT_EQ(o.editor, "+4\n" + path + "\n");
  EXPECT_EQ(o.status, 101);
}

TEST_F(EditorModeTest, ChangedFileAsksASecondTime) {
  const Source a = source("a.c");
  const Source b = source("b.c");
  DatabaseSpec fixture;
  fixture.cf = {record_of(a, a.stale), record_of(b, b.fresh)};
  fixture.cd = {definition(1, 10), definition(2, 20)};
  fixture.cs = {symbol("Vec1", 1, 1, 10), symbol("Vec2", 2, 2, 20)};
  write_database(dir_.path(), fixture);
  const std::string pa = a.path + "a.c";
  const std::string pb = a.path + "b.c";
  struct Variant {
    std::string keys;
    std::string screen;
    std::string editor;
  };
  const std::vector<Variant> variants = {
      {"YYY", prompt("Vec1", 'Y') + changed(pa, 'Y') + prompt("Vec2", 'Y'), "+10\n" + pa + "\n+20\n" + pb + "\n"},
      {"YNY", prompt("Vec1", 'Y') + changed(pa, 'N') + prompt("Vec2", 'Y'), "+20\n" + pb + "\n"},
      {"YQ", prompt("Vec1", 'Y') + changed(pa, 'Q'), ""},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.keys);
    std::filesystem::remove(log_);
    const Outcome o = run({"-e", "Vec*"}, v.keys);
    EXPECT_EQ(o.screen, v.screen);
    EXPECT_EQ(o.editor, v.editor);
    EXPECT_EQ(o.status, 101);
  }
}

TEST_F(EditorModeTest, EmptyEditorCommandRunsNothing) {
  const Source a = source("a.c");
  DatabaseSpec fixture;
  fixture.cf = {record_of(a, a.stale)};
  fixture.cd = {definition(1, 10)};
  fixture.cs = {symbol("Vec1", 1, 1, 10)};
  write_database(dir_.path(), fixture);
  // Were the empty template filled, the bare path would be run and the
  // command interpreter would complain on the terminal.
  const Outcome o = run({"-e", "Vec1"}, "yy", "", {{"KEVOEDIT", ""}});
  EXPECT_EQ(o.screen, prompt("Vec1", 'Y') + changed(a.path + "a.c", 'Y'));
  EXPECT_EQ(o.editor, "");
  EXPECT_EQ(o.status, 101);
}

// Without KEVOEDIT or -E, the user's own editor opens at the line: $VISUAL,
// else $EDITOR, else vi, each given "+LINE FILE" (the command names no
// program on these systems otherwise).
TEST_F(EditorModeTest, WithoutKevoeditTheUsersEditorOpens) {
  const Source a = source("a.c");
  DatabaseSpec fixture;
  fixture.cf = {record_of(a, a.fresh)};
  fixture.cd = {definition(1, 10)};
  fixture.cs = {symbol("Vec1", 1, 1, 10)};
  write_database(dir_.path(), fixture);
  const std::string pa = a.path + "a.c";
  // Editors that record their own name and their arguments, one a line.
  std::filesystem::create_directory(dir_.file("bin"));
  const auto recorder = [&](const std::string& file, const std::string& name) {
    const std::string script = dir_.write(file, "#!/bin/sh\n{ echo " + name +
                                                    "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> " +
                                                    log_ + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  };
  const std::string visual = recorder("visual.sh", "visual");
  const std::string editor = recorder("editor.sh", "editor");
  recorder("bin/vi", "vi");
  const char* path = std::getenv("PATH");
  const std::string search = dir_.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  struct Variant {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string editor;
  };
  const std::vector<Variant> variants = {
      {{}, {{"VISUAL", visual}, {"EDITOR", editor}}, "visual\n+10\n" + pa + "\n"},
      {{}, {{"VISUAL", ""}, {"EDITOR", editor}}, "editor\n+10\n" + pa + "\n"},
      {{}, {{"PATH", search}}, "vi\n+10\n" + pa + "\n"},
      {{}, {{"VISUAL", ""}, {"EDITOR", ""}, {"PATH", search}}, "vi\n+10\n" + pa + "\n"},
      // The variable is a command line; its percent signs stay as written.
      {{}, {{"VISUAL", visual + " -c 'set x=100%d%%'"}}, "visual\n-c\nset x=100%d%%\n+10\n" + pa + "\n"},
      // KEVOEDIT and -E still come first.
      {{}, {{"VISUAL", visual}, {"KEVOEDIT", editor + " %s"}}, "editor\n" + pa + "\n"},
      {{"-E" + editor + " %d"}, {{"VISUAL", visual}}, "editor\n10\n"},
  };
  editor_.clear();
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.editor);
    std::filesystem::remove(log_);
    std::vector<std::string> args = v.args;
    args.insert(args.end(), {"-e", "Vec1"});
    const Outcome o = run(args, "y", "", v.env);
    EXPECT_EQ(o.editor, v.editor);
    EXPECT_EQ(o.status, 101);
  }
}

TEST_F(EditorModeTest, PromptsAndAnswersGoToTheOutputFile) {
  const Source a = source("a.c");
  DatabaseSpec fixture;
  fixture.cf = {record_of(a, a.stale), file_record("gone.c", a.path)};
  fixture.cd = {definition(1, 10), definition(2, 20)};
  fixture.cs = {symbol("Vec1", 1, 1, 10), symbol("Vec2", 2, 2, 20)};
  write_database(dir_.path(), fixture);
  const std::string file = dir_.file("answers.txt");
  const Outcome o = run({"-oanswers.txt", "-e", "Vec*"}, "YNY", file);
  EXPECT_EQ(o.screen, "");
  EXPECT_EQ(read_file(file), prompt("Vec1", 'Y') + changed(a.path + "a.c", 'N') + prompt("Vec2", 'Y') +
                                 "error, file '" + a.path + "gone.c' not found\n");
  EXPECT_EQ(o.editor, "+20\n" + a.path + "gone.c\n");
  EXPECT_EQ(o.status, 101);
}

TEST_F(EditorModeTest, PromptIsShownBeforeTheKeyIsRead) {
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 10)};
  fixture.cs = {symbol("Vec1", 1, 1, 10)};
  write_database(dir_.path(), fixture);
  for (const std::string& watch : {std::string(), dir_.file("answers.txt")}) {
    SCOPED_TRACE(watch.empty() ? "terminal" : "output file");
    std::vector<std::string> argv = {KEVO_BINARY, "-e", "Vec1"};
    if (!watch.empty()) argv.insert(argv.begin() + 1, "-o" + watch);
    PtyOptions options;
    options.cwd = dir_.path();
    PtyChild child;
    ASSERT_TRUE(child.start_program(argv, options));
    ASSERT_TRUE(child.wait_raw(5000));
    const std::string shown = watch.empty() ? child.output() : read_file(watch);
    EXPECT_EQ(shown, "'Vec1' found - edit? (Y[es] N[o] Q[uit]) ");
    ASSERT_TRUE(child.press_until('q', [&] { return !child.running(); }, 5000));
    EXPECT_EQ(child.wait_exit(5000), 101);
  }
}

}  // namespace
}  // namespace kevo::test
