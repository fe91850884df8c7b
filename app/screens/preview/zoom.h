// The viewer's transformation: a scale and a translation in one 4 × 4
// matrix, changed about a focal point so the scene point under it stays.
#pragma once

#include <QMatrix4x4>
#include <QPointF>

namespace pellix::screens {

struct Zoom {
  static constexpr double kMin = 1;
  static constexpr double kMax = 6;

  QMatrix4x4 matrix;  // identity at the start

  // The largest scale along the x and y axes.
  double scale() const;
  // The new scale is scale() × factor clamped to min..max; `focal` (viewer
  // coordinates) keeps the scene point under it.
  void scaleAbout(double factor, QPointF focal, double min = kMin, double max = kMax);
  // Moves the scene by `delta` viewer pixels.
  void pan(QPointF delta);
  void reset() { matrix.setToIdentity(); }
};

}  // namespace pellix::screens
