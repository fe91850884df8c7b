// One pass over the markup with the HTML5 tokenizer's rules for where tags,
// comments and raw text begin and end, and a stack of open elements that
// follows the tree builder only as far as depth goes (see the header). The
// output is the input with dropped spans cut out; the common case, nothing
// dropped, copies nothing.
#include "core/html_nesting.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pellix::html {
namespace {

constexpr std::size_t kNone = std::size_t(-1);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
bool endsName(char c) { return isSpace(c) || c == '/' || c == '>'; }

// Whether `word` (lower case) is written at `at`, in any case.
bool wordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

// Whether "<" + `slash` + `name` followed by what ends a tag name is at `at`.
bool tagAt(std::string_view text, std::size_t at, std::string_view name, bool slash) {
  const std::size_t open = slash ? 2 : 1;
  if (!wordAt(text, at, slash ? "</" : "<") || !wordAt(text, at + open, name)) return false;
  const std::size_t after = at + open + name.size();
  return after < text.size() && endsName(text[after]);
}

bool isVoid(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
    // Merged into the fragment's root or ignored, never opened.
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_FRAMESET:
      return true;
    default:
      return false;
  }
}

bool isFormatting(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
      return true;
    default:
      return false;
  }
}

// Where a scoped search for an open element stops.
bool isScopeBoundary(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_MI:
    case GUMBO_TAG_MO:
    case GUMBO_TAG_MN:
    case GUMBO_TAG_MS:
    case GUMBO_TAG_MTEXT:
    case GUMBO_TAG_ANNOTATION_XML:
    case GUMBO_TAG_FOREIGNOBJECT:
    case GUMBO_TAG_DESC:
      return true;
    default:
      return false;
  }
}

// The elements an unmatched end tag of an ordinary element stops at.
bool isSpecial(GumboTag t) {
  if (isScopeBoundary(t)) return true;
  switch (t) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_XMP:
      return true;
    default:
      return false;
  }
}

bool isTablePart(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
      return true;
    default:
      return false;
  }
}

// Start tags that close an open paragraph first.
bool closesParagraph(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_XMP:
      return true;
    default:
      return false;
  }
}

bool isSection(GumboTag t) { return t == GUMBO_TAG_TBODY || t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TFOOT; }

// Elements after which the formatting list starts afresh.
bool isMarker(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TEMPLATE:
      return true;
    default:
      return false;
  }
}

// Start tags that end foreign content (svg, math) back to HTML.
bool breaksOut(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_I:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_RUBY:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_VAR:
      return true;
    default:
      return false;
  }
}

// Elements whose contents are text up to their own end tag (in HTML only).
bool isRawText(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
      return true;
    default:
      return false;
  }
}

enum class Space : std::uint8_t { html, svg, math };

// One open element.
struct Entry {
  GumboTag tag;
  std::string unknown;  // the lower-case name of a tag gumbo does not know
  Space space;
  bool kept;     // the parser sees it
  bool context;  // its children are parsed as HTML
  int weight;    // elements the parser opens for it
};

// A parsed tag: where it lies and what it names.
struct Tag {
  std::size_t end = kNone;  // past the ">"; kNone: cut off by the end of the text
  bool closing = false;
  bool selfClosing = false;
  bool htmlEncoding = false;  // an "encoding" attribute of text/html or application/xhtml+xml
  std::string_view name;
};

