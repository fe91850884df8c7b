/*
 * Turns the user's choice of a file into a decoded profile: pickProfile asks the view and waits,
 * readProfileFile loads the bytes, decodeProfile checks and decodes them. The profile text is
 * secret, so the failure paths wipe what they have read or decoded before they throw.
 */
#include "profile_file.h"

#include "core/fault.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace pellix::screens {

namespace {

// Besides control characters these are the bidirectional controls; U+202E, for one, would show the
// rest of a file name right to left.
bool hiddenMark(char16_t c) {
  return c <= 0x1F || c == 0x7F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

PickedProfile decodeProfile(const QString& fileName, const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxProfileBytes) throw Fault::profile;
  if (!fileName.toLower().endsWith(QStringLiteral(".conf"))) throw Fault::profile;
  QString name;
  name.reserve(fileName.size());
  for (QChar c : fileName) {
    if (!hiddenMark(c.unicode())) name.append(c);
  }
  // Stateless makes a character cut off at the end an error instead of a state kept for more
  // input. The conversion happens on assignment to the QString, so hasError is asked only after
  // it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) {
    wipe(text);
    throw Fault::profile;
  }
  return PickedProfile(std::move(name), std::move(text));
}

PickedProfile readProfileFile(const QString& path) {
  const QFileInfo info(path);
  if (info.size() > kMaxProfileBytes) throw Fault::profile;
  QByteArray bytes;
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw Fault::profileRead;
    // The file may have grown since its size was checked. The extra byte reveals that: 65,537
    // bytes read are over the limit, and decodeProfile refuses them.
    bytes = file.read(kMaxProfileBytes + 1);
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    if (failed) {
      wipe(bytes);
      throw Fault::profileRead;
    }
  }
  try {
    PickedProfile picked = decodeProfile(info.fileName(), bytes);
    wipe(bytes);
    return picked;
  } catch (...) {
    wipe(bytes);
    throw;
  }
}

QCoro::Task<std::optional<PickedProfile>> pickProfile(QPointer<ProfileFilePicker> bridge) {
  if (!bridge) co_return std::nullopt;
  // Asked from the event loop, so an answer given at once is not missed.
  QTimer::singleShot(0, bridge.data(), [bridge] {
    if (bridge) Q_EMIT bridge->requested();
  });
  const QUrl file = co_await qCoro(bridge.data(), &ProfileFilePicker::answered);
  if (file.isEmpty()) co_return std::nullopt;
  if (!file.isLocalFile()) throw Fault::profileRead;
  co_return readProfileFile(file.toLocalFile());
}

}  // namespace pellix::screens
