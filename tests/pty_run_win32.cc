// Windows has no pseudo-terminal, and the headless Wine that runs the tests
// here can make no console to type keys into. The tests that type keys (see
// KEVO_POSIX_ONLY_TEST_NAMES in CMakeLists.txt) are left out of the Windows
// run; these definitions only let the files that hold them link. Each one
// reports failure, so a test that slipped through the list fails loudly.
#include "pty_run.h"

namespace kevo::test {

PtyChild::~PtyChild() = default;
bool PtyChild::start(const std::function<int()>&, const PtyOptions&) { return false; }
bool PtyChild::start_program(const std::vector<std::string>&, const PtyOptions&) { return false; }
bool PtyChild::raw() const { return false; }
bool PtyChild::wait_raw(int) { return false; }
bool PtyChild::type(std::string_view) { return false; }
bool PtyChild::press_until(char, const std::function<bool()>&, int) { return false; }
const std::string& PtyChild::output() { return output_; }
bool PtyChild::running() { return false; }
int PtyChild::wait_exit(int) { return -1; }
int run_without_terminal(const std::function<int()>&, int) { return -1; }

}  // namespace kevo::test
