#include <iostream>

#include "geometry.h"

#define APP_NAME "geometry"

int main() {
  const geo::Vector a(3, 4);
  const geo::Segment s{geo::Vector(0, 0), a};
  std::cout << APP_NAME << ": " << a.length() << " " << s.length() << "\n";
  return 0;
}
