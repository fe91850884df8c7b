// Plain text for the rich-text views: what a user typed or a document holds
// must show as text, never as markup.
#pragma once

#include <QString>

namespace pellix::screens {

// `text` as HTML element content: "&", "<" and ">" as entities, each line
// feed as "<br>"; quotes, tabs and every other character as they are.
QString escapedHtml(const QString& text);

}  // namespace pellix::screens
