// zul's command line and the path rules it shares with KEVO.
#include <gtest/gtest.h>

#include "dbf/database.h"
#include "zul/options.h"
#include "zul/output.h"
#include "zul/sources.h"

namespace kevo::zul {
namespace {

// A value may be attached to its option (-pbuild) or follow it as the next argument (-f /db/proj),
// and the one bare argument becomes the root. -s takes no value: it turns share_headers off, so
// the src after it is still read as the root.
TEST(ZulOptions, ReadsAttachedAndSeparateTexts) {
  ZulOptions options;
  std::string error;
  ASSERT_TRUE(parse_zul_options({"-f", "/db/proj", "-pbuild", "-j", "3", "-s", "src"}, options, error)) << error;
  EXPECT_EQ(options.base, "/db/proj");
  EXPECT_FALSE(options.share_headers);
  EXPECT_EQ(options.compile_dir, "build");
  EXPECT_EQ(options.jobs, 3u);
  EXPECT_EQ(options.root, "src");
  EXPECT_FALSE(options.help);

  // An empty command line is valid. A jobs value of 0 can only mean that -j was not given, because
  // -j 0 itself is rejected.
  ZulOptions defaults;
  ASSERT_TRUE(parse_zul_options({}, defaults, error));
  EXPECT_EQ(defaults.root, ".");
  EXPECT_FALSE(defaults.base);
  EXPECT_EQ(defaults.jobs, 0u);
  EXPECT_TRUE(defaults.share_headers);
}

TEST(ZulOptions, RejectsMalformedCommandLines) {
  // In order: a missing value, a zero, a non-number, digits with trailing text, two more missing
  // values around a second root, and text attached to a flag that takes none.
  const std::vector<std::vector<std::string>> cases = {
      {"-f"}, {"-j", "0"}, {"-j", "x"}, {"-j4x"}, {"-x"}, {"a", "b"}, {"-p"}, {"-sv"},
  };
  for (const auto& args : cases) {
    ZulOptions options;
    std::string error;
    EXPECT_FALSE(parse_zul_options(args, options, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

TEST(ZulOptions, BaseNameRuleIsKevos) {
  // A trailing separator appends ZUL, and only six characters of the name count.
  EXPECT_EQ(db_complete_base(std::string("/data/")), "/data/ZUL");
  EXPECT_EQ(db_complete_base(std::string("C:\\db\\")), "C:\\db\\ZUL");
  EXPECT_EQ(db_complete_base(std::string("/data/proj")), "/data/proj");
  // An empty base gains no ZUL, since it has no trailing separator, and an absent base stays
  // absent rather than becoming empty.
  EXPECT_EQ(db_complete_base(std::string()), "");
  EXPECT_FALSE(db_complete_base(std::nullopt));
  // myproject is cut to myproj before each table's suffix is added; the folder part does not count
  // towards the six characters.
  TableOutput output(std::string("/data/myproject"));
  EXPECT_EQ(output.targets().front(), "/data/myprojCS.DBF");
  EXPECT_EQ(output.targets()[TABLE_CN], "/data/myprojCN.DBF");
  EXPECT_EQ(output.record_path(), "/data/myprojRECORD.DAT");
  TableOutput in_folder(std::string("/data/"));
  EXPECT_EQ(in_folder.targets()[3], "/data/ZULCF.DBF");
}

// Comparing characters alone would accept /src2/a.c for /src. The root is not inside itself, and
// the root "/" already ends in its separator, so /a.c needs no second one.
TEST(ZulPaths, InsideRootNeedsAWholeFolderPrefix) {
  EXPECT_TRUE(path_inside("/src/a.c", "/src"));
  EXPECT_TRUE(path_inside("/src/x/a.c", "/src"));
  EXPECT_FALSE(path_inside("/src2/a.c", "/src"));
  EXPECT_FALSE(path_inside("/src", "/src"));
  EXPECT_FALSE(path_inside("/usr/include/stdio.h", "/src"));
  EXPECT_TRUE(path_inside("/a.c", "/"));
}

// Paths are resolved against /b/build, so ../include becomes /b/include. The -o output, the macro
// value a/b and the word after -Xclang stay as written, though two of them hold a slash.
TEST(ZulSources, MakesRelativePathsOfACompileCommandAbsolute) {
  const std::vector<std::string> args = {"cc", "-I../include", "-I", "gen", "-isystem", "/usr/x", "-iquoteq",
                                         "-DNAME=a/b", "-o", "out/a.o", "-c", "../src/a.c", "-include", "cfg.h",
                                         "-Xclang", "-fno-x"};
  const std::vector<std::string> expected = {
      "cc", "-I/b/include", "-I", "/b/build/gen", "-isystem", "/usr/x", "-iquote/b/build/q", "-DNAME=a/b", "-o",
      "out/a.o", "-c", "/b/src/a.c", "-include", "/b/build/cfg.h", "-Xclang", "-fno-x"};
  EXPECT_EQ(absolute_arguments(args, "/b/build"), expected);
}

TEST(ZulSources, DropsPrecompiledHeaderOptions) {
  // -Xclang passes on one word at a time, so the option and its y.pch span four arguments that
  // must go together; a y.pch left behind would read as an input file.
  const std::vector<std::string> args = {"c++", "-Winvalid-pch", "-include-pch", "x.pch", "-Xclang", "-include-pch",
                                         "-Xclang", "y.pch", "-include-pch=z.pch", "-fpch-preprocess", "-DX=1",
                                         "-c", "a.cc"};
  const std::vector<std::string> expected = {"c++", "-DX=1", "-c", "a.cc"};
  EXPECT_EQ(drop_unusable_options(args), expected);
}

// What a gcc build's compile database holds (the kernel's, say): warnings made
// errors and the options that write dependency files go; everything else,
// -Wp options for other purposes and -Wno-error included, stays.
TEST(ZulSources, DropsWarningsMadeErrorsAndDependencyFileOptions) {
  // -MF, -MT, -MQ and -MJ take their value attached or as the next argument, and a separate value
  // has to go with its option.
  const std::vector<std::string> args = {
      "gcc", "-Wp,-MMD,mm/.mempool.o.d", "-Wp,-MD,x.d", "-Werror", "-Werror=implicit-int", "-Wno-error=unused",
      "-MD", "-MMD", "-MP", "-MF", "a.d", "-MFb.d", "-MT", "a.o", "-MTa.o", "-MQ", "$(x)", "-MJ", "a.json",
      "-Wp,-D_FORTIFY_SOURCE=2", "-Wall", "-MG", "-M", "-MM", "-c", "-o", "mm/mempool.o", "mm/mempool.c"};
  const std::vector<std::string> expected = {"gcc", "-Wno-error=unused", "-Wp,-D_FORTIFY_SOURCE=2", "-Wall",
                                             "-c", "-o", "mm/mempool.o", "mm/mempool.c"};
  EXPECT_EQ(drop_unusable_options(args), expected);
}

}  // namespace
}  // namespace kevo::zul
