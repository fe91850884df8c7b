/*
 * Builds a message into a QTextDocument and handles its link dialog. A setter stores its value and
 * rebuilds the attached document; build then lays out each paragraph with blockLayout, formats
 * each run with span and notes where tints and bars belong. While formatting, span records
 * accepted links by their encoded text, and inspect opens the dialog only for a link found in that
 * table. The table therefore has to be cleared before a rebuild, never after it.
 */
#include "formatted_message.h"

#include "clipboard.h"
#include "look.h"

#include <QFont>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariantMap>

namespace pellix::screens {

// Margins lie outside the tint and bar, paddings inside them. For a plain paragraph at quote depth
// 2 after another at depth 2, the top margin is 0, the left margin 8, the left padding 12 and the
// top padding 8, so the gap between the two is covered by their shared bar.
BlockLayout blockLayout(const Paragraph& p, const Paragraph* prev, bool dark) {
  BlockLayout b;
  const int depth = p.quote;
  const bool sameAsPrev = prev && prev->quote == depth;
  b.topMargin = (!prev || (depth > 0 && sameAsPrev)) ? 0 : 8;
  // Depth 1 is not indented, each further level adds 8, and from depth 4 on it stays at 24.
  b.leftMargin = 8 * qBound(0, depth - 1, 3);
  if (p.pre) {
    b.padLeft = b.padTop = b.padRight = b.padBottom = 10;
    b.background = QColor(dark ? 0xFF21314B : 0xFFF3F6FB);
    // Corners are rounded only outside quotes; within one, the tint meets the straight bar.
    b.radius = depth == 0 ? 8 : 0;
  } else if (depth > 0) {
    b.padLeft = 12;
    b.padTop = sameAsPrev ? 8 : 0;
  }
  if (depth >= 1) {
    QColor bar(dark ? 0xFF92B7FF : 0xFF2759DE);
    bar.setAlphaF(0.55f);
    b.bar = bar;
  }
  return b;
}

// A result of nullopt makes span show the run as ordinary text.
std::optional<QUrl> linkTarget(const RunStyle& style, const QUrl& base) {
  if (!style.href) return std::nullopt;
  const QUrl parsed(*style.href, QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  // The scheme and host are checked after resolving, because a relative target has neither of its
  // own. Without a valid base, such a target is refused.
  const QUrl url = base.isValid() ? base.resolved(parsed) : parsed;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
  if (url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
  return url;
}

FormattedMessage::FormattedMessage(QObject* parent) : QObject(parent) {}

FormattedMessage::~FormattedMessage() { clearLinks(); }

// Two empty contents also count as the same. Equal text parsed separately does not, and is built
// again.
void FormattedMessage::setContent(std::optional<MessageContent> content) {
  // Copies share one parsed message: the same object compares by its paragraphs' address.
  const bool same =
      content.has_value() == _content.has_value() && (!content || &content->paragraphs() == &_content->paragraphs());
  if (same) return;
  _content = std::move(content);
  // Must come before the rebuild, which fills the table again; the other way round, inspect would
  // ignore the links just shown.
  clearLinks();
  _rebuild();
  Q_EMIT contentChanged();
}

QVariant FormattedMessage::contentValue() const { return QVariant::fromValue(ContentValue{_content}); }

// A value of any other type clears the message.
void FormattedMessage::setContentValue(const QVariant& value) {
  setContent(value.canConvert<ContentValue>() ? value.value<ContentValue>().value : std::nullopt);
}

void FormattedMessage::setBase(const QUrl& base) {
  if (_base == base) return;
  _base = base;
  // Relative links resolve to other addresses under a new base, so the old entries no longer
  // apply. Changes of size or theme keep the table, as they leave the addresses alone.
  clearLinks();
  _rebuild();
  Q_EMIT contentChanged();
}

void FormattedMessage::setFontSize(double size) {
  if (qFuzzyCompare(_fontSize, size)) return;
  _fontSize = size;
  _rebuild();
  Q_EMIT contentChanged();
}

void FormattedMessage::setDark(bool dark) {
  if (_dark == dark) return;
  _dark = dark;
  _rebuild();
  Q_EMIT contentChanged();
}

void FormattedMessage::setClipboard(Clipboard* clipboard) {
  if (_clipboard == clipboard) return;
  _clipboard = clipboard;
  Q_EMIT clipboardChanged();
}

// A null document detaches the view; later setters then only store their values until another is
// attached.
void FormattedMessage::attach(QQuickTextDocument* document) {
  _document = document ? document->textDocument() : nullptr;
  // Read-only text: redrawing must not pile up undo steps.
  if (_document) _document->setUndoRedoEnabled(false);
  _rebuild();
}

void FormattedMessage::redraw() {
  if (!_document || _document->isEmpty()) return;
  // An empty merge keeps every format but reports the whole text changed,
  // so the view builds its drawing again.
  QTextCursor cursor(_document);
  cursor.select(QTextCursor::Document);
  cursor.mergeCharFormat(QTextCharFormat());
}

void FormattedMessage::_rebuild() {
  if (_document) build(*_document);
}

QTextCharFormat FormattedMessage::span(const Run& run, bool inPre) {
  const Tones tones = Tones::of(_dark);
  const RunStyle& s = run.style;
  QTextCharFormat f;
  // Set as a property because QTextCharFormat has no setter for the pixel size alone.
  f.setProperty(QTextFormat::FontPixelSize, qRound(_fontSize));
  const std::optional<QUrl> link = linkTarget(s, _base);
  if (link) {
    // The fully encoded form: what the dialog shows and the tap hands back.
    const QString key = QString::fromLatin1(link->toEncoded(QUrl::FullyEncoded));
    // Runs with the same address share an entry, and a rebuild that kept the table adds nothing to
    // the counter.
    if (!_links.contains(key)) {
      _links.insert(key, *link);
      ++_linksMade;
    }
    f.setAnchor(true);
    f.setAnchorHref(key);
    f.setForeground(tones.accent);
  }
  if (s.bold || s.mention) f.setFontWeight(QFont::Bold);
  if (s.italic) f.setFontItalic(true);
  // A struck-through link gets no underline; its accent colour still marks it.
  if (s.strike)
    f.setFontStrikeOut(true);
  else if (link)
    f.setFontUnderline(true);
  if (s.code) {
    f.setFontFamilies(QStringList{QStringLiteral("monospace")});
    // Replaces the size set above: at 15 pixels, code is drawn at 14.
    f.setProperty(QTextFormat::FontPixelSize, qRound(_fontSize - 1));
  }
  // The mention tint wins over the code background. Code inside a code block gets no background of
  // its own, since the whole block is already tinted.
  if (s.mention) {
    QColor tint = tones.accent;
    tint.setAlphaF(0.17f);
    f.setBackground(tint);
  } else if (s.code && !inPre) {
    f.setBackground(tones.field);
  }
  return f;
}

// Replaces whatever the document held. Positions noted in the decorations refer to this document,
// so text and decorations have to be renewed together.
void FormattedMessage::build(QTextDocument& document) {
  document.clear();
  document.setDocumentMargin(0);
  QFont font = document.defaultFont();
  font.setPixelSize(qRound(_fontSize));
  document.setDefaultFont(font);
  QVariantList decorations;
  if (!_content) {
    // Drops the bars and tints of the message shown before.
    _setDecorations(std::move(decorations));
    return;
  }

  // One block per paragraph; the bars and tints are drawn by the view
  // behind the blocks, from the positions noted here.
  QTextCursor cursor(&document);
  const QList<Paragraph>& paragraphs = _content->paragraphs();
  QVariantList bars;
  for (qsizetype i = 0; i < paragraphs.size(); ++i) {
    const Paragraph& p = paragraphs[i];
    const BlockLayout b = blockLayout(p, i ? &paragraphs[i - 1] : nullptr, _dark);
    QTextBlockFormat block;
    block.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
    // A text block has margins but no padding, so both are added here, and the decorations carry
    // the padding for the view to draw. A plain paragraph quoted once has a left margin of 0 + 3 +
    // 12 = 15.
    block.setTopMargin(b.topMargin + b.padTop);
    block.setBottomMargin(b.padBottom);
    block.setLeftMargin(b.leftMargin + (b.bar ? 3 : 0) + b.padLeft);
    block.setRightMargin(b.padRight);
    // A cleared document still has one block. Inserting another for the first paragraph would
    // leave an empty line on top.
    if (i == 0)
      cursor.setBlockFormat(block);
    else
      cursor.insertBlock(block, QTextCharFormat());
    const int start = cursor.position();
    for (qsizetype r = 0; r < p.runs.size(); ++r) {
      QString text = p.runs[r].text;
      // A code block's final line break would show as an empty line.
      if (p.pre && r == p.runs.size() - 1)
        while (text.endsWith(u'\n')) text.chop(1);
      // Code lines break inside the one block.
      text.replace(u'\n', QChar::LineSeparator);
      // No newline is left in the text by now; insertText would start a new block at one and break
      // the rule of one block per paragraph.
      cursor.insertText(text, span(p.runs[r], p.pre));
    }
    if (b.background)
      decorations.push_back(QVariantMap{
          {QStringLiteral("start"), start},
          {QStringLiteral("end"), cursor.position()},
          {QStringLiteral("x"), b.leftMargin + (b.bar ? 3 : 0)},
          {QStringLiteral("padTop"), b.padTop},
          {QStringLiteral("padBottom"), b.padBottom},
          {QStringLiteral("background"), *b.background},
          {QStringLiteral("radius"), b.radius},
          {QStringLiteral("bar"), QColor(Qt::transparent)},
      });
    // Consecutive paragraphs of one quote depth share one bar.
    if (b.bar) {
      // Depths 1, 1, 2, 1 give three bars: the first two paragraphs share one, and the last starts
      // anew because its neighbour differs. A continued bar keeps its start and top padding and
      // takes the end and bottom padding of the newest paragraph.
      const bool continues = i > 0 && paragraphs[i - 1].quote == p.quote && !bars.isEmpty();
      if (continues) {
        QVariantMap last = bars.takeLast().toMap();
        last.insert(QStringLiteral("end"), cursor.position());
        last.insert(QStringLiteral("padBottom"), b.padBottom);
        bars.push_back(last);
      } else {
        bars.push_back(QVariantMap{
            {QStringLiteral("start"), start},
            {QStringLiteral("end"), cursor.position()},
            {QStringLiteral("x"), b.leftMargin},
            {QStringLiteral("padTop"), b.padTop},
            {QStringLiteral("padBottom"), b.padBottom},
            {QStringLiteral("background"), QColor(Qt::transparent)},
            {QStringLiteral("radius"), 0},
            {QStringLiteral("bar"), *b.bar},
        });
      }
    }
  }
  // Bars follow all the tints in the list, whatever paragraph they belong to.
  decorations.append(bars);
  _setDecorations(std::move(decorations));
}

void FormattedMessage::_setDecorations(QVariantList decorations) {
  // An unchanged list raises no signal, so the view is not told to redraw for nothing.
  if (_decorations == decorations) return;
  _decorations = std::move(decorations);
  Q_EMIT decorationsChanged();
}

// The text must match a recorded key exactly, in its fully encoded form.
void FormattedMessage::inspect(const QString& link) {
  if (!_links.contains(link)) return;
  if (_dialogLink == link) return;
  _dialogLink = link;
  Q_EMIT dialogChanged();
}

void FormattedMessage::closeLink() {
  if (_dialogLink.isEmpty()) return;
  _dialogLink.clear();
  Q_EMIT dialogChanged();
}

// The copier, when set, takes the clipboard's place. With neither, the result is false. The dialog
// closes even when copying fails, so the caller learns of it only from the result.
bool FormattedMessage::copyLink() {
  if (_dialogLink.isEmpty()) return false;
  bool ok = false;
  if (_copier)
    ok = _copier(_dialogLink);
  else if (_clipboard)
    ok = _clipboard->copy(_dialogLink);
  // Has to follow the copying, since closing empties the address.
  closeLink();
  return ok;
}

// Leaves an open dialog as it is: its address is held separately and can still be copied.
void FormattedMessage::clearLinks() { _links.clear(); }

}  // namespace pellix::screens
