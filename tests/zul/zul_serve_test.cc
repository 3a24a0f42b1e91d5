// kevo --serve against tables zul wrote: each served question is answered
// byte for byte as a fresh kevo run answers it (output, standard error and
// exit status), the tables are read anew for each question, and a line that
// is no question is answered with the cause.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/options.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;

// The request line of a command line, each argument a JSON string with
// every byte outside printable ASCII written as \u00XX where it is a
// control character, and as it is otherwise.
std::string request(int id, const std::vector<std::string>& args) {
  std::string line = "[" + std::to_string(id) + ",[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ",";
    line += '"';
    for (const char c : args[i]) {
      if (c == '"' || c == '\\') {
        line += '\\';
        line += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        line += escape;
      } else {
        line += c;
      }
    }
    line += '"';
  }
  return line + "]]";
}

// An answer line read back: [ID,{"status":S,"out":"...","err":"..."}].
struct Answer {
  std::string id;
  RunResult result;
};

// Reads a JSON string at `at` (its opening quote); the escapes the server
// writes are \" \\ \n \r \t and \u00XX.
std::string json_string(const std::string& line, std::size_t& at) {
  EXPECT_EQ(line[at], '"') << line;
  std::string text;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\') {
      text += line[at];
      continue;
    }
    const char e = line[++at];
    if (e == 'u') {
      EXPECT_EQ(line.substr(at + 1, 2), "00") << line;
      text += static_cast<char>(std::stoi(line.substr(at + 3, 2), nullptr, 16));
      at += 4;
    } else {
      text += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
  }
  ++at;
  return text;
}

Answer read_answer(const std::string& line) {
  Answer answer;
  const std::size_t comma = line.find(',');
  EXPECT_EQ(line.front(), '[') << line;
  answer.id = line.substr(1, comma - 1);
  const std::string status_key = "{\"status\":";
  EXPECT_EQ(line.compare(comma + 1, status_key.size(), status_key), 0) << line;
  std::size_t at = comma + 1 + status_key.size();
  std::size_t digits = 0;
  answer.result.status = std::stoi(line.substr(at), &digits);
  at += digits;
  EXPECT_EQ(line.substr(at, 7), ",\"out\":") << line;
  at += 7;
  answer.result.out = json_string(line, at);
  EXPECT_EQ(line.substr(at, 7), ",\"err\":") << line;
  at += 7;
  answer.result.err = json_string(line, at);
  EXPECT_EQ(line.substr(at), "}]") << line;
  return answer;
}

class ServeTest : public ScratchTreeTest {
 protected:
  void SetUp() override {
    ScratchTreeTest::SetUp();
    write_small_tree(dir_);
    ASSERT_EQ(run_zul(top_, {"-f", "db", "tree"}).status, 0);
    base_ = "-f" + top_ + "/db";
  }

  // The served answer and the fresh run's of one command line agree.
  void expect_same(const std::vector<std::string>& args, int id = 1) const {
    const Answer served = read_answer(serve_answer(request(id, args)));
    const RunResult fresh = run_kevo(top_, args);
    std::string shown;
    for (const std::string& a : args) shown += " '" + a + "'";
    EXPECT_EQ(served.id, std::to_string(id)) << shown;
    EXPECT_EQ(served.result.status, fresh.status) << shown;
    EXPECT_EQ(served.result.out, fresh.out) << shown;
    EXPECT_EQ(served.result.err, fresh.err) << shown;
  }

  std::string base_;
};

TEST_F(ServeTest, AnswersAsAFreshRun) {
  const std::string main_c = top_ + "/tree/main.c";
  const std::string written = top_ + "/written.txt";
  const std::vector<std::vector<std::string>> cases = {
      {base_, "-b", "shared"},
      {base_, "-B", "*a*"},
      {base_, "-F"},
      {base_, "-Rshared"},
      {base_, "-D" + main_c},
      {base_, "--refs", "shared"},
      {base_, "--callers", "twice"},
      {base_, "--def", "--at", main_c + ":2:53", "shared"},
      {base_, "--outline", top_ + "/tree/util.c"},
      {base_, "--symbols", "*"},
      {base_, "--includers", "common.h"},
      // The output file, then a question that must be caught again.
      {base_, "-o" + written, "--refs", "LIMIT"},
      {base_, "--refs", "LIMIT"},
      // Errors: on standard output (the short options) and on standard
      // error (the long ones), and the usage texts.
      {base_, "nothing_of_this_name"},
      {base_, "--refs", "nothing_of_this_name"},
      {base_, "--def", "--at", main_c + ":99:1", "shared"},
      {base_, "--refs"},
      {base_, "--refs", "a", "--def", "b"},
      {"-f" + top_ + "/nowhere/", "shared"},
      {"-f" + top_ + "/nowhere/", "--refs", "shared"},
      {base_, "--serve", "--refs", "shared"},
      {base_, "--help"},
      {},
      // An argument with a line end and a tab in it.
      {base_, "--refs", "sha\nred\t"},
  };
  for (const std::vector<std::string>& args : cases) expect_same(args);
  EXPECT_TRUE(fs::exists(written));
}

