// The editor command through the real /bin/sh, and the one-key prompt on a
// pseudo-terminal and without any terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "pty_run.h"
#include "base/output.h"
#include "source/locations.h"
#include "test_util.h"

namespace kevo::test {
namespace {

// A path from the database, however crafted, reaches the editor as one
// argument and the command interpreter runs nothing else.
TEST(EditorCommand, PathWithShellMetacharactersIsOneLiteralArgument) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string script = dir.write("args.sh",
                                       "#!/bin/sh\n"
                                       "out=\"$1\"; shift\n"
                                       "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const std::string argv_file = d + "/argv";
  const std::string form = script + " " + argv_file + " +%d %s";
  const std::string paths[] = {
      d + "/a.c; touch " + d + "/pwned1",
      "$(touch " + d + "/pwned2)",
      "`touch " + d + "/pwned3`",
      d + "/it's my file.c",
      "a'b'\"c\" && touch " + d + "/pwned4 | cat > " + d + "/pwned5 &",
      "x'; touch " + d + "/pwned6; echo '",
      "*",
      "~",
      "$HOME",
      "-rf",
      "line\nbreak",
      "tab\there",
      "back\\slash",
      "",
      "/plain/path_1.c",
  };
  for (const std::string& path : paths) {
    std::filesystem::remove(argv_file);
    run_location_command(path, 42, form, true);
    // A name that begins with '-' would read as an option: it arrives as the
    // same file named relative to the current directory.
    const std::string expected = path.starts_with("-") ? "./" + path : path;
    EXPECT_EQ(read_file(argv_file), std::string("+42") + '\0' + expected + '\0') << path;
  }
  for (const auto& entry : std::filesystem::directory_iterator(d)) {
    EXPECT_EQ(entry.path().filename().string().find("pwned"), std::string::npos) << entry.path();
  }
}

// In the child: the prompt with its echo going to `echo_path` and the
// terminal's mode compared before and after. The answer, 1 when the mode was
// not restored, 2 when the test could not be set up.
// With `go_path`, the prompt starts only once that file exists.
int prompt_in_child(const std::string& echo_path, const std::string& go_path = "") {
  for (int waited = 0; !go_path.empty() && access(go_path.c_str(), F_OK) != 0; waited += 5) {
    if (waited > 10000) return 2;
    usleep(5000);
  }
  FILE* echo = std::fopen(echo_path.c_str(), "w");
  const int tty = open("/dev/tty", O_RDWR);
  termios before{};
  termios after{};
  if (echo == nullptr || tty < 0 || tcgetattr(tty, &before) != 0) return 2;
  out_reset();
  out_set(echo);
  const char answer = ask_ynq();
  std::fclose(echo);
  if (tcgetattr(tty, &after) != 0) return 2;
  const bool restored = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                        before.c_cc[VMIN] == after.c_cc[VMIN] && before.c_cc[VTIME] == after.c_cc[VTIME];
  return restored ? answer : 1;
}

TEST(AskYnq, OtherKeysAreIgnoredAndTheAnswerIsEchoedInUpperCase) {
  const struct {
    char key;
    const char* ignored;  // typed first, while the prompt waits
    char answer;
  } cases[] = {
      {'y', "\x03", 'Y'},  // the interrupt key is an ordinary key here
      {'n', "x", 'N'},
      {'q', "\x1b", 'Q'},
      {'Y', "1", 'Y'},
      {'N', " ", 'N'},
      {'Q', "\r", 'Q'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir dir;
    const std::string echo = dir.file("echo");
    PtyOptions options;
    options.stdin_path = "/dev/null";  // the key comes from the console, not from standard input
    PtyChild child;
    ASSERT_TRUE(child.start([&] { return prompt_in_child(echo); }, options));
    ASSERT_TRUE(child.wait_raw(10000));
    ASSERT_TRUE(child.type(c.ignored));
    child.press_until(c.key, [] { return false; }, 10000);
    EXPECT_EQ(child.wait_exit(10000), c.answer);
    EXPECT_EQ(read_file(echo), std::string(1, c.answer) + "\n");
    // The prompt leaves raw mode between two reads (after the ignored key),
    // and a key that reaches the terminal in that moment is echoed by the
    // terminal and discarded by the next read; press_until then types it
    // again. Only such repeats may show: the prompt itself echoes nothing.
    const std::string output = child.output();
    EXPECT_LT(output.size(), static_cast<std::size_t>(child.presses())) << "no echo on the terminal";
    EXPECT_EQ(output.find_first_not_of(c.key), std::string::npos) << "no echo on the terminal: " << output;
  }
}

TEST(AskYnq, KeysTypedBeforeThePromptAreDiscarded) {
  TempDir dir;
  const std::string echo = dir.file("echo");
  PtyOptions options;
  options.stdin_path = "/dev/null";
  PtyChild child;
  const std::string go = dir.file("go");
  ASSERT_TRUE(child.start([&] { return prompt_in_child(echo, go); }, options));
  ASSERT_TRUE(child.type("y"));
  // The terminal hands typed keys to its input queue asynchronously; its echo
  // of the key shows that it is queued, so that the prompt's discard meets it.
  for (int waited = 0; child.output().find('y') == std::string::npos; waited += 5) {
    ASSERT_LT(waited, 10000) << "the typed key never reached the terminal";
    usleep(5000);
  }
  dir.write("go", "");
  ASSERT_TRUE(child.wait_raw(10000));
  child.press_until('n', [] { return false; }, 10000);
  EXPECT_EQ(child.wait_exit(10000), 'N');
  EXPECT_EQ(read_file(echo), "N\n");
}

TEST(AskYnq, WithoutATerminalTheAnswerIsQuitAtOnce) {
  const int answer = run_without_terminal([] { return ask_ynq(); }, 10000);
  EXPECT_EQ(answer, 'Q');
}

}  // namespace
}  // namespace kevo::test
