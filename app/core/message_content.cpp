/*
 * Parses a message's HTML into a Gumbo tree and walks it once, turning text and elements into
 * paragraphs of styled runs. The uploads come from a separate pass over the same tree, so the walk
 * leaves out whatever already shows as an upload's tile. During the walk the builder holds the
 * open paragraph, the quote depth and the preformatted state, while the run style is passed down
 * from parent to child. Afterwards, repeated preview links and emptied paragraphs are removed, in
 * that order. The plain text and the one-line preview are derived from the finished paragraphs,
 * and reactions are grouped separately from JSON.
 */
#include "core/message_content.h"

#include "core/emoji.h"
#include "core/html_nodes.h"
#include "core/server_history.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <utility>
#include <vector>

namespace pellix {
namespace {

// Nodes below this depth are dropped with everything in them, which bounds
// the walk of hostile nesting.
constexpr int kMaxDepth = 64;

// True for empty text too. QChar::isSpace also counts the no-break space, so a paragraph holding
// only that is blank.
bool isBlank(QStringView text) {
  for (QChar c : text) {
    if (!c.isSpace()) return false;
  }
  return true;
}

// Tags that end the open paragraph before and after themselves. Table cells are left out on
// purpose: the cells of a row share the row's paragraph.
bool isBlock(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_P:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
      return true;
    default:
      return false;
  }
}

// Elements that vanish with everything inside them. Audio is not among them, because addedWhole
// may turn it into a link.
bool isDropped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

// Blank by QChar::isSpace, without converting the common all-ASCII case.
bool isBlankText(std::string_view raw) {
  for (char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    // One byte of a multi-byte character says nothing about spacing, so the whole text is decoded.
    // A no-break space, for example, is the two bytes C2 A0.
    if (b >= 0x80) return isBlank(html::qstring(raw));
    if (b != ' ' && b != '\n' && b != '\t' && b != '\r' && b != '\f' && b != '\v') return false;
  }
  return true;
}

const GumboNode* parentElement(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  return parent && parent->type == GUMBO_NODE_ELEMENT ? parent : nullptr;
}

// Position of an element among its parent's child elements.
int elementIndex(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  if (!parent || !html::isElement(parent)) return 0;
  const GumboVector& siblings = parent->v.element.children;
  int index = 0;
  // index_within_parent counts text nodes as well, so it can't be used directly. With whitespace,
  // li, whitespace, li, the second li stands at 3 but gets index 1.
  for (unsigned i = 0; i < node->index_within_parent && i < siblings.length; ++i) {
    if (html::isElement(html::child(siblings, i))) ++index;
  }
  return index;
}

// The TeX source of a rendered formula, from its MathML annotation.
std::optional<std::string> texSource(const GumboNode* formula) {
  std::vector<const GumboNode*> stack{formula};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (!html::isElement(n)) continue;
    // The length test has to come first, since the comparison reads exactly ten characters from
    // the name.
    if (html::tagName(n).size() == 10 &&
        QLatin1String(html::tagName(n).data(), 10).compare(QLatin1String("annotation"), Qt::CaseInsensitive) == 0 &&
        html::view(html::attribute(n, "encoding")) == "application/x-tex") {
      return html::textContent(n);
    }
    const GumboVector& list = n->v.element.children;
    // Pushed in reverse so that the first child is popped first, which keeps the search in
    // document order.
    for (unsigned i = list.length; i-- > 0;) stack.push_back(html::child(list, i));
  }
  return std::nullopt;
}

// One walk over a fragment, collecting paragraphs.
class ContentBuilder {
 public:
  explicit ContentBuilder(const std::optional<QUrl>& base) : _base(base) {}

  QList<Paragraph> paragraphs;

  // Drops the paragraphs kept for inline previews whose link also shows
  // elsewhere in the message.
  void dropRepeatedPreviews() {
    // Goes from the last preview to the first: removing a paragraph shifts those after it, and the
    // smaller indices still to come stay right. It has to wait for the end of the walk, as the
    // same link may follow its preview.
    for (auto it = _previews.rbegin(); it != _previews.rend(); ++it) {
      if (_links.contains(it->second)) paragraphs.removeAt(it->first);
    }
  }

