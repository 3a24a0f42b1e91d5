#include "clash.h"

void pane_resize(struct pane *p, int sx, int sy) {
  p->sx = sx;
  p->sy = sy;
}
