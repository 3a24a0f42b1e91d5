#include <gtest/gtest.h>

#include "test_util.h"

namespace kevo::test {
namespace {

TEST(Smoke, LookupFindsSymbol) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("main.c", "/src/")};
  fixture.cd = {definition(1, 10)};
  fixture.cs = {symbol("Vector", 1, 1, 10, 2)};
  write_database(dir.path(), fixture);
  const RunResult r = run_kevo_binary(dir.path(), {"Vector"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, native("Vector: /src/main.c(10)\n"));
}

}  // namespace
}  // namespace kevo::test
