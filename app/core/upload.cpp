/*
 * Finds the realm's uploads in a message's HTML and downloads them. The markup is parsed into a
 * tree, which `extract` walks in document order, handing each candidate link to `parse` and adding
 * photo details from images. The resulting uploads own their data, while nodes and string views
 * taken from the tree last no longer than the HtmlFragment. `fetch` downloads through the session
 * and checks the bytes; `revalidate` asks the server for the message again and runs the same
 * extraction to see whether the link is still there.
 */
#include "core/upload.h"

#include "core/address.h"
#include "core/html_nesting.h"
#include "core/html_nodes.h"
#include "core/session.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellix {
namespace {

// A path step made of one or two points, each written "." or "%2e".
bool hasDotStep(QStringView link) {
  // Works on the link as written, because resolving an address removes dot steps and would hide
  // them. In "/a/%2e./b" the middle step counts two points and is found; "..." counts three and
  // passes.
  qsizetype start = 0;
  while (start <= link.size()) {
    qsizetype end = link.indexOf(u'/', start);
    if (end < 0) end = link.size();
    QStringView step = link.mid(start, end - start);
    int points = 0;
    bool onlyPoints = !step.isEmpty();
    for (qsizetype i = 0; i < step.size() && onlyPoints;) {
      if (step[i] == u'.') {
        ++i;
      } else if (step.mid(i, 3).compare(u"%2e", Qt::CaseInsensitive) == 0) {
        i += 3;
      } else {
        onlyPoints = false;
        break;
      }
      ++points;
    }
    if (onlyPoints && points <= 2) return true;
    start = end + 1;
  }
  return false;
}

// Called on single segments after the path was split, so an encoded slash stays part of a name:
// "a%2Fb.pdf" is one segment that decodes to "a/b.pdf".
QString decodedSegment(QStringView segment) { return QUrl::fromPercentEncoding(segment.toUtf8()); }

bool isDirectionMark(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Sets the photo details that an image of the upload carries.
void addPhotoDetails(Upload& upload, const GumboNode* image, const QUrl& origin) {
  // "800x600" gives an aspect of about 1.33. The split is at the first "x", and a side that is
  // empty or holds anything but digits reads as 0, which leaves the aspect as it was.
  const std::string_view dims = html::view(html::attribute(image, "data-original-dimensions"));
  if (const size_t x = dims.find('x'); x != std::string_view::npos) {
    // Any number of digits: read as a double, which cannot overflow (a
    // number beyond its range reads as infinite and is dropped below).
    auto number = [](std::string_view digits) -> double {
      if (digits.empty()) return 0;
      for (char c : digits)
        if (c < '0' || c > '9') return 0;
      return std::strtod(std::string(digits).c_str(), nullptr);
    };
    const double width = number(dims.substr(0, x));
    const double height = number(dims.substr(x + 1));
    const double aspect = width / height;
    if (width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height) && std::isfinite(aspect) && aspect > 0)
      upload.aspect = aspect;
  }

  const char* src = html::attribute(image, "src");
  if (!src) return;
  const QString link = QString::fromUtf8(src);
  if (link.size() > 4096) return;
  const QUrl parsed(link, QUrl::StrictMode);
  if (!parsed.isValid()) return;
  const QUrl address = origin.resolved(parsed);
  if (!isUploadUri(address, origin)) return;

  // The thumbnail must belong to this very file. For "/user_uploads/2/ab/cat.png" the prefix
  // becomes "/user_uploads/thumbnail/2/ab/cat.png/", and what follows must be a bare size name
  // such as "840x560.webp". The 14 is the length of "/user_uploads/".
  QString prefix = upload.uri.path(QUrl::FullyEncoded);
  if (!prefix.startsWith(QLatin1String("/user_uploads/"))) return;
  prefix.replace(0, 14, QStringLiteral("/user_uploads/thumbnail/"));
  prefix += u'/';
  const QString path = address.path(QUrl::FullyEncoded);
  if (!path.startsWith(prefix)) return;
  static const QRegularExpression size(QStringLiteral("^\\d+x\\d+\\.(webp|jpg|jpeg|png|gif)$"));
  if (size.match(QStringView(path).mid(prefix.size())).hasMatch()) upload.thumbnail = address;
}

}  // namespace

