// The Windows platform layer and the Windows program: backslash paths as the
// program displays them, table paths from a base name, the last-write time as
// the system converts it to local time, the FTIME check and exit status 102,
// commands run through cmd.exe, opening tables for update, CR LF lines.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "base/output.h"
#include "source/locations.h"
#include "test_util.h"

namespace kevo::test {
namespace {

// A file record for a file in `dir` (a path such as "C:/users/x/Temp/d"):
// drive letter, directory with its separators, name.
std::vector<std::string> record_in(const std::string& dir, const std::string& fname, const FileStamp& stamp) {
  return file_record(fname, dir.substr(2) + "/", dir.substr(0, 1), stamp.ftime, stamp.size);
}

// Sets a file's last-write time to a local wall-clock time, converted to UTC
// the way the system converts back (the zone's offset in force now).
void set_local_write_time(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute,
                          WORD second) {
  SYSTEMTIME local_calendar{};
  local_calendar.wYear = year;
  local_calendar.wMonth = month;
  local_calendar.wDay = day;
  local_calendar.wHour = hour;
  local_calendar.wMinute = minute;
  local_calendar.wSecond = second;
  FILETIME local;
  FILETIME utc;
  ASSERT_TRUE(SystemTimeToFileTime(&local_calendar, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  const BOOL set = SetFileTime(file, nullptr, nullptr, &utc);
  CloseHandle(file);
  ASSERT_TRUE(set) << path;
}

// Rows of the display form: a PATH as stored, FNAME "f.c", and the path the
// lookup prints (the joined text passes normalize_path as a whole).
TEST(WindowsProgram, LookupPrintsThePathInBackslashForm) {
  const struct {
    const char* drive;
    const char* path;
    const char* shown;
  } cases[] = {
      {"", R"(c:/src//lib\\\x/)", R"(c:\src\lib\x\f.c)"},
      {"", R"(//srv//share/x/)", R"(\\srv\share\x\f.c)"},
      {"", R"(\\srv//share/x/)", R"(\\srv//share/x/f.c)"},
      {"", R"(a//b/)", R"(a\b\f.c)"},
      {"", R"(///)", R"(\\f.c)"},
      {"", R"(C:\src\\)", R"(C:\src\f.c)"},
      {"D", R"(\src\)", R"(D:\src\f.c)"},
      {"D", "user defined name", "user defined namef.c"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    DatabaseSpec fixture;
    fixture.cf = {file_record("f.c", c.path, c.drive)};
    fixture.cd = {definition(1, 7)};
    fixture.cs = {symbol("Vector", 1, 1, 7)};
    write_database(dir.path(), fixture);
    const RunResult r = run_kevo_binary(dir.path(), {"Vector"});
    EXPECT_EQ(r.out, std::string("Vector: ") + c.shown + "(7)\n") << c.path;
    EXPECT_EQ(r.status, 101);
  }
}

// The base name as given with -f (run control appends ZUL to one that ends in
// a separator) and the CS file named in the message when it cannot be opened.
TEST(WindowsProgram, BaseNameNamesTheTableFiles) {
  const struct {
    const char* base;
    const char* cs_path;
  } cases[] = {
      {"", "ZULCS.DBF"},
      {R"(C:\db\proj)", "C:/db/projCS.DBF"},
      {R"(C:\db\)", "C:/db/ZULCS.DBF"},
      {R"(C:\db\myproject.dat)", "C:/db/myprojCS.DBF"},
      {R"(C:\db.old\proj)", "C:/db.old/projCS.DBF"},
      {"proj", "projCS.DBF"},
      {"C:proj", "C:projCS.DBF"},
      {"C:", "ZULCS.DBF"},
      {R"(C:\db\.proj)", "ZULCS.DBF"},
      {R"(\\srv\share\db/proj)", R"(\\srv\share\db\projCS.DBF)"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const RunResult r = run_kevo_binary(dir.path(), {"-F"}, {{"KEVOBASE", c.base}});
    EXPECT_EQ(r.out, std::string("error: cannot open database file ") + c.cs_path + "\nerror opening database\n")
        << c.base;
    EXPECT_EQ(r.status, 100);
  }
  // A base name in a directory that holds the tables opens them.
  DatabaseSpec fixture;
  fixture.cf = {file_record("a.c", R"(\src\)")};
  write_database(dir.path(), fixture, "proj");
  std::string base = dir.path() + "/proj";
  for (char& c : base) c = c == '/' ? '\\' : c;
  const RunResult r = run_kevo_binary(dir.path(), {"-f" + base, "-F"});
  EXPECT_EQ(r.out, "\\src\\a.c\n");
  EXPECT_EQ(r.status, 101);
}

// The time stamp of a file's last write, from the system's local time: the
// worked values of the stamp, each set as a file's local last-write time.
TEST(WindowsFreshness, StampOfTheLocalLastWriteTime) {
  const struct {
    WORD year, month, day, hour, minute, second;
    int year_day;
    std::int32_t stamp;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 0, -211142144},      {1995, 12, 31, 23, 59, 59, 364, 608793855},
      {1996, 1, 1, 0, 0, 0, 0, 650352256},       {1996, 12, 31, 23, 59, 59, 365, 681974655},
      {1997, 1, 1, 0, 0, 0, 0, 640329856},       {1999, 1, 1, 0, 0, 0, 0, 703401856},
      {1999, 6, 15, 10, 20, 30, 165, 717695086}, {2000, 3, 1, 0, 0, 0, 60, 781766656},
  };
  TempDir dir;
  const std::string path = dir.write("f.c", "int f;\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    set_local_write_time(path, c.year, c.month, c.day, c.hour, c.minute, c.second);
    platform::FileInfo info;
    ASSERT_TRUE(platform::file_info(path.c_str(), info));
    ASSERT_TRUE(info.has_local_time);
    EXPECT_EQ(info.year, c.year);
    EXPECT_EQ(info.year_day, c.year_day);
    EXPECT_EQ(info.hour, c.hour);
    EXPECT_EQ(info.minute, c.minute);
    EXPECT_EQ(info.second, c.second);
    EXPECT_EQ(stamp_of(path).ftime, c.stamp);
    EXPECT_EQ(info.size, 7u);
  }
}

TEST(WindowsFreshness, LocalTimeIsTheSystemsNotTheProcessTimeZones) {
  TempDir dir;
  const std::string path = dir.write("f.c", "x");
  set_local_write_time(path, 1999, 6, 15, 10, 20, 30);
  // With TZ=GMT0 in force the C library's local time is universal time; the
  // system's conversion of the last-write time does not follow it.
  platform::set_gmt_time_zone();
  EXPECT_STREQ(std::getenv("TZ"), "GMT0");
  EXPECT_EQ(stamp_of(path).ftime, 717695086);
}

TEST(WindowsFreshness, ToleranceAroundTheWorkedStamp) {
  TempDir dir;
  const std::string path = dir.write("f.c", std::string(1000, 'x'));
  set_local_write_time(path, 1999, 6, 15, 10, 20, 30);
  const struct {
    std::int32_t ftime;
    std::int32_t size;
    bool changed;
  } cases[] = {
      {717695086, 1000, false}, {717695081, 1000, false}, {717695091, 1000, false},
      {717695080, 1000, true},  {717695092, 1000, true},  {717691486, 1000, false},
      {717698686, 1000, false}, {717691480, 1000, true},  {717698693, 1000, true},
      {717695086, 1001, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_changed(path, c.ftime, c.size), c.changed) << c.ftime << " size " << c.size;
  }
  EXPECT_FALSE(source_changed(dir.file("missing.c"), 0, 0));
}

TEST(WindowsProgram, BatchLookupReportsAChangedFileWith102) {
  TempDir dir;
  const std::string source = dir.write("a.c", "int a;\n");
  set_local_write_time(source, 1999, 6, 15, 10, 20, 30);
  const FileStamp fresh = stamp_of(source);
  ASSERT_EQ(fresh.ftime, 717695086);
  const std::string shown = native(dir.path() + "/a.c 3\n");
  const struct {
    const char* what;
    FileStamp stored;
    int status;
  } cases[] = {
      {"unchanged", fresh, 101},
      {"an hour earlier, as across a daylight-saving change", {fresh.ftime - 3600, fresh.size}, 101},
      {"another time", {fresh.ftime + 100, fresh.size}, 102},
      {"another size", {fresh.ftime, fresh.size + 1}, 102},
  };
  for (const auto& c : cases) {
    DatabaseSpec fixture;
    fixture.cf = {record_in(dir.path(), "a.c", c.stored)};
    fixture.cd = {definition(1, 3)};
    fixture.cs = {symbol("a", 1, 1, 3)};
    write_database(dir.path(), fixture);
    const RunResult r = run_kevo_binary(dir.path(), {"-b", "a"});
    EXPECT_EQ(r.out, shown) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

class CommandInterpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr) saved_comspec_ = comspec;
  }
  void TearDown() override { set_comspec(saved_comspec_); }
  // In the C library's environment and the system's (empty: not set).
  static void set_comspec(const std::string& value) {
    ASSERT_EQ(_putenv(("COMSPEC=" + value).c_str()), 0);
    ASSERT_TRUE(SetEnvironmentVariableA("COMSPEC", value.empty() ? nullptr : value.c_str()));
  }
  // A batch file that writes its arguments to `log`, in a directory whose
  // name holds a blank.
  std::string make_editor() {
    const std::string editor = native(dir_.write("my tools/ed.bat", "@echo [%*]> \"" + log() + "\"\r\n"));
    return editor;
  }
  std::string log() const { return native(dir_.file("log.txt")); }

  TempDir dir_;
  std::string saved_comspec_;
};

TEST_F(CommandInterpreter, EditorCommandRunsThroughCmd) {
  const std::string source = native(dir_.write("src dir/a.c", "int a;\n"));
  // cmd.exe's own echo and redirection; %%TZ%% reaches cmd.exe as %TZ%,
  // which the command started by the program sees as set at start-up.
  platform::set_gmt_time_zone();
  run_location_command(source, 12, "echo %d %s [%%TZ%%]> \"" + log() + "\"", true);
  EXPECT_EQ(read_text(log()), "12 \"" + source + "\" [GMT0]\n");
}

TEST_F(CommandInterpreter, QuotedEditorProgramAndQuotedPath) {
  const std::string source = native(dir_.write("src dir/a.c", "int a;\n"));
  run_location_command(source, 12, "\"" + make_editor() + "\" -n%d %s", true);
  EXPECT_EQ(read_text(log()), "[-n12 \"" + source + "\"]\n");
}

TEST_F(CommandInterpreter, CmdExeWhenComspecIsUnsetOrNamesNothing) {
  const std::string source = native(dir_.write("a.c", "int a;\n"));
  int run = 0;
  for (const std::string& comspec : {std::string(), native(dir_.file("no such shell.exe"))}) {
    SCOPED_TRACE("COMSPEC=" + comspec);
    set_comspec(comspec);
    const std::string run_log = native(dir_.file("run" + std::to_string(++run) + ".txt"));
    run_location_command(source, 3, ">\"" + run_log + "\" echo %s %d", true);
    EXPECT_EQ(read_text(run_log), source + " 3\n");
  }
}

// The one-key prompt on a console. Keys must be typed on the console while
// the test waits, so tests/console_keys.py runs it on a terminal under Wine
// (a CTest test of the cross build) and types them; elsewhere it is skipped.
// Standard input is NUL: the key comes from the console itself. The test
// says "prompt-raw" once the prompt has put the console into raw mode, and
// nothing typed after that may show on the console.
TEST(WindowsConsole, PromptReadsTheKeyFromTheConsoleWithoutEcho) {
  if (std::getenv("KEVO_CONSOLE_KEYS") == nullptr) {
    GTEST_SKIP() << "needs keys typed on the console: tests/console_keys.py";
  }
  ASSERT_NE(std::freopen("NUL", "r", stdin), nullptr);
  SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin))));
  const HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(console, &before));
  ASSERT_NE(before, 0u);

  TempDir dir;
  FILE* echo = std::fopen(dir.file("echo.txt").c_str(), "w+");
  ASSERT_NE(echo, nullptr);
  out_reset();
  out_set(echo);
  std::atomic<char> answer{0};
  std::thread prompt([&] { answer = ask_ynq(); });
  DWORD mode = before;
  for (int i = 0; i < 6000 && mode != 0; ++i) {
    Sleep(5);
    GetConsoleMode(console, &mode);
  }
  std::printf("%s\n", mode == 0 ? "prompt-raw" : "prompt-not-raw");
  std::fflush(stdout);
  prompt.join();
  std::printf("prompt-answered\n");
  std::fflush(stdout);
  out_reset();
  std::fclose(echo);

  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(answer.load(), 'N');
  EXPECT_EQ(read_text(dir.file("echo.txt")), "N\n");
  DWORD after = 0;
  GetConsoleMode(console, &after);
  EXPECT_EQ(after, before);  // the console's mode is given back
  CloseHandle(console);
}

