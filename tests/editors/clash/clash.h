/* A struct tag and a function of one name, as tmux has them. */
#ifndef CLASH_H
#define CLASH_H

struct pane {
  int sx;
  int sy;
};

struct pane_resize {
  struct pane *pane;
  int sx;
};

void pane_resize(struct pane *p, int sx, int sy);
void layout_fit(struct pane *p);
void layout_grow(struct pane *p);

#endif