HtmlFragment::HtmlFragment(std::string_view html) {
  // The parser's work grows with the square of the nesting; nothing below
  // the bound is shown or linked from anyway.
  if (std::optional<std::string> bounded = pellix::html::boundNesting(html)) {
    // The parsed tree refers back to its source text, so the shortened markup is held in a member
    // that lives as long as the tree. When nothing was cut, that text is the caller's.
    _bounded = std::move(*bounded);
    html = _bounded;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // errors are of no use here; recording them costs time
  _output = gumbo_parse_with_options(&options, html.data(), html.size());
}

// The default options fit here because the constructor changed none of the allocation functions in
// its own copy.
HtmlFragment::~HtmlFragment() { gumbo_destroy_output(&kGumboDefaultOptions, _output); }

const GumboNode* HtmlFragment::root() const { return _output->root; }

QString withoutDirectionMarks(QString text) {
  text.removeIf([](QChar c) { return isDirectionMark(c.unicode()); });
  return text;
}

QString Upload::label() const {
  if (extension.size() >= 1 && extension.size() <= 8) return extension.toUpper();
  return QStringLiteral("Файл");
}

bool Upload::mayBeUpload(std::string_view link) {
  // The percent sign counts because an encoded letter can spell the same path, as in
  // "user%5Fuploads". True means no more than that `parse` should look at the link.
  return link.find("user_uploads") != std::string_view::npos || link.find('%') != std::string_view::npos;
}

std::optional<Upload> Upload::parse(const QUrl& origin, const QString& link, const std::optional<QString>& name) {
  // A link starting with "//" names its own host, so it is refused before it can be resolved
  // against the origin. The length limit keeps huge links away from the URL parser.
  if (link.size() > 4096 || link.contains(u'\\') || link.startsWith(QLatin1String("//")) || hasDotStep(link))
    return std::nullopt;
  const QUrl parsed(link, QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  const QUrl address = origin.resolved(parsed);
  if (!isUploadUri(address, origin)) return std::nullopt;

  const QString path = address.path(QUrl::FullyEncoded);
  const QList<QStringView> segments = QStringView(path).split(u'/', Qt::SkipEmptyParts);
  // The size test also guards `segments[1]`. That segment is compared decoded, so a thumbnail
  // address is recognised even with encoded letters.
  if (segments.size() < 2 || decodedSegment(segments[1]) == QLatin1String("thumbnail")) return std::nullopt;

  Upload upload;
  upload.uri = address;
  const QString last = decodedSegment(segments.last());
  // "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz"; a name without a point, or ending in one,
  // leaves the extension empty.
  if (const qsizetype point = last.lastIndexOf(u'.'); point >= 0) upload.extension = last.mid(point + 1).toLower();
  upload.kind = fileKindOf(upload.extension.toStdString());

  QString display = last;
  // For the file "Q3-plan.pdf" the text "Q3 plan.pdf" is shown, while "click here" is ignored and
  // the file name stays. Link text therefore cannot present a file under an unrelated name.
  if (name && name->size() < 256) {
    QString dashed = *name;
    dashed.replace(u' ', u'-');
    if (dashed == last) display = *name;
  }
  // The marks go after the comparison, since the file name itself may contain them and would
  // otherwise no longer match its own text.
  upload.name = withoutDirectionMarks(std::move(display));
  return upload;
}

QList<Upload> Upload::extract(const HtmlFragment& fragment, const QUrl& origin) {
  QList<Upload> uploads;
  QHash<QString, qsizetype> seen;  // address -> index in `uploads`
  // Misnested markup makes the parser repeat a link many times over; each
  // written link is judged once (-1: not an upload). The views point into
  // the fragment, which outlives this call.
  std::unordered_map<std::string_view, qsizetype> judged;

  std::vector<const GumboNode*> stack;
  const GumboVector& top = html::children(fragment.root());
  // Children are pushed last to first, so the stack yields them in document order, which the
  // result's order depends on. The explicit stack also avoids recursion on nested markup.
  for (unsigned i = top.length; i-- > 0;) stack.push_back(html::child(top, i));

  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (!html::isElement(node)) continue;
    const GumboVector& list = node->v.element.children;
    // Children are queued before the node is judged, so the skips below never lose its
    // descendants.
    for (unsigned i = list.length; i-- > 0;) stack.push_back(html::child(list, i));

    const GumboTag tag = node->v.element.tag;
    const char* href = tag == GUMBO_TAG_A ? html::attribute(node, "href") : nullptr;
    const char* src = tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_AUDIO ? html::attribute(node, "src") : nullptr;
    if (!href && !src) continue;
    // An image directly inside a link is left to that link, which picks it up as its image. One
    // nested deeper is still visited by itself, and an address already found is merged through
    // `seen`.
    const GumboNode* parent = node->parent;
    if (tag == GUMBO_TAG_IMG && parent && parent->type == GUMBO_NODE_ELEMENT && parent->v.element.tag == GUMBO_TAG_A)
      continue;

    // The image of a link is its first descendant "img".
    const GumboNode* image = tag == GUMBO_TAG_IMG ? node : nullptr;
    if (tag == GUMBO_TAG_A) {
      std::vector<const GumboNode*> inner;
      for (unsigned i = list.length; i-- > 0;) inner.push_back(html::child(list, i));
      while (!inner.empty() && !image) {
        const GumboNode* n = inner.back();
        inner.pop_back();
        if (!html::isElement(n)) continue;
        if (n->v.element.tag == GUMBO_TAG_IMG) {
          image = n;
          break;
        }
        const GumboVector& sub = n->v.element.children;
        for (unsigned i = sub.length; i-- > 0;) inner.push_back(html::child(sub, i));
      }
    }

    const std::string_view written = html::view(href ? href : src);
    // A repeated link reuses the first verdict, including -1, and so keeps the name taken from its
    // first appearance. Its image is still examined below, so a later copy can supply photo
    // details.
    auto [known, fresh] = judged.try_emplace(written, -1);
    if (fresh && mayBeUpload(written)) {
      const QString link = QString::fromUtf8(written.data(), qsizetype(written.size()));
      // A sound clip names itself in its title.
      const QString text = tag == GUMBO_TAG_AUDIO ? html::qstring(html::view(html::attribute(node, "title"))).trimmed()
                                                  : html::qstring(html::textContent(node)).trimmed();
      if (std::optional<Upload> found = parse(origin, link, text)) {
        // Different spellings can resolve to one file, such as a relative and an absolute link.
        // The resolved address is the key, so the second spelling gets the index of the first
        // instead of a new entry.
        const QString key = found->uri.toString(QUrl::FullyEncoded);
        known->second = seen.value(key, -1);
        if (known->second < 0) {
          known->second = uploads.size();
          seen.insert(key, known->second);
          uploads.append(std::move(*found));
        }
      }
    }
    // An index is kept rather than a pointer, because appending may move the list's elements.
    const qsizetype index = known->second;
    if (index < 0) continue;
    if (image && uploads[index].kind == FileKind::photo) addPhotoDetails(uploads[index], image, origin);
  }
  return uploads;
}

QCoro::Task<FileResult> Upload::fetch(ZulipSession& session, std::shared_ptr<Transfer> transfer, bool small) const {
  const Upload self = *this;  // the caller's copy may not outlive the first wait
  if (self.kind == FileKind::other) throw FileIssue::unsupported;

  // A thumbnail that cannot be had never hides the file itself.
  if (small && self.thumbnail) {
    // The thumbnail's bytes are checked against its own extension, which can differ from the
    // file's: "cat.png" may have the thumbnail "840x560.webp".
    const QString path = self.thumbnail->path(QUrl::FullyDecoded);
    const QString last = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype point = last.lastIndexOf(u'.');
    const QString extension = point >= 0 ? last.mid(point + 1).toLower() : QString();
    try {
      FileResult preview = co_await session.file(*self.thumbnail, kThumbnailLimit, transfer);
      checkBytes(preview, extension);
      co_return preview;
    } catch (FileIssue issue) {
      // These three issues fall through to the full download. Others, cancellation among them, end
      // the fetch, as do failures that are not a FileIssue.
      if (issue != FileIssue::invalid && issue != FileIssue::missing && issue != FileIssue::large) throw;
    }
  }

  // The office limit serves every kind that is neither photo nor PDF; `other` was refused at the
  // start. The PDF limit equals the largest that the session's `file` accepts, 52,428,800 bytes.
  qint64 limit = kOfficeLimit;
  if (self.kind == FileKind::photo) limit = kPhotoLimit;
  if (self.kind == FileKind::pdf) limit = kPdfLimit;
  FileResult result = co_await session.file(self.uri, limit, transfer);
  checkBytes(result, self.extension);
  co_return result;
}

QCoro::Task<Upload> revalidate(ZulipSession& session, qint64 messageId, Upload upload,
                               std::shared_ptr<Transfer> transfer) {
  if (!session.realm() || messageId < 1) throw FileIssue::missing;
  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;
  // Copied because the session may lose its realm while the request runs.
  const QUrl origin = session.realm()->origin;

  nlohmann::json answer;
  try {
    ApiCall call;
    call.query = {{QStringLiteral("apply_markdown"), QStringLiteral("true")},
                  {QStringLiteral("allow_empty_topic_name"), QStringLiteral("true")}};
    answer = co_await session.api(QStringLiteral("messages/") + QString::number(messageId), std::move(call));
  } catch (Fault fault) {
    // A message the server will not give out counts as one that no longer links the file;
    // remaining faults reach the caller unchanged.
    if (fault == Fault::rejected || fault == Fault::login) throw FileIssue::missing;
    throw;
  }
  // The request does not receive the transfer, so a cancellation during the wait is noticed here.
  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;

  const auto message = answer.find("message");
  if (message == answer.end() || !message->is_object()) throw FileIssue::missing;
  const auto id = message->find("id");
  const auto type = message->find("content_type");
  const auto content = message->find("content");
  // The answer must be the requested message as HTML; a missing or wrongly typed field is treated
  // like a missing link.
  if (id == message->end() || !id->is_number_integer() || id->get<qint64>() != messageId) throw FileIssue::missing;
  if (type == message->end() || *type != "text/html") throw FileIssue::missing;
  if (content == message->end() || !content->is_string()) throw FileIssue::missing;

  // The fragment reads the text inside `answer` without copying it, so `answer` has to stay
  // unchanged while the fragment is in use.
  const HtmlFragment fragment(content->get_ref<const std::string&>());
  for (Upload& current : Upload::extract(fragment, origin)) {
    // Only the address is compared, and the fresh upload is returned, so the caller gets the name,
    // thumbnail and aspect the message has now.
    if (current.uri == upload.uri) co_return current;
  }
  throw FileIssue::missing;
}

void checkBytes(const FileResult& result, const QString& extension) {
  // The UTF-8 copies need names: the views passed below point into them and must stay valid
  // throughout the call.
  const QByteArray mime = result.mime.toUtf8();
  const QByteArray ext = extension.toUtf8();
  checkBytes(std::string_view(result.bytes.constData(), static_cast<size_t>(result.bytes.size())),
             std::string_view(mime.constData(), static_cast<size_t>(mime.size())),
             std::string_view(ext.constData(), static_cast<size_t>(ext.size())));
}

}  // namespace pellix
