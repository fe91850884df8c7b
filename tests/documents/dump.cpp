// Prints what the readers make of a file: a tool for writing fixture tests.
#include <fstream>
#include <iostream>
#include <iterator>

#include "documents/office.h"

// Parses the file named by the first argument as the kind named by the second, an extension such
// as docx, and prints its blocks, then its sheets. Texts stand in brackets so that outer spaces
// show. A FileIssue is printed by name instead; exit code 2 means a wrong number of arguments.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  pellix::FileKind kind = pellix::fileKindOf(argv[2]);
  try {
    pellix::Office o = pellix::Office::parse(bytes, kind);
    for (auto& b : o.blocks) {
      if (b.image)
        std::cout << "IMAGE " << b.image->size() << "\n";
      else if (b.cells) {
        std::cout << "ROW";
        for (auto& c : *b.cells) std::cout << " [" << c << "]";
        std::cout << "\n";
      } else
        std::cout << (b.heading ? "H " : "P ") << "[" << b.text << "]\n";
    }
    for (auto& s : o.sheets) {
      std::cout << "SHEET [" << s.name() << "] columns " << s.columns() << " cells " << s.cellCount() << "\n";
      // Row numbers start at 1 and columns at 0, as Sheet::cell takes them.
      for (auto& r : s.rows())
        for (auto& c : r.cells) std::cout << "  " << r.number << ":" << c.column << " [" << *c.text << "]\n";
    }
  } catch (pellix::FileIssue i) {
    std::cout << pellix::toString(i) << "\n";
  }
}