// Reads a tag from its "<" with the tokenizer's attribute states, so a ">"
// inside a quoted value does not end it.
Tag readTag(std::string_view s, std::size_t at) {
  Tag t;
  t.closing = s[at + 1] == '/';
  std::size_t i = at + (t.closing ? 2 : 1);
  const std::size_t nameStart = i;
  while (i < s.size() && !endsName(s[i])) ++i;
  t.name = s.substr(nameStart, i - nameStart);
  while (true) {
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size()) return t;
    if (s[i] == '>') {
      t.end = i + 1;
      return t;
    }
    if (s[i] == '/') {
      ++i;
      if (i < s.size() && s[i] == '>') {
        t.selfClosing = true;
        t.end = i + 1;
        return t;
      }
      continue;
    }
    const std::size_t attrStart = i++;
    while (i < s.size() && !isSpace(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
    const std::string_view attr = s.substr(attrStart, i - attrStart);
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size()) return t;
    std::string_view value;
    if (s[i] == '"' || s[i] == '\'') {
      const std::size_t close = s.find(s[i], i + 1);
      if (close == std::string_view::npos) return t;
      value = s.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (s[i] == '>') {
      continue;
    } else {
      const std::size_t valueStart = i;
      while (i < s.size() && !isSpace(s[i]) && s[i] != '>') ++i;
      value = s.substr(valueStart, i - valueStart);
    }
    if (attr.size() == 8 && wordAt(attr, 0, "encoding") &&
        ((value.size() == 9 && wordAt(value, 0, "text/html")) ||
         (value.size() == 21 && wordAt(value, 0, "application/xhtml+xml"))))
      t.htmlEncoding = true;
  }
}

// Past the end of a comment that starts with "<!--" at `at`.
std::size_t commentEnd(std::string_view s, std::size_t at) {
  std::size_t i = at + 4;
  if (wordAt(s, i, ">")) return i + 1;
  if (wordAt(s, i, "->")) return i + 2;
  for (std::size_t k = s.find("--", i); k != std::string_view::npos; k = s.find("--", k + 1)) {
    std::size_t m = k + 2;
    while (m < s.size() && s[m] == '-') ++m;
    if (wordAt(s, m, ">")) return m + 1;
    if (wordAt(s, m, "!>")) return m + 2;
  }
  return s.size();
}

// Where the text of a script ends: at its end tag, minding the escapes
// ("<!--" and a nested "<script") that hide one.
std::size_t scriptEnd(std::string_view s, std::size_t i) {
  enum { data, escaped, doubleEscaped } state = data;
  int dashes = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (state == data) {
      if (c == '<') {
        if (tagAt(s, i, "script", true)) return i;
        if (wordAt(s, i, "<!--")) {
          state = escaped;
          dashes = 2;
          i += 4;
          continue;
        }
      }
      ++i;
      continue;
    }
    if (c == '-') {
      ++dashes;
      ++i;
      continue;
    }
    if (c == '>' && dashes >= 2) {
      state = data;
      dashes = 0;
      ++i;
      continue;
    }
    dashes = 0;
    if (c == '<') {
      if (state == escaped && tagAt(s, i, "script", true)) return i;
      if (state == escaped && tagAt(s, i, "script", false)) {
        state = doubleEscaped;
        i += 7;
        continue;
      }
      if (state == doubleEscaped && tagAt(s, i, "script", true)) {
        state = escaped;
        i += 8;
        continue;
      }
    }
    ++i;
  }
  return s.size();
}

// Where the text of a raw text element ends: its first end tag.
std::size_t rawTextEnd(std::string_view s, std::size_t i, std::string_view name) {
  for (std::size_t k = s.find("</", i); k != std::string_view::npos; k = s.find("</", k + 1))
    if (tagAt(s, k, name, true)) return k;
  return s.size();
}

class Bound {
 public:
  Bound(std::string_view markup, int levels) : _s(markup), _levels(levels) {}

  std::optional<std::string> run() {
    std::size_t i = 0;
    while (i < _s.size()) {
      const std::size_t lt = _s.find('<', i);
      if (lt == std::string_view::npos) {
        text(i, _s.size());
        break;
      }
      text(i, lt);
      i = markup(lt);
    }
    if (!_cut) return std::nullopt;
    _out.append(_s.substr(_flushed));
    return std::move(_out);
  }

 private:
  // Everything from `at` up to the next token; gives where that one begins.
  std::size_t markup(std::size_t at) {
    const std::size_t next = at + 1;
    if (next >= _s.size()) {
      text(at, _s.size());
      return _s.size();
    }
    const char c = _s[next];
    if (c == '!') {
      std::size_t end;
      if (wordAt(_s, at, "<!--")) {
        end = commentEnd(_s, at);
      } else if (inForeign() && _s.substr(at, 9) == "<![CDATA[") {  // the one case-sensitive keyword
        const std::size_t close = _s.find("]]>", at + 9);
        end = close == std::string_view::npos ? _s.size() : close + 3;
      } else {
        end = bogusEnd(at);
      }
      text(at, end);
      return end;
    }
    if (c == '?' || (c == '/' && next + 1 < _s.size() && !isLetter(_s[next + 1]) && _s[next + 1] != '>')) {
      const std::size_t end = bogusEnd(at);
      text(at, end);
      return end;
    }
    if (c == '/' && next + 1 < _s.size() && _s[next + 1] == '>') return next + 2;  // "</>" is nothing
    if (!isLetter(c) && c != '/') {
      text(at, next);
      return next;
    }
    if (c == '/' && next + 1 >= _s.size()) {
      text(at, _s.size());
      return _s.size();
    }
    const Tag tag = readTag(_s, at);
    if (tag.end == kNone) {  // cut off: the parser drops it
      return _s.size();
    }
    tag.closing ? endTag(tag, at) : startTag(tag, at);
    return _resume == kNone ? tag.end : std::exchange(_resume, kNone);
  }

  std::size_t bogusEnd(std::size_t at) const {
    const std::size_t close = _s.find('>', at);
    return close == std::string_view::npos ? _s.size() : close + 1;
  }

  // --- the stack -----------------------------------------------------------

  static GumboTag tagOf(std::string_view name) {
    GumboTag t = gumbo_tagn_enum(name.data(), unsigned(name.size()));
    if (t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6) return GUMBO_TAG_H1;  // any heading ends any heading
    return t;
  }

