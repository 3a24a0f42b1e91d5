// Headers parsed once for the units that begin alike: which #include lines a
// source begins with, which units share which of them, and that a run that
// shares them writes the files of a run that parses every unit whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "test_util.h"
#include "zul/record.h"
#include "zul/shared_prefix.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;

LeadingIncludes leading_of(const std::string& text) {
  // The folder /t holds a.h and b.h, and sub/c.h.
  static const std::set<std::string> files = {"/t/a.h", "/t/b.h", "/t/sub/c.h"};
  return leading_includes(text, "/t", [&](const std::string& path) { return files.count(path) != 0; });
}

TEST(LeadingIncludes, TakesTheIncludesBeforeAnythingElse) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    std::vector<std::uint32_t> at;
  };
  const Case cases[] = {
      {"#include <stdio.h>\n#include \"a.h\"\nint x;\n#include <b.h>\n",
       {"#include <stdio.h>", "#include \"/t/a.h\""}, {1, 2}},
      // Comments and blank lines before and between; block comments over lines.
      {"/* licence\n * text */\n\n// note\n#include <x.h> // why\n  #  include \"sub/c.h\"\n/* a */ #include <y.h>\n",
       {"#include <x.h>", "#include \"/t/sub/c.h\"", "#include <y.h>"}, {5, 6, 7}},
      // A quoted include the source's folder does not hold is looked for
      // elsewhere: the list stops before it.
      {"#include <x.h>\n#include \"missing.h\"\n#include <y.h>\n", {"#include <x.h>"}, {1}},
      {"#include \"/abs/path.h\"\n", {}, {}},
      // Anything that is not a plain include ends the list.
      {"#include <x.h>\n#define A 1\n#include <y.h>\n", {"#include <x.h>"}, {1}},
      {"#ifdef A\n#include <x.h>\n#endif\n", {}, {}},
      {"#include HEADER\n", {}, {}},
      {"#include <x.h> extra\n", {}, {}},
      {"#include <x.h> \\\n#include <y.h>\n", {}, {}},
      {"#include_next <x.h>\n", {}, {}},
      {"#include <>\n", {}, {}},
      // A directive after a comment that began on an earlier line stays out,
      // and so does one whose line opens a comment that goes on.
      {"/* one\n two */ #include <x.h>\n", {}, {}},
      {"#include <x.h>\n#include <y.h> /* goes\n on */\n", {"#include <x.h>"}, {1}},
      // Line ends of either kind; a byte-order mark leaves nothing to share.
      {"#include <x.h>\r\n#include \"b.h\"\r\n", {"#include <x.h>", "#include \"/t/b.h\""}, {1, 2}},
      {"\xEF\xBB\xBF#include <x.h>\n", {}, {}},
      {"#include <x.h>", {"#include <x.h>"}, {1}},
  };
  for (const Case& c : cases) {
    const LeadingIncludes found = leading_of(c.text);
    EXPECT_EQ(found.lines, c.lines) << c.text;
    EXPECT_EQ(found.at, c.at) << c.text;
  }
  // Where the shared lines end in the source: just past the last one's line.
  const std::string text = "// c\n#include <x.h>\n#include <y.h>\nint x;\n";
  const LeadingIncludes found = leading_of(text);
  ASSERT_EQ(found.end.size(), 2u);
  EXPECT_EQ(text.substr(0, found.end[1]), "// c\n#include <x.h>\n#include <y.h>\n");
  EXPECT_EQ(leading_of("#include <x.h>").end, std::vector<std::size_t>{14});
}

