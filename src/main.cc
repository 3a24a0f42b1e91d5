#include <cstdio>
#include <cstring>

#include "run/options.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return kevo::serve_questions(stdin, stdout);
  return kevo::run_kevo(argc, argv);
}
