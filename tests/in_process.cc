#include "in_process.h"

#include <dirent.h>

#include "run/options.h"
#include "source/locations.h"

namespace kevo::test {

namespace {

// The number of open file descriptors of this process.
int open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// An argument vector as run_kevo takes it; built before a run so that the
// run's own allocations are the only ones counted.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& arguments) : texts_(arguments) {
    texts_.insert(texts_.begin(), "kevo");
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Keeps the commands a run gives instead of running them.
class CommandLog final : public CommandRunner {
 public:
  explicit CommandLog(std::vector<std::string>& commands) : commands_(commands) {}
  void run(const std::string& command) override { commands_.push_back(command); }

 private:
  std::vector<std::string>& commands_;
};

}  // namespace

InProcessRun run_in_process(const std::vector<std::string>& arguments, std::uint64_t fail_allocation, Counted counted,
                            FILE* output) {
  Argv argv(arguments);
  InProcessRun result;
  CommandLog commands(result.commands);
  const int descriptors = open_descriptors();
  {
    CapturedOutput streams(output);
    alloc_fail_at(fail_allocation, counted);
    result.status = run_kevo(argv.argc(), argv.argv(), commands);
    result.allocations = alloc_count();
    alloc_fail_at(0);
    streams.release();
    result.out = streams.text();
    result.err = streams.err();
  }
  result.files_left_open = open_descriptors() - descriptors;
  return result;
}

}  // namespace kevo::test
