#include "shapes.h"

/* How many shapes were added: a count at file scope. */
static int count;
static struct rect shapes[MAX_SHAPES];

int area(const struct rect *r) {
  return r->width * r->height;
}

int shape_count(void) {
  return count;
}

void add_shape(const struct rect *r) {
  if (count < MAX_SHAPES) {
    shapes[count] = *r;
    count = count + 1;
  }
}

int square_area(int side) { return SQUARE(side); }
