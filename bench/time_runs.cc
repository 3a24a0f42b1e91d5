// Times a command as a whole process: WARMUP runs that are not counted, then
// RUNS counted runs, each started with fork/exec and reaped with wait4.
// The warm-up runs write the command's standard output to OUTPUT (so one run's
// output is kept); the counted runs write it to /dev/null. Standard error
// always goes to /dev/null.
//
//   kevo_time_runs RUNS WARMUP OUTPUT -- COMMAND [ARG ...]
//
// Prints one line: median, minimum and maximum wall seconds, the largest peak
// resident set in KiB (the kernel's ru_maxrss of each reaped run, the figure
// /usr/bin/time -f %M shows), the exit status of the last run and the median
// CPU seconds (user + system), which a busy machine disturbs less than wall
// time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

bool run_once(char** command, const char* output, Run& run) {
  if (output == nullptr) output = "/dev/null";
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int sink = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (sink < 0 || null < 0) _exit(126);
    dup2(null, STDIN_FILENO);
    dup2(sink, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  const auto stop = std::chrono::steady_clock::now();
  run.seconds = std::chrono::duration<double>(stop - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: kevo_time_runs RUNS WARMUP OUTPUT -- COMMAND [ARG ...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  const char* output = argv[3];
  char** command = argv + 5;
  if (runs < 1 || warmup < 0) {
    std::fprintf(stderr, "kevo_time_runs: RUNS must be at least 1, WARMUP at least 0\n");
    return 2;
  }
  Run run;
  for (int i = 0; i < warmup; ++i) {
    if (!run_once(command, output, run)) return 1;
  }
  std::vector<double> seconds;
  std::vector<double> cpu;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    if (!run_once(command, nullptr, run)) return 1;
    if (run.status == 126 || run.status == 127) {
      std::fprintf(stderr, "kevo_time_runs: cannot start %s\n", command[0]);
      return 1;
    }
    seconds.push_back(run.seconds);
    cpu.push_back(run.cpu_seconds);
    peak = std::max(peak, run.peak_kib);
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.6f %.6f %.6f %ld %d %.6f\n", median(seconds), seconds.front(), seconds.back(), peak, run.status,
              median(cpu));
  return 0;
}
