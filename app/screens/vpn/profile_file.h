// Picking a tunnel profile: the ".conf" file the user chose in the system's
// open-file dialog, read with its limits and decoded.
#pragma once

#include "core/secure_store.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace pellix::screens {

// Largest profile file (64 KiB).
inline constexpr qint64 kMaxProfileBytes = 65536;

// A picked profile: the file's display name and its text. The text is a
// secret and lives only in memory until the tunnel session stores it.
struct PickedProfile {
  QString name;
  QString raw;

  PickedProfile() = default;
  PickedProfile(QString n, QString r) : name(std::move(n)), raw(std::move(r)) {}
  PickedProfile(const PickedProfile&) = default;
  PickedProfile(PickedProfile&&) = default;
  PickedProfile& operator=(const PickedProfile&) = default;
  PickedProfile& operator=(PickedProfile&&) = default;
  ~PickedProfile() { wipe(raw); }
};

// Gives a picked profile, or nothing when the user chose no file. Throws
// Fault::profile or Fault::profileRead.
using ProfilePicker = std::function<QCoro::Task<std::optional<PickedProfile>>()>;

// The display name and text of a file that was read; throws Fault::profile
// unless it has 1 to 65,536 bytes of strict UTF-8 and a name ending in
// ".conf" (any case). Control and bidirectional marks leave the name.
PickedProfile decodeProfile(const QString& fileName, const QByteArray& bytes);

// Reads a chosen file: larger than 64 KiB fails with Fault::profile unread,
// a file that cannot be read with Fault::profileRead. The read bytes are
// zeroed afterwards.
PickedProfile readProfileFile(const QString& path);

// The bridge to the view's open-file dialog: the page asks, the view shows
// the dialog and answers with the chosen file or with nothing.
class ProfileFilePicker : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the VPN page")

 public:
  using QObject::QObject;
  // The view answers: a file, or an empty address when none was chosen.
  Q_INVOKABLE void answer(const QUrl& file) { Q_EMIT answered(file); }

 Q_SIGNALS:
  // The view shows the dialog for one file, without a type filter.
  void requested();
  void answered(const QUrl& file);
};

// The picker of both callers: the dialog through `bridge`, then the file.
QCoro::Task<std::optional<PickedProfile>> pickProfile(QPointer<ProfileFilePicker> bridge);

}  // namespace pellix::screens
