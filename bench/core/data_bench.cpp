// Client core data benchmarks, run on demand:
//   cmake --build <dir> --target bench_core_data && <dir>/bench/core/bench_core_data
// Each measurement prints its time and the ratio against its baseline from
// the same run:
//   - MessageContent over a realistic corpus against gumbo's bare parse of
//     the same HTML (goal: within 1.3x);
//   - ServerHistory::replace of 10,000 messages, first pass against a second
//     pass of the same window with the content cache (goal: 10x cheaper);
//   - the demonstration book: building it, and search and filter over it;
//   - Upload::extract (parse and walk) against the bare parse of the same
//     HTML, over the corpus and over misnested markup that repeats a link;
//   - MessageContent of hostile nesting (500 KB: 100,000 nested divs, and
//     other shapes) against flat markup of the same size (goal: within 5x).
#include "corpus.h"

#include "core/chat_book.h"
#include "core/message_content.h"
#include "core/server_history.h"
#include "core/upload.h"

#include <gumbo.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace pellix;
using Clock = std::chrono::steady_clock;

namespace {

// The best of `rounds` runs, in milliseconds.
double best(int rounds, const std::function<void()>& work) {
  double fastest = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    work();
    fastest = std::min(fastest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return fastest;
}

volatile size_t sink = 0;

void bareParse(const std::vector<std::string>& corpus) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  for (const std::string& html : corpus) {
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    sink = sink + out->root->v.element.children.length;
    gumbo_destroy_output(&options, out);
  }
}

void contentParse(const std::vector<std::string>& corpus, const QUrl& realm) {
  for (const std::string& html : corpus) {
    const MessageContent content = MessageContent::html(html, realm);
    sink = sink + content.paragraphs().size();
  }
}

void uploadExtract(const std::vector<std::string>& corpus, const QUrl& realm) {
  for (const std::string& html : corpus) {
    const HtmlFragment fragment(html);
    sink = sink + Upload::extract(fragment, realm).size();
  }
}

// A link left open in a paragraph: each next paragraph closes it and its
// text reopens it, so one written link becomes a link element per paragraph.
std::string misnestedLinks(int paragraphs) {
  std::string html = "<p><a href=\"/user_uploads/2/ab/Xy_1/" + std::string(200, 'n') + ".png\">";
  for (int i = 0; i < paragraphs; ++i) html += "<p>x";
  return html;
}

void compareExtract(const char* title, const std::vector<std::string>& corpus, const QUrl& realm) {
  uploadExtract(corpus, realm);  // warm up
  double gumboMs = 1e300, extractMs = 1e300;
  for (int r = 0; r < 9; ++r) {
    gumboMs = std::min(gumboMs, best(1, [&] { bareParse(corpus); }));
    extractMs = std::min(extractMs, best(1, [&] { uploadExtract(corpus, realm); }));
  }
  std::printf("uploads: %s\n", title);
  std::printf("  gumbo bare parse        %8.2f ms\n", gumboMs);
  std::printf("  parse + Upload::extract %8.2f ms\n", extractMs);
  std::printf("  ratio extract/gumbo     %8.2fx\n", extractMs / gumboMs);
}

// `unit` repeated until `bytes` long, with "#" written as its number.
std::string filled(std::string_view unit, size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    for (char c : unit) c == '#' ? out += std::to_string(i) : out += c;
  }
  return out;
}