TEST(GroupByPrefix, LongestSharedRunFirstEachUnitOnce) {
  auto includes = [](std::vector<std::string> lines) {
    LeadingIncludes l;
    l.lines = std::move(lines);
    for (std::size_t i = 0; i < l.lines.size(); ++i) l.at.push_back(static_cast<std::uint32_t>(i + 1));
    l.end = std::vector<std::size_t>(l.lines.size(), 0);
    return l;
  };
  const std::vector<LeadingIncludes> leading = {
      includes({"a", "b", "c"}),  // 0
      includes({"a", "b", "c"}),  // 1
      includes({"a", "b"}),       // 2
      includes({"a", "x"}),       // 3
      includes({"a"}),            // 4
      includes({"a", "b", "c"}),  // 5: another context
      includes({"q"}),            // 6
      includes({"a", "b", "c"}),  // 7: shares nothing
      includes({"a", "b", "c"}),  // 8
  };
  const std::vector<std::string> context = {"k", "k", "k", "k", "k", "other", "k", "", "k"};
  const std::vector<PrefixGroup> pairs = group_by_prefix(context, leading, 2);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].lines, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(pairs[0].members, (std::vector<std::size_t>{0, 1, 8}));
  EXPECT_EQ(pairs[1].lines, (std::vector<std::string>{"a"}));
  EXPECT_EQ(pairs[1].members, (std::vector<std::size_t>{2, 3, 4}));
  // With four at least, "a b c" has too few: four share "a b", and the two
  // left of those that begin with "a" share nothing.
  const std::vector<PrefixGroup> fours = group_by_prefix(context, leading, 4);
  ASSERT_EQ(fours.size(), 1u);
  EXPECT_EQ(fours[0].lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fours[0].members, (std::vector<std::size_t>{0, 1, 2, 8}));
  EXPECT_TRUE(group_by_prefix(context, leading, 7).empty());
}

// A tree whose units begin alike in the ways that could tell a shared parse
// from a whole one: macros defined in the shared header and expanded (and
// redefined) in the units, a header without a guard read again after the
// shared lines, library types, an inline function's body, a unit with an
// error after the shared lines, units of two folders and a C++ group.
class SharingTest : public ScratchTreeTest {
 protected:
  void write(const std::string& path, const std::string& text) const {
    const fs::path file = fs::path(top_) / "tree" / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  void write_tree() const {
    write("base.h",
          "#ifndef BASE_H\n#define BASE_H\n#include <stddef.h>\n#include <stdio.h>\n#include \"again.h\"\n"
          "#define SQUARE(x) ((x) * (x))\n#define TWICE(x) (SQUARE(x) + SQUARE(x))\n#define LIMIT 10\n"
          "struct point { int x, y; };\ntypedef struct point point;\n"
          "static inline int norm(point p) { return SQUARE(p.x) + SQUARE(p.y) + LIMIT; }\n"
          "static inline int twice(int v) { return TWICE(v); }\n"
          "size_t length(const char *s);\nextern FILE *log_file;\n"
          // A macro whose body calls: the header's own expansion moves the
          // call to the body, and each unit's expansion must find it there.
          "#define LOG(s) fputs(s, log_file)\nstatic inline void warn(void) { LOG(\"w\"); }\n#endif\n");
    // Read by base.h and again by the units: the include before its guard
    // is met each time.
    write("again.h", "#include \"count.h\"\n#ifndef AGAIN_H\n#define AGAIN_H\nint again(void);\n#endif\n");
    write("count.h", "#define COUNTED (COUNTED_BASE + 1)\n#define COUNTED_BASE 1\n");
    write("other.h", "#define OTHER 2\nint other(void);\n");
    for (const char* name : {"one", "two", "three"}) {
      write(std::string(name) + ".c",
            "/* " + std::string(name) + " */\n#include <stddef.h>\n#include \"base.h\"\n#include \"other.h\"\n"
            "#include \"again.h\"\n"
            "int " + name + "(point p) { return norm(p) + TWICE(p.x) + COUNTED + OTHER + (int)length(\"a\"); }\n"
            "#undef LIMIT\n#define LIMIT 20\nint " + name + "_limit(void) { return LIMIT + SQUARE(LIMIT); }\n"
            "void " + name + "_log(void) { fputs(\"x\", log_file); LOG(\"y\"); }\n");
    }
    write("four.c",
          "#include <stddef.h>\n#include \"base.h\"\n#include \"other.h\"\n#include \"again.h\"\n"
          "int four(void) { return missing_name; }\n");
    write("sub/five.c", "#include <stddef.h>\n#include \"../base.h\"\nint five(point p) { return norm(p); }\n");
    write("sub/six.c", "#include <stddef.h>\n#include \"../base.h\"\nint six(point p) { return TWICE(p.y); }\n");
    write("sub/seven.c", "#include <stddef.h>\n#include \"../base.h\"\nint seven(void) { return LIMIT; }\n");
    write("shape.hh",
          "#pragma once\n#include <vector>\nnamespace geo {\nstruct Shape { virtual ~Shape() = default; "
          "virtual double area() const = 0; };\ntemplate <typename T> T sum(const std::vector<T>& v) "
          "{ T s{}; for (const T& x : v) s += x; return s; }\n}\n");
    for (const char* name : {"circle", "square", "triangle"}) {
      write(std::string(name) + ".cc",
            "#include \"shape.hh\"\nnamespace geo {\nstruct " + std::string(name) +
                " : Shape { double area() const override { return sum(std::vector<double>{1, 2}); } };\n}\n");
    }
  }
  // The eight files a run writes into `folder`.
  std::vector<std::string> files_of(const std::string& folder) const {
    std::vector<std::string> bytes = table_bytes(folder + "/ZUL");
    for (const char* name : {INDEX_TABLE.default_name, RECORD_DEFAULT_NAME}) {
      bytes.push_back(kevo::test::read_file(folder + "/" + name));
    }
    return bytes;
  }
};

// The lines of `err` that name `file`.
std::vector<std::string> lines_naming(const std::string& err, const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (contains(line, file)) lines.push_back(line);
  }
  return lines;
}

