/* Shapes: a few data types and the functions that work on them. */
#ifndef SHAPES_H
#define SHAPES_H

#define MAX_SHAPES 16
#define SQUARE(x) ((x) * (x))

struct point {
  int x;
  int y;
};

typedef struct point point_t;

struct rect {
  point_t corner;
  int width;
  int height;
};

enum color { RED, GREEN, BLUE };

union value {
  int whole;
  double real;
};

/* Declared here, defined in shapes.c. */
int area(const struct rect *r);
int shape_count(void);
void add_shape(const struct rect *r);

#endif