  void visit(const GumboNode* node, const RunStyle& style, int depth) {
    // Top-level nodes start at depth 0, so depths 0 to 64 are walked and a node at 65 is skipped.
    if (depth > kMaxDepth) return;
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        visitText(node->v.text.text, style);
        break;
      case GUMBO_NODE_ELEMENT:
        visitElement(node, style, depth);
        break;
      default:  // comments, and template contents, which never show
        break;
    }
  }

 private:
  // Creates nothing by itself; the next add starts the new paragraph. Several closes in a row
  // therefore leave no empty paragraphs.
  void close() { _open = -1; }

  void add(const RunStyle& style, const QString& text) {
    if (text.isEmpty()) return;
    // Outside preformatted text a blank can't start a paragraph, but inside an open one it is
    // kept, as it may separate two styled words.
    if (!_pre && _open < 0 && isBlank(text)) return;
    if (_open < 0) {
      // Quote depth and preformatting are fixed when the paragraph opens, so a change of either
      // must be preceded by close().
      paragraphs.append(Paragraph{_quote, _pre, {}});
      _open = paragraphs.size() - 1;
    }
    paragraphs[_open].runs.append(Run{style, text});
  }

  void visitText(std::string_view raw, const RunStyle& style) {
    if (!_pre) {
      // A blank text with a line break in it is only the layout of the source between tags. A lone
      // space without one is kept as a word gap.
      if (raw.find('\n') != std::string_view::npos && isBlankText(raw)) return;
      // One leading line break is source layout as well: "one<br>\ntwo" gives "one", "\n", "two",
      // where keeping it would add an empty line.
      if (raw.starts_with("\r\n")) {
        raw.remove_prefix(2);
      } else if (raw.starts_with('\n')) {
        raw.remove_prefix(1);
      }
    }
    add(style, html::qstring(raw));
  }

  // Whether a link is an upload of the realm, which shows as its tile.
  bool isUpload(const char* link, const QString& name) const {
    // Without a realm origin no link counts as an upload, so it stays visible as a link.
    return _base && Upload::mayBeUpload(link) && Upload::parse(*_base, QString::fromUtf8(link), name).has_value();
  }

  // Adds a link whose text is its own address, in a paragraph of its own.
  void addLinkParagraph(const RunStyle& style, const QString& link) {
    close();
    RunStyle linked = style;
    linked.href = link;
    add(linked, link);
    close();
  }

  void visitElement(const GumboNode* node, const RunStyle& style, int depth) {
    const GumboTag tag = node->v.element.tag;
    if (tag == GUMBO_TAG_A) {
      // Recorded before the checks below, so a link that becomes a tile still counts as shown.
      // Links inside a preview don't get here, as the walk doesn't enter previews.
      if (const char* href = html::attribute(node, "href")) _links.insert(QString::fromUtf8(href));
    }
    if (isTileLink(node) || isDropped(tag)) return;
    const Classes classes = classesOf(node);
    if (addedWhole(node, classes, style)) return;
    visitContainer(node, classes.mention, style, depth);
  }

  // A link to an upload shown by its own name becomes the upload's tile.
  bool isTileLink(const GumboNode* node) const {
    if (node->v.element.tag != GUMBO_TAG_A || !_base) return false;
    const char* href = html::attribute(node, "href");
    if (!href || !Upload::mayBeUpload(href)) return false;
    const QString link = QString::fromUtf8(href);
    const QString text = html::qstring(html::textContent(node)).trimmed();
    const auto upload = Upload::parse(*_base, link, text);
    // A link with words of its own, such as "see the plan", stays in the text, since dropping it
    // would lose those words.
    return upload && (text.isEmpty() || text == upload->name || text == link);
  }

  // The classes that change how an element shows.
  struct Classes {
    bool emoji = false, embed = false, mention = false, formula = false;
    // A view, not a copy, so it must not be kept beyond the parsed fragment.
    std::string_view emojiCode;
  };

  static Classes classesOf(const GumboNode* node) {
    Classes out;
    html::anyClass(node, [&](std::string_view c) {
      if (c == "emoji") {
        out.emoji = true;
      } else if (c.starts_with("emoji-")) {
        // The first such class wins; "emoji-1f44d" gives "1f44d", the six characters of the prefix
        // cut off.
        if (out.emojiCode.empty()) out.emojiCode = c.substr(6);
      } else if (c == "message_inline_image" || c == "message_embed") {
        out.embed = true;
      } else if (c == "user-mention" || c == "user-group-mention") {
        out.mention = true;
      } else if (c == "katex") {
        out.formula = true;
      }
      // No class counts as a match, so the scan goes on and "emoji emoji-1f44d" sets both the flag
      // and the code.
      return false;
    });
    return out;
  }

  // Elements that show as one piece of text (or nothing), never as their
  // children: whether this one was such.
  bool addedWhole(const GumboNode* node, const Classes& classes, const RunStyle& style) {
    const GumboTag tag = node->v.element.tag;
    // A sound clip: its upload's tile, or else a link to its source.
    if (tag == GUMBO_TAG_AUDIO) {
      const char* src = html::attribute(node, "src");
      if (src && *src && !isUpload(src, html::qstring(html::view(html::attribute(node, "title")))))
        addLinkParagraph(style, QString::fromUtf8(src));
      // Handled even without a source, which keeps the element's fallback content out of the text.
      return true;
    }
    // An instant, in the reader's own time.
    if (tag == GUMBO_TAG_TIME) {
      const QDateTime at =
          QDateTime::fromString(html::qstring(html::view(html::attribute(node, "datetime"))).trimmed(), Qt::ISODate);
      // A missing or unreadable instant falls through, and in the end the element's own text is
      // shown.
      if (at.isValid()) {
        add(style, localTime(at.toLocalTime()));
        return true;
      }
    }
    if (classes.embed) {
      // A preview whose link shows nowhere else keeps that link (an upload
      // of the realm is a tile already).
      if (html::hasClass(node, "message_inline_image")) keepPreviewLink(node, style);
      return true;
    }
    if (tag == GUMBO_TAG_BR) {
      // As blank text, a break can't open a paragraph: one at the start of a block disappears.
      add(style, QStringLiteral("\n"));
      return true;
    }
    if (classes.emoji && !classes.emojiCode.empty()) {
      // A code without a known glyph is not the end: an image then shows its alt text, another
      // element its label or its children.
      if (const auto glyph = unicodeEmoji(classes.emojiCode)) {
        add(style, *glyph);
        return true;
      }
    }
    if (tag == GUMBO_TAG_IMG) {
      if (const char* alt = html::attribute(node, "alt")) add(style, QString::fromUtf8(alt));
      return true;
    }
    if (classes.emoji) {
      const char* label = html::attribute(node, "aria-label");
      // The label only stands in for missing text; an emoji element with readable text shows that
      // instead.
      if (label && isBlank(html::qstring(html::textContent(node)))) {
        add(style, QString::fromUtf8(label));
        return true;
      }
    }
    // A formula is rendered twice, as MathML and as layout boxes; its TeX
    // source is the one readable form.
    if (classes.formula) {
      // A formula without a TeX annotation is walked like any other element.
      if (const auto tex = texSource(node)) {
        RunStyle code = style;
        code.code = true;
        add(code, html::qstring(*tex).trimmed());
        return true;
      }
    }
    return false;
  }

  // Any other element is a container: its children in its style.
  void visitContainer(const GumboNode* node, bool mention, const RunStyle& style, int depth) {
    const GumboTag tag = node->v.element.tag;
    const GumboNode* parent = parentElement(node);
    const bool block = isBlock(tag);
    // The first paragraph of a list item joins the one its marker opened.
    // "<li><p>a</p><p>b</p></li>" gives "• a" and then "b"; closing here would leave the bullet
    // alone on its line.
    const bool continuesItem =
        tag == GUMBO_TAG_P && parent && parent->v.element.tag == GUMBO_TAG_LI && elementIndex(node) == 0;
    if (block && !continuesItem) close();

    if (tag == GUMBO_TAG_LI) {
      if (parent && parent->v.element.tag == GUMBO_TAG_OL) {
        // Counts elements only, so whitespace between items doesn't matter: in a list starting at
        // 3, the third item has index 2 and shows "5. ".
        add(style, QString::number(listStart(parent) + elementIndex(node)) + QStringLiteral(". "));
      } else {
        add(style, QStringLiteral("• "));
      }
    }
    // The separator isn't blank, so it shows even when the first cell is empty, and the later
    // cells keep their place.
    if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) && elementIndex(node) > 0) add(style, QStringLiteral("  ·  "));

    // Saved for the way out, so the siblings after this element get the outer state back. The
    // changes below come after close() and thus touch only new paragraphs.
    const int quote = _quote;
    const bool pre = _pre;
    if (tag == GUMBO_TAG_BLOCKQUOTE) ++_quote;
    if (tag == GUMBO_TAG_PRE) _pre = true;

    RunStyle inner = style;
    // Styles only add up on the way down; a child can't switch off its parent's. The heading test
    // relies on Gumbo listing H1 to H6 in sequence.
    inner.bold = style.bold || tag == GUMBO_TAG_STRONG || tag == GUMBO_TAG_B || tag == GUMBO_TAG_TH ||
                 (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6);
    inner.italic = style.italic || tag == GUMBO_TAG_EM || tag == GUMBO_TAG_I;
    inner.strike = style.strike || tag == GUMBO_TAG_DEL || tag == GUMBO_TAG_S;
    // Reads _pre after it was set above, so preformatted text is code even without a code element
    // inside.
    inner.code = style.code || tag == GUMBO_TAG_CODE || _pre;
    inner.mention = style.mention || mention;
    if (tag == GUMBO_TAG_A) {
      const char* href = html::attribute(node, "href");
      // The innermost link decides; one without an address clears an outer address.
      inner.href = href ? std::optional<QString>(QString::fromUtf8(href)) : std::nullopt;
    }

    const GumboVector& list = node->v.element.children;
    for (unsigned i = 0; i < list.length; ++i) visit(html::child(list, i), inner, depth + 1);

    _quote = quote;
    _pre = pre;
    // Also closes after an item's first paragraph, which skipped the close on entry, so what
    // follows starts afresh.
    if (block) close();
  }

  void keepPreviewLink(const GumboNode* preview, const RunStyle& style) {
    const GumboNode* link = firstLink(preview);
    const char* href = link ? html::attribute(link, "href") : nullptr;
    if (!href || !*href) return;
    // The tile already represents the upload, and a link beside it would show it twice.
    if (isUpload(href, html::qstring(html::textContent(link)).trimmed())) return;
    addLinkParagraph(style, QString::fromUtf8(href));
    _previews.emplace_back(paragraphs.size() - 1, QString::fromUtf8(href));
  }

  // The first "a" with an address inside an element.
  static const GumboNode* firstLink(const GumboNode* element) {
    // An explicit stack instead of recursion, so deep nesting inside a preview doesn't use up the
    // call stack.
    std::vector<const GumboNode*> pending{element};
    while (!pending.empty()) {
      const GumboNode* n = pending.back();
      pending.pop_back();
      if (!html::isElement(n)) continue;
      if (n->v.element.tag == GUMBO_TAG_A && html::attribute(n, "href")) return n;
      const GumboVector& list = n->v.element.children;
      for (unsigned i = list.length; i-- > 0;) pending.push_back(html::child(list, i));
    }
    return nullptr;
  }

  // The number of an ordered list's first item: its "start" when that is an
  // integer, else 1.
  static qint64 listStart(const GumboNode* list) {
    const std::string_view start = html::view(html::attribute(list, "start"));
    bool ok = false;
    const qint64 value = QByteArray(start.data(), static_cast<qsizetype>(start.size())).trimmed().toLongLong(&ok);
    // The bounds leave room for adding an item's index without overflow. A start of 2000000000 is
    // refused and the list counts from 1.
    return ok && value > -1'000'000'000 && value < 1'000'000'000 ? value : 1;
  }

  std::optional<QUrl> _base;
  QSet<QString> _links;                                  // addresses of the links outside previews
  std::vector<std::pair<qsizetype, QString>> _previews;  // paragraphs kept for a preview's link
  // Index of the paragraph that takes the next run; -1 when the next text has to start a new one.
  qsizetype _open = -1;
  int _quote = 0;
  bool _pre = false;
};

}  // namespace

