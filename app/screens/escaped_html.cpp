#include "escaped_html.h"

namespace pellix::screens {

// Not QString::toHtmlEscaped(): that one writes quotes as "&quot;", which
// only attribute values need, and leaves line feeds to collapse.
QString escapedHtml(const QString& text) {
  QString out = text;
  // The ampersand first, so the entities written after it stay whole.
  out.replace(u'&', QStringLiteral("&amp;"));
  out.replace(u'<', QStringLiteral("&lt;"));
  out.replace(u'>', QStringLiteral("&gt;"));
  out.replace(u'\n', QStringLiteral("<br>"));
  return out;
}

}  // namespace pellix::screens
