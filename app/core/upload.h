// Files on the realm that messages link: how a link becomes an `Upload`, how
// the uploads of a message are collected, fetched within a limit and
// confirmed against the server before they are opened.
#pragma once

#include "core/file_kind.h"
#include "core/transfer.h"
#include "core/upload_transport.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct GumboInternalOutput;
struct GumboInternalNode;

namespace pellix {

class ZulipSession;

// One message's HTML parsed as an HTML5 fragment (the context is a "div"),
// with elements nested deeper than html::kParseDepth left out.
class HtmlFragment {
 public:
  explicit HtmlFragment(std::string_view html);
  ~HtmlFragment();
  HtmlFragment(const HtmlFragment&) = delete;
  HtmlFragment& operator=(const HtmlFragment&) = delete;

  // The element whose children are the fragment's top-level nodes.
  const GumboInternalNode* root() const;

 private:
  std::string _bounded;  // the markup as parsed when its nesting was cut down
  GumboInternalOutput* _output;
};

// Size limits of a download by kind.
inline constexpr qint64 kThumbnailLimit = 4 * 1024 * 1024;
inline constexpr qint64 kPhotoLimit = 16 * 1024 * 1024;
inline constexpr qint64 kPdfLimit = 50 * 1024 * 1024;
inline constexpr qint64 kOfficeLimit = 25 * 1024 * 1024;

// A file on the realm linked from a message. Only the two photo fields are
// ever changed after parsing.
struct Upload {
  QUrl uri;           // absolute upload address on the realm, never a thumbnail
  QString name;       // display name
  QString extension;  // lower case, empty when the last segment has no "."
  FileKind kind = FileKind::other;
  std::optional<QUrl> thumbnail;  // the server's thumbnail of a photo
  std::optional<double> aspect;   // width / height of a photo

  // The extension in upper case when it has 1 to 8 characters, else "Файл".
  QString label() const;

  // An upload of the realm for a link found in a message, or none. `name` is
  // the link's text; it becomes the display name only when it is the file
  // name with its spaces written as "-".
  static std::optional<Upload> parse(const QUrl& origin, const QString& link,
                                     const std::optional<QString>& name = std::nullopt);

  // False for a link that can never be an upload of the realm: without a
  // percent sign its path must hold "user_uploads" as written. Lets the
  // collectors skip ordinary links without parsing them.
  static bool mayBeUpload(std::string_view link);

  // The distinct uploads a message links or shows, in order of first
  // appearance, with the photo details its images carry.
  static QList<Upload> extract(const HtmlFragment& fragment, const QUrl& origin);

  // The file's bytes, checked against its extension; with `small`, the
  // thumbnail when the server has a usable one. Throws FileIssue or passes
  // the session's failures on.
  QCoro::Task<FileResult> fetch(ZulipSession& session, std::shared_ptr<Transfer> transfer, bool small = false) const;

  bool operator==(const Upload&) const = default;
};

// The Qt form of checkBytes (core/file_kind.h) for a downloaded file.
void checkBytes(const FileResult& result, const QString& extension);

// The current upload of the same address in message `messageId`, fetched
// from the server before the file is opened. Throws FileIssue::missing when
// the message no longer links it, FileIssue::cancelled, or the session's
// failures other than rejected and login.
QCoro::Task<Upload> revalidate(ZulipSession& session, qint64 messageId, Upload upload,
                               std::shared_ptr<Transfer> transfer);

// Removes the direction marks U+202A to U+202E and U+2066 to U+2069.
QString withoutDirectionMarks(QString text);

}  // namespace pellix
