// zul: indexes a C and C++ source tree and writes the database KEVO reads.
#include <string>
#include <vector>

#include "zul/zul.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kevo::zul::run_zul(args);
}