TEST_F(SharingTest, SharedHeadersGiveTheFilesOfWholeParses) {
  write_tree();
  const std::string scratch = top_ + "/tmp";
  fs::create_directories(scratch);
  const std::map<std::string, std::string> env = {{"ZUL_TIMES", "1"}, {"TMPDIR", scratch}};
  for (const std::string threads : {"1", "2"}) {
    SCOPED_TRACE("threads " + threads);
    for (const char* folder : {"whole", "shared"}) fs::create_directories(top_ + "/" + folder + threads);
    const RunResult whole =
        run_zul(top_, {"-v", "-s", "-j", threads, "-f", top_ + "/whole" + threads + "/", top_ + "/tree"}, env);
    const RunResult shared =
        run_zul(top_, {"-v", "-j", threads, "-f", top_ + "/shared" + threads + "/", top_ + "/tree"}, env);
    EXPECT_EQ(whole.status, 1) << whole.err;  // four.c's error
    EXPECT_EQ(shared.status, whole.status) << shared.err;
    EXPECT_FALSE(contains(whole.err, "shared headers")) << whole.err;
    // The four units of the top folder but four.c, whose error sends it back
    // to a whole parse; the three of sub/; the three C++ units. (With two
    // threads a unit taken while its shared header is still parsed is
    // parsed whole: how many depends on the timing.)
    if (threads == "1") {
      EXPECT_TRUE(contains(shared.err, "9 of 10 parsed units began with one of 3 shared headers")) << shared.err;
    } else {
      EXPECT_TRUE(contains(shared.err, "of 10 parsed units began with one of 3 shared headers")) << shared.err;
    }
    EXPECT_EQ(lines_naming(shared.err, "four.c"), lines_naming(whole.err, "four.c"));
    EXPECT_TRUE(contains(shared.err, "use of undeclared identifier 'missing_name'")) << shared.err;
    const std::vector<std::string> expected = files_of(top_ + "/whole" + threads);
    const std::vector<std::string> got = files_of(top_ + "/shared" + threads);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_FALSE(expected[i].empty()) << i;
      EXPECT_TRUE(got[i] == expected[i]) << "file " << i;
    }
    // The shared headers and their precompiled forms are gone with the run.
    EXPECT_TRUE(fs::is_empty(scratch));
  }
}

TEST_F(SharingTest, UnitsThatBeginDifferentlyShareNothing) {
  for (const char* name : {"a", "b", "c"}) {
    write(std::string(name) + ".c", std::string("#include \"") + name + ".h\"\n#include <stdio.h>\nint f_" + name +
                                        "(void) { return 0; }\n");
    write(std::string(name) + ".h", std::string("int g_") + name + "(void);\n");
  }
  write("d.c", "int d;\n#include <stdio.h>\n");
  for (const char* folder : {"whole", "shared"}) fs::create_directories(top_ + "/" + folder);
  const RunResult whole = run_zul(top_, {"-s", "-f", top_ + "/whole/", top_ + "/tree"});
  const RunResult shared = run_zul(top_, {"-f", top_ + "/shared/", top_ + "/tree"}, {{"ZUL_TIMES", "1"}});
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(shared.status, 0) << shared.err;
  EXPECT_FALSE(contains(shared.err, "shared headers")) << shared.err;
  EXPECT_EQ(files_of(top_ + "/shared"), files_of(top_ + "/whole"));
}

}  // namespace
}  // namespace kevo::zul::test
