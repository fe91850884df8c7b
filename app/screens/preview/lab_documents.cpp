/*
 * Loads bundled assets under a size cap and turns them into a rendered PDF page or a docx's rows
 * of text. Both paths begin with read(). The docx bytes then go to a pool thread, where
 * meetingBody() opens the package, parses its main part and walks the body's direct children.
 * Trouble with the docx reaches the caller as LabFormatError.
 */
#include "lab_documents.h"

#include "documents/package.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cstring>
#include <optional>
#include <vector>
#include <span>
#include <string_view>

namespace pellix::screens {
namespace {

bool named(pugi::xml_node node, const char* name) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// Text counts only directly inside a "w:t"; other elements are descended into at any depth, so
// whitespace between tags never leaks into the result.
void appendTexts(pugi::xml_node node, std::string& out) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (named(child, "w:t")) {
      for (pugi::xml_node t = child.first_child(); t; t = t.next_sibling())
        if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
    } else if (child.type() == pugi::node_element) {
      appendTexts(child, out);
    }
  }
}

// Every "w:t" below `node`, in document order, joined without separator.
QString joinedTexts(pugi::xml_node node) {
  std::string out;
  appendTexts(node, out);
  return QString::fromStdString(out);
}

// Every "w:tr" below `node` in document order, one text per direct "w:tc".
void collectRows(pugi::xml_node node, QList<QStringList>& out) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (named(child, "w:tr")) {
      QStringList cells;
      for (pugi::xml_node tc = child.first_child(); tc; tc = tc.next_sibling())
        if (named(tc, "w:tc")) cells << joinedTexts(tc);
      out << cells;
    }
    // The descent goes on inside a row as well, so a nested table's rows follow the outer row as
    // entries of their own, while their text is also part of the outer cell.
    collectRows(child, out);
  }
}

void findBodies(pugi::xml_node node, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (named(child, "w:body")) out.push_back(child);
    // Searching below a match too means a nested second body is counted, and findBody() then
    // refuses the document.
    findBodies(child, out);
  }
}

// The one element named "w:body"; none or several is a format error.
pugi::xml_node findBody(pugi::xml_node root) {
  std::vector<pugi::xml_node> bodies;
  findBodies(root, bodies);
  if (bodies.size() != 1) throw LabFormatError();
  return bodies.front();
}

// Nothing is thrown out of the pool function: a failure travels through the future as an empty
// optional, and meeting() turns it back into LabFormatError.
std::optional<QList<QStringList>> parseMeeting(QByteArray docx) {
  try {
    return LabDocuments::meetingBody(docx);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

LabDocuments::LabDocuments(engine::Messenger* messenger, QString root)
    : _messenger(messenger), _root(std::move(root)) {}

QCoro::Task<QByteArray> LabDocuments::read(Attachment attachment) const {
  QFile file(_root + attachmentAsset(attachment));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxLabAsset) throw LabFormatError();
  // Asking for one byte past the cap exposes a longer file: 5,242,881 bytes returned means too
  // large, whatever size() reported.
  QByteArray bytes = file.read(kMaxLabAsset + 1);
  if (bytes.isEmpty() || bytes.size() > kMaxLabAsset) throw LabFormatError();
  co_return bytes;
}

QCoro::Task<PageResult> LabDocuments::page(int n) const {
  // Copied before the first await, so the code after it does not reach through `this`.
  engine::Messenger* messenger = _messenger;
  QByteArray bytes = co_await read(Attachment::pdf);
  co_return co_await renderPage(messenger, std::move(bytes), n);
}

QCoro::Task<QList<QStringList>> LabDocuments::meeting() const {
  QByteArray bytes = co_await read(Attachment::docx);
  // The pool thread gives an empty optional for a format error.
  QFuture<std::optional<QList<QStringList>>> parse = QtConcurrent::run(parseMeeting, std::move(bytes));
  std::optional<QList<QStringList>> body = co_await parse;
  if (!body) throw LabFormatError();
  co_return std::move(*body);
}

QList<QStringList> LabDocuments::meetingBody(const QByteArray& docx) {
  QList<QStringList> out;
  try {
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(docx.constData()), size_t(docx.size()));
    Package package(data);
    const std::string part = "word/document.xml";
    // The size is checked before the part is read, so one above 524,288 bytes is refused without
    // loading it.
    if (!package.has(part) || package.size(part) > uint64_t(kMaxLabDocumentXml)) throw LabFormatError();
    std::vector<uint8_t> xml = package.read(part);
    // The nodes used below are handles into this document, so it must stay alive until the walk
    // ends.
    std::unique_ptr<pugi::xml_document> doc =
        parseXmlPart(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()));
    if (!doc) throw LabFormatError();
    pugi::xml_node body = findBody(doc->root());
    for (pugi::xml_node child = body.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      if (std::strcmp(child.name(), "w:p") == 0) {
        // An empty paragraph still gives an entry, holding one empty text; body children other
        // than paragraphs and tables are skipped.
        out << QStringList{joinedTexts(child)};
      } else if (std::strcmp(child.name(), "w:tbl") == 0) {
        collectRows(child, out);
      }
    }
  } catch (const LabFormatError&) {
    throw;
  } catch (...) {
    throw LabFormatError();
  }
  return out;
}

}  // namespace pellix::screens
