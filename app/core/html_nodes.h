// Small read-only helpers over gumbo's tree, shared by the upload collector
// and the message content parser. Internal to the client core.
#pragma once

#include <gumbo.h>

#include <QString>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::html {

inline bool isElement(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

inline const GumboVector& children(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

inline const GumboNode* child(const GumboVector& list, unsigned i) {
  return static_cast<const GumboNode*>(list.data[i]);
}

// The attribute's value, or null when the element has none.
inline const char* attribute(const GumboNode* element, const char* name) {
  const GumboAttribute* attr = gumbo_get_attribute(&element->v.element.attributes, name);
  return attr ? attr->value : nullptr;
}

inline std::string_view view(const char* text) { return text ? std::string_view(text) : std::string_view(); }

inline QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Calls `visit` with each class of the element until it returns true; says
// whether one did.
template <typename Visit>
bool anyClass(const GumboNode* element, Visit visit) {
  std::string_view classes = view(attribute(element, "class"));
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  size_t i = 0;
  while (i < classes.size()) {
    while (i < classes.size() && space(classes[i])) ++i;
    size_t end = i;
    while (end < classes.size() && !space(classes[end])) ++end;
    if (end > i && visit(classes.substr(i, end - i))) return true;
    i = end;
  }
  return false;
}

inline bool hasClass(const GumboNode* element, std::string_view name) {
  return anyClass(element, [&](std::string_view c) { return c == name; });
}

// The tag name in lower case, also for tags gumbo does not know.
inline std::string_view tagName(const GumboNode* element) {
  if (element->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element->v.element.tag);
  GumboStringPiece piece = element->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return std::string_view(piece.data, piece.length);
}

// Appends the text content of a node (all descendant text, in order),
// walking without recursion so hostile nesting cannot exhaust the stack.
inline void appendText(const GumboNode* node, std::string& out) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out.append(n->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboVector& list = n->v.element.children;
        for (unsigned i = list.length; i-- > 0;) stack.push_back(child(list, i));
        break;
      }
      default:
        break;
    }
  }
}

inline std::string textContent(const GumboNode* node) {
  std::string out;
  appendText(node, out);
  return out;
}

}  // namespace pellix::html
