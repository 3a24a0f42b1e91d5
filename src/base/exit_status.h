// The exit statuses of kevo. A run's status only rises: nothing found, then
// found, then a changed source file.
#pragma once

namespace kevo {

enum ExitStatus : int {
  EXIT_USAGE = 0,             ///< usage text, or no search pattern
  EXIT_BAD_COMMAND = 2,       ///< a long option's command line that cannot be read, or no tables
  EXIT_NOTHING_FOUND = 100,
  EXIT_FOUND = 101,
  EXIT_SOURCE_CHANGED = 102,
};

}  // namespace kevo
