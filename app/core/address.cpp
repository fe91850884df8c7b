/*
 * Holds typed text, links and request paths against fixed patterns and lists, turning down
 * whatever they do not name. serverAddress builds a fresh QUrl from the captured host and port;
 * isUploadUri compares a link with an origin through sameOrigin, then walks its path step by step.
 * The patterns are compiled on first use, and matches() makes them cover the whole text.
 */
#include "core/address.h"

#include <QStringList>

namespace pellix {

namespace {

// ASCII letters of either case, spelled out: a case-insensitive match would
// also take letters that only fold to ASCII (the Kelvin sign to "k").
const QRegularExpression& typedAddress() {
  static const QRegularExpression re(
      QStringLiteral("^(?:[hH][tT][tT][pP][sS]://)?([A-Za-z0-9.-]+)(?::([0-9]{1,5}))?/?$"));
  return re;
}

const QRegularExpression& hostLabel() {
  // One to 63 characters (1 + 61 + 1) with no hyphen at either end; capitals fail, so the host is
  // lowered first.
  static const QRegularExpression re(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
  return re;
}

const QRegularExpression& topLabel() {
  static const QRegularExpression re(QStringLiteral("^[a-z][a-z0-9-]+$"));
  return re;
}

const QRegularExpression& avatarPath() {
  // Dots may stand only between name characters of the last step, so ".." and empty steps cannot
  // match.
  static const QRegularExpression re(
      QStringLiteral("^/(user_avatars|static/images)/([a-zA-Z0-9_-]+/)*[a-zA-Z0-9_-]+(\\.[a-zA-Z0-9_-]+)*$"));
  return re;
}

bool allDigits(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Expects a decoded segment: %2F or %2E%2E shows what it is only then, and a '%' still left could
// be decoded a second time.
bool safeSegment(QStringView segment) {
  if (segment.isEmpty() || segment == u"." || segment == u"..") return false;
  for (QChar c : segment) {
    const char16_t u = c.unicode();
    if (u < 32 || u == 127 || u == u'%' || u == u'\\' || u == u'/' || u == u'?' || u == u'#') return false;
  }
  return true;
}

}  // namespace

std::optional<QUrl> serverAddress(const QString& text) {
  const auto m = typedAddress().match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;

  const QString host = m.captured(1).toLower();
  if (host.size() > 253) return std::nullopt;
  const QStringList labels = host.split(u'.');
  if (labels.size() < 2) return std::nullopt;
  for (const QString& label : labels) {
    if (!matches(hostLabel(), label)) return std::nullopt;
  }
  if (!matches(topLabel(), labels.last())) return std::nullopt;

  int port = 443;
  if (m.hasCaptured(2)) {
    // Five digits at most cannot overflow an int; 0 and 99999 get this far and fail the range.
    port = m.captured(2).toInt();
    if (port < 1 || port > 65535) return std::nullopt;
  }

  QUrl origin;
  origin.setScheme(QStringLiteral("https"));
  origin.setHost(host);
  // 443 stays unset, so an address typed with ":443" and one without give equal URLs.
  if (port != 443) origin.setPort(port);
  return origin;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port(443) == b.port(443);
}

bool isUploadUri(const QUrl& uri, const QUrl& origin) {
  if (!uri.isValid() || uri.host().isEmpty() || uri.scheme() != u"https") return false;
  if (!sameOrigin(uri, origin) || !uri.userInfo().isEmpty() || uri.hasQuery() || uri.hasFragment()) {
    return false;
  }
  if (uri.toEncoded().size() > 4096) return false;

  // Encoded, so that %2F stays inside its step and only real slashes split the path.
  const QString path = uri.path(QUrl::FullyEncoded);
  if (!path.startsWith(u'/')) return false;

  // Each step is judged decoded. A fully encoded step without '%' is its own
  // decoding, so only the others cost a conversion.
  bool thumbnail = false;
  qsizetype count = 0;
  // Declared outside the loop body because `step` may be a view into it.
  QString decoded;
  // The break skips ++count, so count + 1 is the number of steps: /user_uploads/2/ab/x.png ends
  // with count 3, which makes 4, the least for a plain upload. A trailing slash leaves an empty
  // last step, which safeSegment refuses.
  for (qsizetype start = 1;; ++count) {
    qsizetype end = path.indexOf(u'/', start);
    if (end < 0) end = path.size();
    QStringView step = QStringView(path).mid(start, end - start);
    if (step.contains(u'%')) {
      decoded = QUrl::fromPercentEncoding(step.toUtf8());
      step = decoded;
    }
    if (!safeSegment(step)) return false;
    if (count == 0 && step != u"user_uploads") return false;
    if (count == 1) thumbnail = step == u"thumbnail";
    if ((count == 1 && !thumbnail) || (count == 2 && thumbnail)) {
      if (!allDigits(step)) return false;
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  return count + 1 >= (thumbnail ? 5 : 4);
}

bool isAvatarPath(const QString& path) { return matches(avatarPath(), path); }

const QRegularExpression& messagePath() {
  static const QRegularExpression re(QStringLiteral("^messages/[1-9][0-9]*$"));
  return re;
}

const QRegularExpression& reactionPath() {
  static const QRegularExpression re(QStringLiteral("^messages/[1-9][0-9]*/reactions$"));
  return re;
}

bool matches(const QRegularExpression& pattern, const QString& text) {
  // "$" also matches before a final line feed; the match must cover the text.
  const QRegularExpressionMatch m = pattern.match(text);
  return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == text.size();
}

bool isPushRequest(const QString& apiPath, const QString& method) {
  if (method == u"GET") return apiPath == u"pellix/push/capabilities";
  if (method != u"POST") return false;
  static const QStringList posts = {
      QStringLiteral("pellix/push/register"), QStringLiteral("pellix/push/revoke"),
      QStringLiteral("pellix/push/resolve"),  QStringLiteral("pellix/push/test"),
      QStringLiteral("pellix/push/status"),
  };
  return posts.contains(apiPath);
}

QString apiPath(const QUrl& address) {
  static const QString prefix = QStringLiteral("/api/v1/");
  // Kept encoded, so an escaped slash cannot pass for a separator in the path patterns. The bare
  // prefix gives an empty text too.
  const QString path = address.path(QUrl::FullyEncoded);
  return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

}  // namespace pellix