  std::vector<std::uint32_t>& positions(GumboTag t, const std::string& unknown) {
    return t == GUMBO_TAG_UNKNOWN ? _byName[unknown] : _byTag[t];
  }

  // The positions of the open elements of a name, without adding the name.
  const std::vector<std::uint32_t>* openOf(GumboTag t, const std::string& unknown) const {
    if (t == GUMBO_TAG_UNKNOWN) {
      const auto it = _byName.find(unknown);
      return it == _byName.end() ? nullptr : &it->second;
    }
    return &_byTag[t];
  }

  static std::string lowered(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = lower(c);
    return out;
  }

  bool inForeign() const { return !_stack.empty() && !_stack.back().context; }

  static bool above(const std::vector<std::uint32_t>& list, std::size_t p) { return !list.empty() && list.back() > p; }

  void startTag(const Tag& tag, std::size_t at) {
    const GumboTag t = tagOf(tag.name);
    std::string unknown = t == GUMBO_TAG_UNKNOWN ? lowered(tag.name) : std::string();
    // An HTML element in foreign content closes the foreign elements first.
    if (inForeign() && breaksOut(t)) popTo(_contexts.empty() ? 0 : _contexts.back() + 1, kNone);

    const bool foreignParent = inForeign();
    Space space = Space::html;
    if (foreignParent) {
      space = _stack.back().space;
      if (t == GUMBO_TAG_SVG && _stack.back().tag == GUMBO_TAG_ANNOTATION_XML) space = Space::svg;
    } else if (t == GUMBO_TAG_SVG) {
      space = Space::svg;
    } else if (t == GUMBO_TAG_MATH) {
      space = Space::math;
    }
    const bool foreign = space != Space::html;
    // As the parser does, a block closes a paragraph that is open in scope.
    if (!foreign && closesParagraph(t)) {
      const std::vector<std::uint32_t>& paragraphs = _byTag[GUMBO_TAG_P];
      if (!paragraphs.empty() && !above(_boundaries, paragraphs.back()) && !above(_buttons, paragraphs.back()))
        popTo(paragraphs.back(), paragraphs.back());
    }

    if ((!foreign && isVoid(t)) || (foreign && tag.selfClosing)) {
      if (skipping()) cut(at, tag.end);
      return;
    }

    int weight = 1;
    const GumboTag top = _stack.empty() ? GUMBO_TAG_DIV : _stack.back().tag;
    if (!foreign && (t == GUMBO_TAG_TD || t == GUMBO_TAG_TH)) weight = top == GUMBO_TAG_TR ? 1 : isSection(top) ? 2 : 3;
    if (!foreign && t == GUMBO_TAG_TR) weight = isSection(top) ? 1 : 2;

    bool context = !foreign;
    if (space == Space::math) {
      context = t == GUMBO_TAG_MI || t == GUMBO_TAG_MO || t == GUMBO_TAG_MN || t == GUMBO_TAG_MS ||
                t == GUMBO_TAG_MTEXT || (t == GUMBO_TAG_ANNOTATION_XML && tag.htmlEncoding);
    } else if (space == Space::svg) {
      context = t == GUMBO_TAG_FOREIGNOBJECT || t == GUMBO_TAG_DESC || t == GUMBO_TAG_TITLE;
    }

    const bool wasSkipping = skipping();
    const bool kept = !wasSkipping && _keptWeight + weight + _revivable <= _levels;
    const std::uint32_t p = std::uint32_t(_stack.size());
    positions(t, unknown).push_back(p);
    if (!foreign) {
      if (isSpecial(t)) _specials.push_back(p);
      if (isScopeBoundary(t)) _boundaries.push_back(p);
      if (t == GUMBO_TAG_BUTTON) _buttons.push_back(p);
      if (t == GUMBO_TAG_OL || t == GUMBO_TAG_UL) _lists.push_back(p);
      if (t == GUMBO_TAG_HTML || t == GUMBO_TAG_TABLE || t == GUMBO_TAG_TEMPLATE) _tables.push_back(p);
      if (isMarker(t)) _revive.emplace_back();
    } else if (context) {
      // Integration points stop scoped searches as boundaries do.
      _specials.push_back(p);
      _boundaries.push_back(p);
    }
    if (context) _contexts.push_back(p);
    _stack.push_back(Entry{t, std::move(unknown), space, kept, context, weight});
    if (kept) {
      _keptWeight += weight;
    } else {
      if (!wasSkipping) _skipRoot = p;
      cut(at, tag.end);
    }

    // Raw text runs to its own end tag, whatever it looks like.
    if (!foreign && (isRawText(t) || t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_PLAINTEXT)) {
      const std::size_t from = tag.end;
      const std::size_t to = t == GUMBO_TAG_SCRIPT      ? scriptEnd(_s, from)
                             : t == GUMBO_TAG_PLAINTEXT ? _s.size()
                                                        : rawTextEnd(_s, from, lowered(tag.name));
      text(from, to);
      _resume = to;
    }
  }