TEST_F(ServeTest, ReadsTheTablesAnewForEachQuestion) {
  const std::vector<std::string> callers = {base_, "--callers", "shared"};
  const Answer before = read_answer(serve_answer(request(1, callers)));
  EXPECT_EQ(before.result.status, 101);
  const std::string old_ce = top_ + "/old-ZULCE.DBF";
  fs::copy_file(top_ + "/dbCE.DBF", old_ce);
  dir_.write("tree/lib/extra.c", "#include \"../common.h\"\nint extra(void) { return shared(0) + LIMIT; }\n");
  ASSERT_EQ(run_zul(top_, {"-f", "db", "tree"}).status, 0);
  const Answer after = read_answer(serve_answer(request(2, callers)));
  EXPECT_NE(after.result.out, before.result.out);
  expect_same(callers);
  // A table of another run among them: the commit stamps differ, and the
  // question is answered as a fresh run answers it, with the error.
  fs::copy_file(old_ce, top_ + "/dbCE.DBF", fs::copy_options::overwrite_existing);
  const Answer mixed = read_answer(serve_answer(request(3, callers)));
  EXPECT_EQ(mixed.result.status, 2);
  EXPECT_TRUE(contains(mixed.result.err, "changed while it was read")) << mixed.result.err;
  expect_same(callers);
}

TEST_F(ServeTest, ReadsEscapedArguments) {
  // \u escapes (one past U+FFFF among them) give the bytes a command line
  // would hold.
  const Answer escaped = read_answer(serve_answer("[9, [\"" + base_ + "\", \"--refs\", \"sh\\u0061red\"]]"));
  const RunResult fresh = run_kevo(top_, {base_, "--refs", "shared"});
  EXPECT_EQ(escaped.id, "9");
  EXPECT_EQ(escaped.result.out, fresh.out);
  EXPECT_EQ(escaped.result.status, fresh.status);
  const Answer wide = read_answer(serve_answer("[10,[\"" + base_ + "\",\"--refs\",\"x\\ud83d\\ude00\\u00e9\"]]"));
  const RunResult wide_fresh = run_kevo(top_, {base_, "--refs", "x\xF0\x9F\x98\x80\xC3\xA9"});
  EXPECT_EQ(wide.result.err, wide_fresh.err);
  EXPECT_EQ(wide.result.status, wide_fresh.status);
}

TEST(ServeRequests, AnswersWhatIsNoQuestionWithItsCause) {
  struct Case {
    const char* line;
    const char* id;
    const char* cause;
  };
  const Case cases[] = {
      {"refs shared", "0", "not a request [ID, [ARGUMENT, ...]]"},
      {"[1,[\"--refs\",\"shared\"]", "1", "not a request"},
      {"[\"a\",[]]", "0", "the request's ID is not an integer"},
      {"[2,[\"--refs\",\"sh\\u0000\"]]", "2", "an argument holds a NUL character"},
      {"[3,[\"--refs\",\"\\ud800\"]]", "3", "not a request"},
      {"[4,[\"--refs\",\"a\\q\"]]", "4", "not a request"},
      {"[5,[\"--refs\",5]]", "5", "not a request"},
      {"[6,[]] [7,[]]", "6", "text after the request"},
      {"[8,[\"-e\",\"shared\"]]", "8", "-e starts an editor"},
      {"[9,[\"-b\",\"-e\",\"shared\"]]", "9", "-e starts an editor"},
  };
  for (const Case& c : cases) {
    const Answer answer = read_answer(serve_answer(c.line));
    EXPECT_EQ(answer.id, c.id) << c.line;
    EXPECT_EQ(answer.result.status, 2) << c.line;
    EXPECT_EQ(answer.result.out, "") << c.line;
    EXPECT_TRUE(answer.result.err.starts_with("kevo --serve: ")) << answer.result.err;
    EXPECT_TRUE(contains(answer.result.err, c.cause)) << c.line << ": " << answer.result.err;
  }
  // A served question never starts another server.
  const Answer nested = read_answer(serve_answer("[1,[\"--serve\"]]"));
  EXPECT_EQ(nested.result.status, 2);
  EXPECT_TRUE(contains(nested.result.err, "'--serve' stands alone")) << nested.result.err;
}

TEST_F(ServeTest, AnswersEachLineUntilTheEnd) {
  // The loop itself: blank lines are passed over, each other line gets one
  // answer line, in order, and the end of the input ends it with 0.
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  const std::string lines = request(1, {base_, "--refs", "shared"}) + "\r\n\n  \n" + "junk\n" +
                            request(2, {base_, "-Rshared"});  // the last line without its end
  std::fputs(lines.c_str(), in);
  std::rewind(in);
  EXPECT_EQ(serve_questions(in, out), 0);
  std::rewind(out);
  std::vector<std::string> answers;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
    std::string line = buffer;
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    answers.push_back(line);
  }
  std::fclose(in);
  std::fclose(out);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(read_answer(answers[0]).result.out, run_kevo(top_, {base_, "--refs", "shared"}).out);
  EXPECT_EQ(read_answer(answers[1]).result.status, 2);
  EXPECT_EQ(read_answer(answers[2]).id, "2");
  EXPECT_EQ(read_answer(answers[2]).result.out, run_kevo(top_, {base_, "-Rshared"}).out);
}

}  // namespace
}  // namespace kevo::zul::test
