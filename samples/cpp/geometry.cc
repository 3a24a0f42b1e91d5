#include "geometry.h"

#include <cmath>

namespace geo {

Vector::Vector(Scalar x, Scalar y) : x_(x), y_(y) {}

Scalar Vector::length() const { return std::sqrt(x_ * x_ + y_ * y_); }

Scalar Vector::along(Axis axis) const { return axis == Axis::X ? x_ : y_; }

Scalar Segment::length() const {
  const Vector d(to.along(Axis::X) - from.along(Axis::X), to.along(Axis::Y) - from.along(Axis::Y));
  return d.length();
}

}  // namespace geo
