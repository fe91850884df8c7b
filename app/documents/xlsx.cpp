// The xlsx reader: the stored value of every cell of the visible worksheets.
#include <charconv>
#include <unordered_map>

#include "core/fault.h"
#include "documents/number.h"
#include "documents/office.h"
#include "documents/package.h"
#include "documents/xml.h"

namespace pellix {

namespace {

// The whole string as a decimal number, or nothing for null, empty, overflowing or partly numeric
// text such as "12a". from_chars takes a minus but no plus, so a leading plus is cut first.
std::optional<int64_t> parseInt(const char* s) {
  if (!s) return std::nullopt;
  std::string_view v(s);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return out;
}

bool isTrue(const char* s) { return s && (std::string_view(s) == "1" || std::string_view(s) == "true"); }

// Column index of a cell reference: its leading capitals as a bijective
// base-26 number, minus one; -1 for a reference that starts otherwise.
int64_t columnOf(std::string_view ref) {
  // "AB12" gives 1, then 1 * 26 + 2 = 28, so index 27; "XFD" reaches 16384 and index 16383. The
  // limit is tested at each letter, so a long run of capitals cannot overflow `value`.
  int64_t value = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    value = value * 26 + (c - 'A' + 1);
    if (value > 16'384) throw FileIssue::invalid;
  }
  return value - 1;
}

}  // namespace

// Appends one Sheet for each visible worksheet. Shared strings and styles are read first, since
// cells refer to both by position.
void Package::excel(Office& office) {
  auto workbook = xml("xl/workbook.xml");
  pugi::xml_node wb = workbook->document_element();
  int dateSystem = 1900;
  // xml::first looks below its node only, so the root is tested on its own.
  pugi::xml_node pr = xml::is(wb, "workbookPr") ? wb : xml::first(wb, "workbookPr");
  if (pr && isTrue(xml::attr(pr, "date1904"))) dateSystem = 1904;

  auto rels = this->rels("xl/workbook.xml");

  std::vector<CellText> shared;
  if (has("xl/sharedStrings.xml")) {
    auto sst = xml("xl/sharedStrings.xml");
    for (pugi::xml_node si : xml::childrenOf(sst->document_element(), "si")) {
      shared.push_back(std::make_shared<const std::string>(xml::textRuns(si)));
    }
  }

  std::unordered_map<int64_t, std::string> codes;
  std::vector<int64_t> cellFormats;
  if (has("xl/styles.xml")) {
    auto styles = xml("xl/styles.xml");
    pugi::xml_node root = styles->document_element();
    for (pugi::xml_node f : xml::all(root, "numFmt")) {
      std::optional<int64_t> id = parseInt(xml::attr(f, "numFmtId"));
      if (!id) throw FileIssue::invalid;
      const char* code = xml::attr(f, "formatCode");
      codes[*id] = code ? code : "";
    }
    for (pugi::xml_node xfs : xml::all(root, "cellXfs")) {
      for (pugi::xml_node xf : xml::childrenOf(xfs, "xf")) {
        // An entry without a readable id still takes a place, as a cell's `s` attribute counts
        // these entries from zero.
        cellFormats.push_back(parseInt(xml::attr(xf, "numFmtId")).value_or(0));
      }
    }
  }

  std::vector<pugi::xml_node> sheets = xml::all(wb, "sheet");
  for (pugi::xml_node sheetNode : sheets) {
    const char* state = xml::attr(sheetNode, "state");
    if (state && (std::string_view(state) == "hidden" || std::string_view(state) == "veryHidden")) continue;
    if (isTrue(xml::attr(sheetNode, "hidden"))) continue;
    // Matches `r:id` by its local name; `sheetId` has another local name and is passed over.
    const char* id = xml::attr(sheetNode, "id");
    auto target = id ? rels.find(id) : rels.end();
    // A visible sheet of another kind, such as one under xl/chartsheets/, fails the whole file.
    if (target == rels.end() || target->second.rfind("xl/worksheets/", 0) != 0) throw FileIssue::unsupported;
    const char* name = xml::attr(sheetNode, "name");
    if (!name) throw FileIssue::invalid;
    office.sheets.emplace_back(name);
    Sheet& sheet = office.sheets.back();

    auto part = xml(target->second);
    int64_t rowNumber = 0;
    for (pugi::xml_node row : xml::all(part->document_element(), "row")) {
      // Numbered before the hidden test, so hidden rows count too: after a hidden row 5, a row
      // without `r` is 6.
      rowNumber = parseInt(xml::attr(row, "r")).value_or(rowNumber + 1);
      // LibreOffice writes "true" where others write "1".
      if (isTrue(xml::attr(row, "hidden"))) continue;
      int64_t column = -1;
      for (pugi::xml_node c : xml::childrenOf(row, "c")) {
        // Not reset between sheets: one budget covers them all.
        if (--cellBudget < 0) throw FileIssue::complex;
        const char* ref = xml::attr(c, "r");
        // A cell without a reference follows the one before it: after C3 (index 2) comes 3, and
        // the first in a row gets 0.
        column = ref ? columnOf(ref) : column + 1;

        pugi::xml_node v = xml::firstChild(c, "v");
        std::string value = v ? xml::text(v) : std::string();
        pugi::xml_node formula = xml::firstChild(c, "f");
        int64_t style = parseInt(xml::attr(c, "s")).value_or(0);
        int64_t formatId = style >= 0 && static_cast<uint64_t>(style) < cellFormats.size() ? cellFormats[style] : 0;

        // Only a formula without a stored value goes to the branch that shows the formula. A cell
        // with neither comes in here too, which inline strings need, as their text is in `t` and
        // not in `v`.
        if (!value.empty() || !formula) {
          std::string_view type = xml::attr(c, "t") ? xml::attr(c, "t") : "";
          if (type == "inlineStr") {
            std::string s;
            for (pugi::xml_node t : xml::all(c, "t")) s += xml::text(t);
            sheet.add(rowNumber, column, std::move(s));
          } else if (type == "s") {
            std::optional<int64_t> index = parseInt(value.c_str());
            if (!index || *index < 0 || static_cast<uint64_t>(*index) >= shared.size()) throw FileIssue::invalid;
            sheet.add(rowNumber, column, shared[*index]);
          } else if (type == "b") {
            sheet.add(rowNumber, column, std::string(value == "1" ? "ИСТИНА" : "ЛОЖЬ"));
          } else if (type == "str" || type == "e" || type == "d") {
            sheet.add(rowNumber, column, std::move(value));
          } else {
            auto code = codes.find(formatId);
            std::optional<std::string_view> codeText;
            if (code != codes.end()) codeText = code->second;
            int id32 = formatId < INT32_MIN || formatId > INT32_MAX ? -1 : static_cast<int>(formatId);
            sheet.add(rowNumber, column, _number(value, id32, dateSystem, codeText));
          }
        } else {
          std::string f = xml::text(formula);
          // An `f` may be empty, as in the cells that follow the first of a shared formula.
          sheet.add(rowNumber, column, f.empty() ? std::string("Нет значения") : "=" + f);
        }
      }
    }
  }
}

}  // namespace pellix
