// The sign-in page: e-mail and password for the discovered realm, with
// "Запомнить вход". Its route answers true (signed in and stored for
// automatic sign-in), false (signed in, not stored) or nothing (left).
#pragma once

#include "core/property_group.h"
#include "navigator.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix {
class ZulipSession;
}

namespace pellix::screens {

class SessionKit;

class SignInPage : public RouteModel {
  Q_OBJECT
  QML_NAMED_ELEMENT(SignInController)
  QML_UNCREATABLE("made by the connection page")
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY rememberChanged)
  Q_PROPERTY(bool obscure READ obscure NOTIFY obscureChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
  Q_PROPERTY(QString error READ error NOTIFY stateChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
  Q_PROPERTY(QString heading READ heading CONSTANT)
  Q_PROPERTY(QString authority READ authority CONSTANT)
  Q_PROPERTY(QString note READ note CONSTANT)
  Q_PROPERTY(QString buttonText READ buttonText NOTIFY stateChanged)
  Q_PROPERTY(QString eyeTooltip READ eyeTooltip NOTIFY obscureChanged)

 public:
  // The session holds the discovered realm; session, kit and navigator
  // outlive the page's sign-in.
  SignInPage(ZulipSession& session, SessionKit& kit, Navigator& navigator, QObject* parent = nullptr);
  ~SignInPage() override;

  const QString& email() const { return _email; }
  const QString& password() const { return _password; }
  bool remember() const { return _remember; }
  bool obscure() const { return _obscure; }
  bool busy() const { return _busy; }
  QString error() const { return _error.value_or(QString()); }
  bool hasError() const { return _error.has_value(); }
  bool canSubmit() const;
  QString heading() const;
  QString authority() const;
  QString note() const;
  QString buttonText() const;
  QString eyeTooltip() const;

  void setEmail(const QString& email);
  void setPassword(const QString& password);
  void setRemember(bool remember);
  Q_INVOKABLE void toggleObscure();

  // The button or the keyboard's done action.
  Q_INVOKABLE void submit();

 Q_SIGNALS:
  void emailChanged();
  void passwordChanged();
  void rememberChanged();
  // Whether the password shows, with the eye button's tooltip.
  void obscureChanged();
  // Busy, the error line and the button.
  void stateChanged();
  // Take the keyboard focus away from the fields.
  void unfocus();

 private:
  QCoro::Task<> _signIn();
  void _set(std::optional<QString> error, bool busy);
  // Emits stateChanged when busy, the error or the button moved. The fields
  // emit their own signals: no copy of the password is kept to compare.
  void _publishState();

  ZulipSession* _session;
  SessionKit* _kit;
  Navigator* _navigator;
  bool _lab;
  QString _email;
  QString _password;
  bool _remember = false;
  bool _obscure = true;
  bool _busy = false;
  std::optional<QString> _error;
  PropertyGroup<bool, QString, bool, bool, QString> _state;
};

}  // namespace pellix::screens
