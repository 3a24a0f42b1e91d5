// Geometry: classes, an alias, an enum class and a namespace.
#pragma once

namespace geo {

using Scalar = double;

enum class Axis { X, Y };

class Vector {
 public:
  Vector(Scalar x, Scalar y);
  Scalar length() const;
  Scalar along(Axis axis) const;

 private:
  Scalar x_;
  Scalar y_;
};

struct Segment {
  Vector from;
  Vector to;
  Scalar length() const;
};

}  // namespace geo
