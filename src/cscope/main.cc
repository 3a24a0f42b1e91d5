/*
 * Passes the process's arguments and standard streams to run_cscope.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cscope/cscope.h"

// sync_with_stdio must precede any stream use.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ios::sync_with_stdio(false);
  return kevo::cscope::run_cscope(args, std::cin, std::cout, std::cerr);
}