// Joins the runs without separators, because spaces and line breaks are runs or parts of runs
// themselves. The result can span several lines.
QString Paragraph::text() const {
  QString out;
  for (const Run& run : runs) out += run.text;
  return out;
}

MessageContent MessageContent::html(std::string_view source, const std::optional<QUrl>& base) {
  MessageContent content;
  const HtmlFragment fragment(source);
  // Collected from the tree itself, so links the walk leaves out as tiles are still looked at.
  if (base) content._data->uploads = Upload::extract(fragment, *base);

  ContentBuilder builder(base);
  const GumboVector& top = html::children(fragment.root());
  for (unsigned i = 0; i < top.length; ++i) builder.visit(html::child(top, i), RunStyle{}, 0);
  // Must run before the blank paragraphs are removed below, because the remembered indices refer
  // to the list as the walk left it.
  builder.dropRepeatedPreviews();
  QList<Paragraph>& paragraphs = builder.paragraphs;

  // What is left of a paragraph that held only upload links goes.
  if (!content._data->uploads.isEmpty()) {
    for (Paragraph& p : paragraphs) {
      while (!p.runs.isEmpty() && p.runs.last().text == QLatin1String("\n")) p.runs.removeLast();
    }
    // Needed since a text beside the tile links, such as a no-break space, can leave a paragraph
    // with nothing to read.
    paragraphs.removeIf([](const Paragraph& p) { return isBlank(p.text()); });
  }
  // A message with nothing to show, an empty source included, gets one placeholder paragraph. With
  // uploads the paragraph list may stay empty.
  if (paragraphs.isEmpty() && content._data->uploads.isEmpty()) {
    paragraphs.append(Paragraph{0, false, {Run{RunStyle{}, QStringLiteral("Вложение")}}});
  }
  content._data->paragraphs = std::move(paragraphs);
  return content;
}