TEST(WindowsQuoteArgument, ForCmdExe) {
  const struct {
    const char* path;
    bool accepted;
    const char* quoted;
  } cases[] = {
      {R"(C:\src\a.c)", true, R"(C:\src\a.c)"},
      {R"(C:\my src\a.c)", true, R"("C:\my src\a.c")"},
      {R"(C:\a&b\x.c)", true, R"("C:\a&b\x.c")"},
      {R"(C:\a(1)\x^y|z<w>v;u=t,s.c)", true, R"("C:\a(1)\x^y|z<w>v;u=t,s.c")"},
      {"", true, R"("")"},
      {"-x.c", true, R"("-x.c")"},
      {R"(C:\a"b.c)", false, ""},
      {"C:\\a\tb.c", false, ""},
      {"C:\\a\nb.c", false, ""},
      {R"(C:\100%\a.c)", false, ""},
      {R"(C:\wow!\a.c)", false, ""},
  };
  for (const auto& c : cases) {
    std::string quoted;
    std::string why;
    EXPECT_EQ(platform::quote_argument(c.path, quoted, why), c.accepted) << c.path;
    if (c.accepted) {
      EXPECT_EQ(quoted, c.quoted);
    } else {
      EXPECT_FALSE(why.empty()) << c.path;
    }
  }
}

