// The sweeps' entry point. The editor prompt reads its key from the
// controlling terminal; so that no run ever waits for a key, the program
// starts itself again in a new session (setsid) when it has a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool has_console() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (has_console() && std::getenv("KEVO_SWEEP_DETACHED") == nullptr) {
    setenv("KEVO_SWEEP_DETACHED", "1", 1);
    std::vector<char*> args = {const_cast<char*>("setsid"), const_cast<char*>("-w")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("setsid", args.data());
    // No setsid: the tests that would ask for a key skip themselves.
  }
  unsetenv("KEVOBASE");
  unsetenv("KEVOEDIT");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
