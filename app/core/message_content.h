// A message's server-rendered HTML as a small, safe model: paragraphs of
// styled text runs plus the uploads it links; and its reaction groups.
// Nothing of the HTML survives as markup: links are only data.
#pragma once

#include "core/form.h"
#include "core/upload.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace pellix {

struct RunStyle {
  bool bold = false;
  bool code = false;
  bool italic = false;
  bool mention = false;
  bool strike = false;
  std::optional<QString> href;  // link target

  bool plain() const { return !bold && !code && !italic && !mention && !strike && !href; }
  bool operator==(const RunStyle&) const = default;
};

struct Run {
  RunStyle style;
  QString text;
  bool operator==(const Run&) const = default;
};

struct Paragraph {
  int quote = 0;     // blockquote nesting depth
  bool pre = false;  // preformatted
  QList<Run> runs;

  QString text() const;
  bool operator==(const Paragraph&) const = default;
};

// Immutable; copies share one parsed message.
class MessageContent {
 public:
  // Parses one message's HTML. `base` is the realm origin; without one no
  // uploads are detected.
  static MessageContent html(std::string_view html, const std::optional<QUrl>& base);
  static MessageContent html(const QString& html, const std::optional<QUrl>& base);

  const QList<Upload>& uploads() const { return _data->uploads; }
  const QList<Paragraph>& paragraphs() const { return _data->paragraphs; }

  // Every paragraph's text, then every upload's display name, one a line.
  const QString& text() const;
  // One line for the conversation list: a reply previews the reply, not
  // the quote before it.
  QString preview() const;

 private:
  struct Data {
    QList<Upload> uploads;
    QList<Paragraph> paragraphs;
    mutable std::optional<QString> text;
  };
  MessageContent() : _data(std::make_shared<Data>()) {}
  std::shared_ptr<Data> _data;
};

// One group of equal reactions on a message.
struct Reaction {
  QString emojiName;
  QString emojiCode;
  QString reactionType;
  std::set<qint64> users;

  // The groups of a message's "reactions" value, in order of first sight.
  static QList<Reaction> parse(const nlohmann::json& value);

  // "emoji_name", "emoji_code" and "reaction_type", as the API takes them.
  Form fields() const;
  // The glyph of a Unicode emoji, else the name between colons.
  QString glyph() const;

  bool operator==(const Reaction&) const = default;
};

}  // namespace pellix
