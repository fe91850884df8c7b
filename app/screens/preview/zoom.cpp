/*
 * Keeps zooming and panning in one matrix from scene to viewer coordinates.
 */
#include "zoom.h"

#include <QVector3D>

#include <algorithm>

namespace pellix::screens {

double Zoom::scale() const {
  const double sx = QVector3D(matrix(0, 0), matrix(1, 0), matrix(2, 0)).length();
  const double sy = QVector3D(matrix(0, 1), matrix(1, 1), matrix(2, 1)).length();
  return std::max(sx, sy);
}

void Zoom::scaleAbout(double factor, QPointF focal, double min, double max) {
  const double next = std::clamp(scale() * factor, min, max);
  // The scene point under the focal point now, through the inverse.
  bool invertible = false;
  const QMatrix4x4 inverse = matrix.inverted(&invertible);
  const QPointF p = invertible ? inverse.map(focal) : focal;
  QMatrix4x4 out;
  // With focal x 100 and a scale going from 1 to 2, p is 100 and the shift is -100, so 100 × 2 -
  // 100 stays at 100.
  out.translate(float(focal.x() - p.x() * next), float(focal.y() - p.y() * next));
  out.scale(float(next));
  matrix = out;
}

void Zoom::pan(QPointF delta) {
  QMatrix4x4 shift;
  shift.translate(float(delta.x()), float(delta.y()));
  // Multiplying from the left applies the shift after the scale, so `delta` stays in viewer pixels
  // at every zoom.
  matrix = shift * matrix;
}

}  // namespace pellix::screens