MessageContent MessageContent::html(const QString& source, const std::optional<QUrl>& base) {
  // Holds the bytes the view points to, so it has to live until the inner call returns.
  const QByteArray utf8 = source.toUtf8();
  return html(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), base);
}

const QString& MessageContent::text() const {
  // Built on the first call and kept in the shared data, so copies of the message reuse it. The
  // returned reference is valid as long as one of them exists.
  if (!_data->text) {
    QStringList lines;
    for (const Paragraph& p : _data->paragraphs) lines.append(p.text());
    for (const Upload& u : _data->uploads) lines.append(u.name);
    _data->text = lines.join(u'\n');
  }
  return *_data->text;
}

QString MessageContent::preview() const {
  const QList<Paragraph>& list = _data->paragraphs;
  qsizetype lastQuote = -1;
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (list[i].quote > 0) lastQuote = i;
  }
  QString line;
  // With "Anna wrote:", a quoted "Coming?" and "Yes", only "Yes" remains. When nothing follows the
  // last quote, the whole text is used, quote and upload names included.
  if (lastQuote >= 0 && lastQuote + 1 < list.size()) {
    QStringList parts;
    for (qsizetype i = lastQuote + 1; i < list.size(); ++i) parts.append(list[i].text());
    line = parts.join(u' ');
  } else {
    line = text();
  }
  // Folds line breaks and runs of spaces into single spaces, which makes it one line.
  return line.simplified();
}

