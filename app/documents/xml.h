// Element access by local name over a parsed XML part: namespace prefixes are
// ignored everywhere. Walks are iterative, so deep nesting cannot exhaust the
// stack.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::xml {

// The name without its namespace prefix.
std::string_view localName(const char* name);

bool is(pugi::xml_node node, std::string_view local);

// The next element after `node` in document order that lies inside `root`
// (descending first), or an empty node.
pugi::xml_node nextElement(pugi::xml_node node, pugi::xml_node root);

// Every descendant element with that local name, in document order.
std::vector<pugi::xml_node> all(pugi::xml_node root, std::string_view local);

// The first descendant element with that local name, or an empty node.
pugi::xml_node first(pugi::xml_node root, std::string_view local);

// The direct child elements with that local name, in order.
std::vector<pugi::xml_node> childrenOf(pugi::xml_node node, std::string_view local);
pugi::xml_node firstChild(pugi::xml_node node, std::string_view local);

// The value of the first attribute with that local name.
const char* attr(pugi::xml_node node, std::string_view local);  // nullptr when absent

// Concatenation of every text and CDATA node below `node`.
std::string text(pugi::xml_node node);

// The texts of every descendant `t` element, joined without separator.
std::string textRuns(pugi::xml_node node);

}  // namespace pellix::xml
