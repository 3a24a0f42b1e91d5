#include "clash.h"

void layout_fit(struct pane *p) {
  struct pane_resize r = {p, 1};
  pane_resize(p, r.sx, 2);
}

void layout_grow(struct pane *p) {
  pane_resize(p, p->sx + 1, p->sy);
  pane_resize(p, p->sx, p->sy + 1);
}
