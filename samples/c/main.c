#include <stdio.h>

#include "shapes.h"

/* Another count, in another scope: a member of struct tally. */
struct tally {
  int count;
  enum color colour;
};

int main(void) {
  struct rect r = {{0, 0}, 3, 4};
  struct tally t;
  t.count = 0;
  t.colour = GREEN;
  add_shape(&r);
  t.count = t.count + shape_count();
  printf("%d shapes, area %d\n", t.count, area(&r));
  return 0;
}
