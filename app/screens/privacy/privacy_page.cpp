/*
 * Splits the privacy text into typed blocks for a view and runs the routes for the privacy page
 * and the tunnel consent. The text is read once, on a later turn of the event loop, and a single
 * signal reports success or failure. The consent coroutine pushes a dialog model and waits for its
 * answer, while the model can push the privacy page on top.
 */
#include "privacy_page.h"

#include "awg_tunnel_screens.h"
#include "escaped_html.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QVariantMap>

namespace pellix::screens {

std::vector<PolicyBlock> policyBlocks(const QString& text) {
  static const QRegularExpression marks(QStringLiteral("^#+ "));
  std::vector<PolicyBlock> blocks;
  const QStringList parts = text.trimmed().split(QStringLiteral("\n\n"));
  for (const QString& part : parts) {
    if (part.isEmpty()) continue;
    PolicyBlock block;
    if (part.startsWith(u'#')) {
      // One "#" with a space makes a title and everything else a heading: "## Data" becomes the
      // heading "Data", while "#Data" is a heading that keeps its mark.
      block.kind = part.startsWith(QStringLiteral("# ")) ? PolicyBlock::title : PolicyBlock::heading;
      block.text = QString(part).remove(marks);
    } else {
      block.text = part;
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

QString& PrivacyText::assetPath() {
  static QString path = QStringLiteral(":/assets/privacy-ru.md");
  // Returned by reference so that a caller can replace the path; this takes effect only before
  // _load() runs.
  return path;
}

PrivacyText::PrivacyText(QObject* parent) : QObject(parent) {
  // Loaded from the event loop, so the view shows its progress first.
  QTimer::singleShot(0, this, [this] { _load(); });
}

void PrivacyText::_load() {
  QFile file(assetPath());
  // The flags and blocks are settled before loaded() is emitted, since it notifies for all three
  // properties.
  _loading = false;
  if (!file.open(QIODevice::ReadOnly)) {
    _failed = true;
    Q_EMIT loaded();
    return;
  }
  const QString text = QString::fromUtf8(file.readAll());
  // Indexed by PolicyBlock::Kind, so the order must match the enum.
  static const char* const kinds[] = {"paragraph", "title", "heading"};
  for (const PolicyBlock& block : policyBlocks(text)) {
    _blocks.push_back(QVariantMap{{QStringLiteral("text"), block.text},
                                  {QStringLiteral("html"), escapedHtml(block.text)},
                                  {QStringLiteral("kind"), QString::fromLatin1(kinds[block.kind])}});
  }
  Q_EMIT loaded();
}

ConsentModel::ConsentModel(QString host, Navigator& navigator, QObject* parent)
    : RouteModel(parent), _host(std::move(host)), _navigator(&navigator) {}

void ConsentModel::openPrivacy() {
  // The qualifier selects the free function instead of this method. The task is not awaited, so
  // the dialog does not wait for the page to close.
  if (_navigator) screens::openPrivacy(*_navigator);
}

QCoro::Task<bool> confirmTunnel(Navigator& navigator, QUrl address) {
  defineTunnelRoutes(navigator);
  const int port = address.port();
  // port() is -1 when the address names none. Port 8443 is shown after the host, 443 is left out.
  const QString host = port > 0 && port != 443 ? address.host() + u':' + QString::number(port) : address.host();
  const std::optional<QVariant> answer =
      co_await navigator.push(QStringLiteral("tunnelConsent"), new ConsentModel(host, navigator));
  // A result that holds no bool counts as a refusal.
  co_return resultAs<bool>(answer).value_or(false);
}

QCoro::Task<> openPrivacy(Navigator& navigator) {
  defineTunnelRoutes(navigator);
  co_await navigator.push(QStringLiteral("privacy"), new RouteModel);
}

}  // namespace pellix::screens
