#include "run/options.h"

int main(int argc, char** argv) { return kevo::run_kevo(argc, argv); }
