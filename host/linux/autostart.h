// Start at log-on: the XDG autostart entry ~/.config/autostart/pellix.desktop
// whose Exec is the start command.
#pragma once

#include <QString>

namespace pellix::host {

class Autostart {
 public:
  // `executable` is the running program's full path.
  explicit Autostart(QString executable);

  QString entryPath() const;
  // "<exe>" --background, quoted as desktop entries want it.
  QString command() const;
  // On only when the entry exists, is at most 2,048 bytes, is not hidden,
  // and its Exec is exactly our command.
  bool isEnabled() const;
  // Writes or removes the entry; removing an absent entry succeeds.
  bool setEnabled(bool on) const;

 private:
  QString executable_;
};

}  // namespace pellix::host
