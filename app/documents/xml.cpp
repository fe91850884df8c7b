/*
 * Finds elements, attributes and text in a pugixml tree by local name, so that `x:row` and `row`
 * match alike. Deep searches and text collection step through nextNode in document order, without
 * recursion, so deep nesting uses no extra stack; childrenOf and firstChild look at direct
 * children only. An element search covers what lies below its start node, not that node itself.
 */
#include "documents/xml.h"

#include <cstring>

namespace pellix::xml {

std::string_view localName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

bool is(pugi::xml_node node, std::string_view local) {
  return node.type() == pugi::node_element && localName(node.name()) == local;
}

// Next node of any type in document order inside `root`.
static pugi::xml_node nextNode(pugi::xml_node node, pugi::xml_node root) {
  if (pugi::xml_node child = node.first_child()) return child;
  // The climb stops at `root` before looking at its siblings, so a walk stays inside the subtree;
  // a childless root gives a null node at once.
  while (node && node != root) {
    if (pugi::xml_node sibling = node.next_sibling()) return sibling;
    node = node.parent();
  }
  return {};
}

pugi::xml_node nextElement(pugi::xml_node node, pugi::xml_node root) {
  for (node = nextNode(node, root); node; node = nextNode(node, root)) {
    if (node.type() == pugi::node_element) return node;
  }
  return {};
}

std::vector<pugi::xml_node> all(pugi::xml_node root, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node n = nextElement(root, root); n; n = nextElement(n, root)) {
    if (localName(n.name()) == local) out.push_back(n);
  }
  return out;
}

pugi::xml_node first(pugi::xml_node root, std::string_view local) {
  for (pugi::xml_node n = nextElement(root, root); n; n = nextElement(n, root)) {
    if (localName(n.name()) == local) return n;
  }
  return {};
}

std::vector<pugi::xml_node> childrenOf(pugi::xml_node node, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (is(c, local)) out.push_back(c);
  }
  return out;
}

pugi::xml_node firstChild(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (is(c, local)) return c;
  }
  return {};
}

// Null means the attribute is absent; one that is present but empty gives "". The pointer belongs
// to the document and lasts no longer than it.
const char* attr(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (localName(a.name()) == local) return a.value();
  }
  return nullptr;
}

std::string text(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node n = nextNode(node, node); n; n = nextNode(n, node)) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
  return out;
}

// A string split into runs comes back joined: `t` elements holding "ab" and "c" give "abc"; text
// outside a `t` is left out.
std::string textRuns(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node n = nextElement(node, node); n; n = nextElement(n, node)) {
    if (localName(n.name()) == "t") out += text(n);
  }
  return out;
}

}  // namespace pellix::xml
