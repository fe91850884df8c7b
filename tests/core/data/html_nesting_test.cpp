// The nesting bound in front of the HTML5 parser: well-formed markup stays
// as it is down to the bound, and no markup, however it is written, makes
// the parser nest far deeper than the bound.
#include "core/html_nesting.h"

#include <gumbo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace pellix;

namespace {

// `unit` `times` over, with "#" written as the repetition's number.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    for (char c : unit) c == '#' ? out += std::to_string(i) : out += c;
  }
  return out;
}

// How deep the parser nests the markup, as it stands.
int parsedDepth(std::string_view markup) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
  int deepest = 0;
  std::vector<std::pair<const GumboNode*, int>> pending{{output->root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
      pending.push_back({static_cast<const GumboNode*>(children.data[i]), depth + 1});
  }
  gumbo_destroy_output(&options, output);
  return deepest;
}

TEST(HtmlNesting, WellFormedMarkupWithinTheBoundIsUntouched) {
  for (const std::string& markup : {
           std::string("<p>Hello <strong>world</strong></p><ul><li>a</li><li>b</li></ul>"),
           std::string("<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>"),
           std::string(
               "<p>a <span class=\"katex\"><math><semantics><mrow><mi>x</mi><mspace width=\"1em\"/>"
               "</mrow><annotation encoding=\"application/x-tex\">x</annotation></semantics></math></span></p>"),
           repeat("<blockquote>", 256) + "deep" + repeat("</blockquote>", 256) + "<p>after</p>",
           // Unclosed elements that the parser closes by itself.
           repeat("<p>line", 300),
       }) {
    EXPECT_FALSE(html::boundNesting(markup)) << markup.substr(0, 80);
  }
}

TEST(HtmlNesting, DeeperElementsGoWithTheirContents) {
  const std::string markup = "<div>1<div>2<div>3<b>x<i>y</i></b></div>4</div>5</div><p>after</p>";
  EXPECT_EQ(html::boundNesting(markup, 2), "<div>1<div>24</div>5</div><p>after</p>");
  EXPECT_EQ(html::boundNesting(markup, 4), "<div>1<div>2<div>3<b>x</b></div>4</div>5</div><p>after</p>");
  EXPECT_FALSE(html::boundNesting(markup, 5));
}

// Markup written to look shallower than it parses, each repeated far past
// the bound.
TEST(HtmlNesting, TricksDoNotHideDepth) {
  constexpr int levels = 16;
  struct Case {
    const char* name;
    std::string unit;
  } cases[] = {
      {"plain", "<div>"},
      {"end tag inside a quoted value", "<div title=\"</div>\"><span title='</span>'>"},
      {"unquoted value ending in a slash", "<svg><g class=a/>"},
      {"end tag inside a comment", "<div><!--</div>--><!-- -- </div> -->"},
      {"end tag after a comment's --!", "<div><!-- --!</div> -->"},
      {"end tag hidden by a script escape", "<div><script><!--<script></script></div>--></script>"},
      {"end tag inside raw text", "<div><style></div></style><textarea></div></textarea>"},
      {"stray end tags", "<div></span></b></x-y></td>"},
      {"end tag stopped by a table", "<div><table><td></div>"},
      {"end tag stopped by a block", "<span><div></span>"},
      {"formatting around a block", "<b><div></b>"},
      {"formatting reopened", "<p><b id=#><i id=#></p>"},
      {"self-closing outside foreign content", "<svg><div/><g/>"},
      {"self-closing inside an html integration point", "<math><annotation-xml encoding=\"text/html\"><div/>"},
      {"end tag inside CDATA", "<svg><g><![CDATA[</g>]]>"},
      {"CDATA in lower case is a comment to the first >", "<svg><![cdata[><g><g><g><g><g><g><g><g>]]>"},
      {"rows and sections the parser adds", "<table><td>"},
      {"unknown elements", "<x-a><x-b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string markup = repeat(c.unit, 300) + "x";
    ASSERT_GT(parsedDepth(markup), 4 * levels);  // the case nests deep as written
    const std::string bounded = html::boundNesting(markup, levels).value_or(markup);
    EXPECT_LE(parsedDepth(bounded), 4 * levels);
  }
}

}  // namespace
