// A bound on how deep message HTML nests before the HTML5 parser sees it.
// The parser looks through its stack of open elements for most tags, so
// markup nested n deep costs n² there; the message model shows only the top
// levels anyway. Internal to the client core.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellix::html {

// How deep the parser may nest message HTML: well above the levels the
// message model shows, low enough that every parser step stays cheap.
inline constexpr int kParseDepth = 256;

// The markup with every element that would open deeper than `levels` left
// out, with all it contains; nothing when no element is that deep.
//
// Depth is followed with a stack of open elements that honours the end tags
// as an HTML5 parser does where they can only close (an end tag that names
// no open element, or meets a table, cell or block first, closes nothing),
// counts the elements a parser adds on its own (table rows and sections),
// and keeps formatting elements that a parser may open again after closing
// them implicitly. It may count deeper than the parser builds, never less,
// so the parser's stack stays within a small multiple of `levels`;
// well-formed markup is kept exactly down to `levels`.
std::optional<std::string> boundNesting(std::string_view markup, int levels = kParseDepth);

}  // namespace pellix::html