TEST(WindowsOpenForUpdate, RegularFilesOnly) {
  TempDir dir;
  const std::string table = dir.write("t.dbf", "table");
  FILE* file = platform::open_for_update(table.c_str());
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(platform::open_for_update(dir.path().c_str()), nullptr);
  EXPECT_EQ(platform::open_for_update("NUL"), nullptr);
  EXPECT_EQ(platform::open_for_update(dir.file("missing.dbf").c_str()), nullptr);
}

TEST(WindowsOpenForUpdate, SharingAllowedButNotForced) {
  TempDir dir;
  const std::string table = dir.write("t.dbf", "table");
  // Another program (the indexer, say) holds the table and lets others read
  // and write it: the table opens.
  HANDLE held = CreateFileA(table.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FILE* file = platform::open_for_update(table.c_str());
  EXPECT_NE(file, nullptr);
  if (file != nullptr) std::fclose(file);
  CloseHandle(held);
  // One that denies writing: the table cannot be opened for update.
  held = CreateFileA(table.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  file = platform::open_for_update(table.c_str());
  EXPECT_EQ(file, nullptr);
  if (file != nullptr) std::fclose(file);
  CloseHandle(held);
}

TEST(WindowsOpenForUpdate, ReadOnlyTableCannotBeOpened) {
  TempDir dir;
  const std::string table = dir.write("t.dbf", "table");
  ASSERT_TRUE(SetFileAttributesA(table.c_str(), FILE_ATTRIBUTE_READONLY));
  // Wine keeps the read-only mark in the file's POSIX mode, which a process
  // run as root writes through: where the system itself lets a writer in,
  // there is no refusal to test.
  const HANDLE writer = CreateFileA(table.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
    SetFileAttributesA(table.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this process may write read-only files (Wine run as root)";
  }
  FILE* file = platform::open_for_update(table.c_str());
  EXPECT_EQ(file, nullptr);
  if (file != nullptr) std::fclose(file);
  SetFileAttributesA(table.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsProgram, TextLinesEndInCrLf) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("a.c", R"(\src\)"), file_record("b.c", R"(\src\)")};
  write_database(dir.path(), fixture);
  const RunResult r = run_kevo_binary(dir.path(), {"-oout.txt", "-F"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(read_file(dir.file("out.txt")), "\\src\\a.c\r\n\\src\\b.c\r\n");
}

}  // namespace
}  // namespace kevo::test