QList<Reaction> Reaction::parse(const nlohmann::json& value) {
  QList<Reaction> groups;
  if (!value.is_array()) return groups;
  QStringList keys;  // "reaction_type/emoji_code" of each group
  for (const nlohmann::json& item : value) {
    // A malformed entry is skipped alone; the other reactions still count.
    if (!item.is_object()) continue;
    const auto name = item.find("emoji_name");
    const auto code = item.find("emoji_code");
    const auto type = item.find("reaction_type");
    const auto user = item.find("user_id");
    if (name == item.end() || !name->is_string() || code == item.end() || !code->is_string() || type == item.end() ||
        !type->is_string() || user == item.end() || !user->is_number_integer())
      continue;
    const QString codeText = QString::fromStdString(code->get_ref<const std::string&>());
    const QString typeText = QString::fromStdString(type->get_ref<const std::string&>());
    // The name isn't part of the key: entries with the same type and code but different names form
    // one group under the first name seen.
    const QString key = typeText + u'/' + codeText;
    // A message has a handful of groups: a linear search beats an index.
    qsizetype at = keys.indexOf(key);
    if (at < 0) {
      // keys and groups grow together, so a position in one is valid in the other.
      at = groups.size();
      keys.append(key);
      groups.append(Reaction{QString::fromStdString(name->get_ref<const std::string&>()), codeText, typeText, {}});
    }
    // A set, so a user listed twice for the same reaction counts once.
    groups[at].users.insert(user->get<qint64>());
  }
  return groups;
}

Form Reaction::fields() const {
  return {{QStringLiteral("emoji_name"), emojiName},
          {QStringLiteral("emoji_code"), emojiCode},
          {QStringLiteral("reaction_type"), reactionType}};
}

QString Reaction::glyph() const {
  if (reactionType == QLatin1String("unicode_emoji")) {
    // A code without a known glyph falls back to the name between colons, like the other reaction
    // types.
    if (const auto g = unicodeEmoji(emojiCode)) return *g;
  }
  return u':' + emojiName + u':';
}

}  // namespace pellix