  void endTag(const Tag& tag, std::size_t at) {
    const GumboTag t = tagOf(tag.name);
    const std::string unknown = t == GUMBO_TAG_UNKNOWN ? lowered(tag.name) : std::string();
    const std::vector<std::uint32_t>* found = openOf(t, unknown);
    if (!found || found->empty()) {
      // A formatting element closed earlier leaves the list of those to reopen.
      if (isFormatting(t) && !_revive.empty()) {
        auto& list = _revive.back();
        for (std::size_t i = list.size(); i-- > 0;) {
          if (list[i] != t) continue;
          list.erase(list.begin() + std::ptrdiff_t(i));
          --_revivable;
          break;
        }
      }
      if (skipping()) cut(at, tag.end);
      return;
    }
    const std::size_t p = found->back();
    const Entry& target = _stack[p];
    bool closes;
    if (target.space != Space::html) {
      closes = !above(_specials, p);
    } else if (isFormatting(t)) {
      closes = !above(_boundaries, p) && !above(_specials, p);
    } else if (t == GUMBO_TAG_P) {
      closes = !above(_boundaries, p) && !above(_buttons, p);
    } else if (t == GUMBO_TAG_LI) {
      closes = !above(_boundaries, p) && !above(_lists, p);
    } else if (isTablePart(t)) {
      closes = !above(_tables, p);
    } else if (isSpecial(t)) {
      closes = !above(_boundaries, p);
    } else {
      closes = !above(_specials, p);
    }
    if (!closes) {
      if (skipping()) cut(at, tag.end);
      return;
    }
    const bool kept = target.kept;
    popTo(p, p);
    if (!kept) cut(at, tag.end);
  }

  // Pops every element from position `p` up; `target` is the one an end
  // tag named (others are closed implicitly).
  void popTo(std::size_t p, std::size_t target) {
    while (_stack.size() > p) {
      const std::size_t at = _stack.size() - 1;
      Entry& e = _stack.back();
      positions(e.tag, e.unknown).pop_back();
      if (!_specials.empty() && _specials.back() == at) _specials.pop_back();
      if (!_boundaries.empty() && _boundaries.back() == at) _boundaries.pop_back();
      if (!_buttons.empty() && _buttons.back() == at) _buttons.pop_back();
      if (!_lists.empty() && _lists.back() == at) _lists.pop_back();
      if (!_tables.empty() && _tables.back() == at) _tables.pop_back();
      if (!_contexts.empty() && _contexts.back() == at) _contexts.pop_back();
      if (e.space == Space::html && isMarker(e.tag)) {
        _revivable -= int(_revive.back().size());
        _revive.pop_back();
      } else if (e.kept && e.space == Space::html && isFormatting(e.tag) && at != target) {
        _revive.back().push_back(e.tag);
        ++_revivable;
      }
      if (e.kept) _keptWeight -= e.weight;
      if (_skipRoot == at) _skipRoot = kNone;
      _stack.pop_back();
    }
  }

  // --- output --------------------------------------------------------------

  bool skipping() const { return _skipRoot != kNone; }

  void text(std::size_t from, std::size_t to) {
    if (skipping() && to > from) cut(from, to);
  }

  // Leaves [from, to) out of the output.
  void cut(std::size_t from, std::size_t to) {
    if (from > _flushed) _out.append(_s.substr(_flushed, from - _flushed));
    if (to > _flushed) _flushed = to;
    _cut = true;
  }

  std::string_view _s;
  int _levels;
  std::string _out;
  std::size_t _flushed = 0;
  bool _cut = false;
  std::size_t _resume = kNone;

  std::vector<Entry> _stack;
  std::array<std::vector<std::uint32_t>, GUMBO_TAG_LAST + 1> _byTag;
  std::unordered_map<std::string, std::vector<std::uint32_t>> _byName;
  std::vector<std::uint32_t> _specials, _boundaries, _buttons, _lists, _tables, _contexts;
  // Formatting elements closed implicitly, per marker level: the parser may
  // open them again.
  std::vector<std::vector<GumboTag>> _revive{1};
  int _revivable = 0;
  int _keptWeight = 0;
  std::size_t _skipRoot = kNone;
};

}  // namespace

std::optional<std::string> boundNesting(std::string_view markup, int levels) {
  // Each tag opens at most three elements here and may leave one to be
  // reopened, so markup with few tags cannot reach the bound.
  if (std::count(markup.begin(), markup.end(), '<') * 4 <= levels) return std::nullopt;
  return Bound(markup, levels).run();
}

}  // namespace pellix::html
