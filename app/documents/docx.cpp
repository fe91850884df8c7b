// The docx reader: headers, body and footers of word/document.xml as text,
// table-row and picture blocks.
#include <set>

#include "core/fault.h"
#include "core/file_kind.h"
#include "documents/office.h"
#include "documents/package.h"
#include "documents/xml.h"

namespace pellix {

namespace {

// Counts the blocks of headers, body and footers together, as they all go into one Office.
constexpr size_t kMaxBlocks = 30'000;
constexpr uint64_t kMaxPicture = 12'582'912;

using Rels = std::map<std::string, std::string>;

struct WordReader {
  Package& package;
  Office& office;

  void append(WordBlock block) {
    if (office.blocks.size() >= kMaxBlocks) throw FileIssue::complex;
    office.blocks.push_back(std::move(block));
  }

  // Adds a picture block. A missing id, unknown relation, large file or other format skips the
  // picture quietly; a spent budget fails the document.
  void picture(pugi::xml_node node, const Rels& rels) {
    const char* id = xml::attr(node, "embed");
    if (!id) id = xml::attr(node, "id");
    if (!id) return;
    auto it = rels.find(id);
    if (it == rels.end()) return;
    const std::string& target = it->second;
    // Only files stored in the package under word/media/ are taken.
    if (target.rfind("word/media/", 0) != 0 || !package.has(target)) return;
    uint64_t size = package.size(target);
    if (size > kMaxPicture) return;
    package.mediaBudget -= static_cast<int64_t>(size);
    // The size is charged before the format is looked at, so a picture of an unlisted format
    // counts too, and one used twice counts twice.
    if (package.mediaBudget < 0) throw FileIssue::complex;
    std::string ext;
    if (size_t dot = target.rfind('.'); dot != std::string::npos) ext = target.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp" && ext != "gif") return;
    std::vector<uint8_t> bytes = package.read(target);
    // The view points into `bytes`, so this has to come before the move below.
    checkBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "", ext);
    append(WordBlock::picture(std::move(bytes)));
  }

  // Pictures are appended during the walk and the text after it, so a paragraph's pictures precede
  // its text block wherever they stand in it.
  void paragraph(pugi::xml_node p, const Rels& rels) {
    std::string style;
    if (pugi::xml_node ps = xml::first(p, "pStyle")) {
      if (const char* v = xml::attr(ps, "val")) style = v;
    }
    for (char& c : style) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Compared in lower case: "Heading1" and "Title" are headings, "Subtitle" is not.
    bool heading = style.rfind("heading", 0) == 0 || style == "title";

    std::string text;
    for (pugi::xml_node n = xml::nextElement(p, p); n; n = xml::nextElement(n, p)) {
      std::string_view name = xml::localName(n.name());
      if (name == "t") {
        text += xml::text(n);
      } else if (name == "br" || name == "cr") {
        text += '\n';
      } else if (name == "tab" && xml::is(n.parent(), "r")) {
        // A tab in a run is text; the paragraph's tab stops are formatting.
        text += "    ";
      } else if (name == "blip" || name == "imagedata") {
        picture(n, rels);
      }
    }
    if (!text.empty()) append(WordBlock::paragraph(std::move(text), heading));
  }

  // Each row with cells becomes one block. Only text is collected, so no picture blocks come from
  // here.
  void table(pugi::xml_node tbl) {
    for (pugi::xml_node tr : xml::childrenOf(tbl, "tr")) {
      std::vector<pugi::xml_node> tcs = xml::childrenOf(tr, "tc");
      if (tcs.empty()) continue;
      std::vector<std::string> cells;
      cells.reserve(tcs.size());
      for (pugi::xml_node tc : tcs) {
        std::string cell;
        // A flag instead of a test for an empty cell keeps leading blank paragraphs: an empty one
        // followed by "b" gives "\nb".
        bool firstPara = true;
        for (pugi::xml_node p : xml::all(tc, "p")) {
          if (!firstPara) cell += '\n';
          firstPara = false;
          cell += xml::textRuns(p);
        }
        // Empty cells are kept as empty strings, so later cells hold their column.
        cells.push_back(std::move(cell));
      }
      append(WordBlock::row(std::move(cells)));
    }
  }

  // The direct children of `root`, with content controls read in place. An
  // explicit stack keeps nested controls off the call stack.
  void section(pugi::xml_node root, const Rels& rels) {
    std::vector<pugi::xml_node> stack;  // next child to read at each level
    stack.push_back(root.first_child());
    while (!stack.empty()) {
      pugi::xml_node n = stack.back();
      // A null node marks the end of a level, and also a content control with nothing in it.
      if (!n) {
        stack.pop_back();
        continue;
      }
      // The level moves on before `n` is handled, because a content control pushes onto the stack
      // and `back()` would then be another level.
      stack.back() = n.next_sibling();
      if (n.type() != pugi::node_element) continue;
      std::string_view name = xml::localName(n.name());
      if (name == "p") {
        paragraph(n, rels);
      } else if (name == "tbl") {
        table(n);
      } else if (name == "sdt") {
        // Contents are read in reverse push order, so push the last first.
        std::vector<pugi::xml_node> contents = xml::childrenOf(n, "sdtContent");
        for (auto it = contents.rbegin(); it != contents.rend(); ++it) stack.push_back(it->first_child());
      }
    }
  }

  void part(const std::string& name, std::set<std::string>& visited) {
    // A header or footer referenced several times is read once, at its first reference.
    if (!visited.insert(name).second) return;
    auto doc = package.xml(name);
    // Relation ids belong to their part, so the same id can name another target here than in the
    // main document.
    Rels rels = package.rels(name);
    // pugi nodes are handles into their document, so `doc` must stay in scope until the section is
    // read.
    section(doc->document_element(), rels);
  }

  void references(pugi::xml_node body, std::string_view kind, const Rels& rels, std::set<std::string>& visited) {
    for (pugi::xml_node ref : xml::all(body, kind)) {
      const char* id = xml::attr(ref, "id");
      if (!id) continue;
      auto it = rels.find(id);
      // References with an unknown id or a target outside word/ are skipped, not treated as
      // errors.
      if (it == rels.end() || it->second.rfind("word/", 0) != 0) continue;
      part(it->second, visited);
    }
  }
};

}  // namespace

void Package::word(Office& office) {
  auto doc = xml("word/document.xml");
  // The body lies below the root: a root that is itself a body does not count.
  std::vector<pugi::xml_node> bodies = xml::all(doc->document_element(), "body");
  if (bodies.size() != 1) throw FileIssue::invalid;
  pugi::xml_node body = bodies[0];
  // The local variable hides the method of the same name, hence `this->`.
  Rels rels = this->rels("word/document.xml");
  std::set<std::string> visited;
  WordReader reader{*this, office};
  // Blocks appear in the order of these three calls: headers, body, footers. The shared set keeps
  // a part from being read twice across them.
  reader.references(body, "headerReference", rels, visited);
  reader.section(body, rels);
  reader.references(body, "footerReference", rels, visited);
}

}  // namespace pellix