void compareNesting(const QUrl& realm) {
  constexpr size_t kBytes = 500'000;
  const std::string flat = filled("<div></div>", kBytes);
  struct Shape {
    const char* name;
    std::string html;
  } shapes[] = {
      {"100,000 nested divs", filled("<div>", kBytes)},
      {"nested blockquote and bold", filled("<blockquote><b>", kBytes)},
      {"tables left open in cells", filled("<table><td>", kBytes)},
      {"bold reopened in paragraphs", filled("<p><b id=#></p>", kBytes)},
      {"nested divs, then text", filled("<div>", kBytes / 2) + filled("x", kBytes / 2)},
      // The costliest case left: everything at the deepest level kept.
      {"flat markup 250 levels down", filled("<div>", 250 * 5) + filled("<div></div>", kBytes - 250 * 5)},
      {"text 250 levels in bold", filled("<b id=#>", 250 * 9) + filled("x", kBytes - 250 * 9)},
  };
  std::printf("nesting: MessageContent of %zu KB against flat markup of the same size\n", kBytes / 1000);
  for (const Shape& shape : shapes) {
    double flatMs = 1e300, nestedMs = 1e300;
    for (int r = 0; r < 3; ++r) {
      flatMs = std::min(flatMs, best(1, [&] { sink = sink + MessageContent::html(flat, realm).paragraphs().size(); }));
      nestedMs = std::min(nestedMs,
                          best(1, [&] { sink = sink + MessageContent::html(shape.html, realm).paragraphs().size(); }));
    }
    std::printf("  %-28s %8.2f ms, flat %8.2f ms, ratio %6.2fx  (goal <= 5x)\n", shape.name, nestedMs, flatMs,
                nestedMs / flatMs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QUrl realm(QStringLiteral("https://chat.example.org"));

  // 1. Message content against the bare HTML5 parse.
  const std::vector<std::string> corpus = bench::messageCorpus(6000);
  size_t bytes = 0;
  for (const auto& html : corpus) bytes += html.size();
  contentParse(corpus, realm);  // warm up
  // Interleaved, so both see the same machine load.
  double gumboMs = 1e300, contentMs = 1e300;
  for (int r = 0; r < 9; ++r) {
    gumboMs = std::min(gumboMs, best(1, [&] { bareParse(corpus); }));
    contentMs = std::min(contentMs, best(1, [&] { contentParse(corpus, realm); }));
  }
  std::printf("content: %zu messages (%zu KiB)\n", corpus.size(), bytes / 1024);
  std::printf("  gumbo bare parse        %8.2f ms  (%.2f us/message)\n", gumboMs, 1000 * gumboMs / corpus.size());
  std::printf("  MessageContent::html    %8.2f ms  (%.2f us/message)\n", contentMs, 1000 * contentMs / corpus.size());
  std::printf("  ratio content/gumbo     %8.2fx  (goal <= 1.30x)\n", contentMs / gumboMs);

  // 2. ServerHistory::replace, first pass against the cached second pass.
  const nlohmann::json window = bench::messageWindow(10000, 3);
  double firstMs = 1e300, secondMs = 1e300;
  for (int r = 0; r < 5; ++r) {
    ServerHistory history(3, realm);
    firstMs = std::min(firstMs, best(1, [&] { history.replace(window); }));
    secondMs = std::min(secondMs, best(3, [&] { history.replace(window); }));
    sink = sink + history.book().chats.size();
  }
  std::printf("history: replace of 10000 messages\n");
  std::printf("  first pass (parses)     %8.2f ms\n", firstMs);
  std::printf("  second pass (cached)    %8.2f ms\n", secondMs);
  std::printf("  ratio first/second      %8.2fx  (goal >= 10x)\n", firstMs / secondMs);

  // 3. The demonstration book.
  const double buildMs = best(10, [] {
    const ChatBook book(false);
    sink = sink + book.chats.size();
  });
  const ChatBook book(false);
  const QStringList queries = {QStringLiteral("смета"), QStringLiteral("архив"), QStringLiteral("zzz"), QString()};
  const double filterMs = best(50,
                               [&] {
                                 for (const QString& q : queries) {
                                   for (int filter = 0; filter < 4; ++filter) {
                                     for (const auto& c : book.chats) sink = sink + c->matches(q, filter);
                                   }
                                 }
                               }) /
                          (queries.size() * 4);
  const auto& archive = book.chats.first()->entries;
  const QString needle = QStringLiteral("№ 9321");
  const double searchMs = best(20, [&] {
    sink = sink + std::count_if(archive.cbegin(), archive.cend(),
                                [&](const Entry& e) { return e.text.contains(needle, Qt::CaseInsensitive); });
  });
  std::printf("demo book: 12 conversations, 10000 entries in the archive\n");
  std::printf("  build                   %8.2f ms\n", buildMs);
  std::printf("  list search + filter    %8.4f ms per keystroke\n", filterMs);
  std::printf("  archive text search     %8.2f ms over 10000 entries (one frame is 16 ms)\n", searchMs);

  // 4. Finding the uploads a message links.
  compareExtract("the message corpus", corpus, realm);
  compareExtract("1000 fragments of 4 KB with one link reopened 1000 times",
                 std::vector<std::string>(1000, misnestedLinks(1000)), realm);

  // 5. Hostile nesting.
  compareNesting(realm);
  return 0;
}
