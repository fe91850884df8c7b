#include "vpn_texts.h"

#include <QStringList>

namespace pellix::screens {

QString vpnIssue(Fault fault) {
  switch (fault) {
    case Fault::unsupported:
      return QStringLiteral(
          "Неизвестные параметры или неподдерживаемый формат. Нужен профиль AmneziaWG с одним узлом.");
    case Fault::profileRead:
      return QStringLiteral("Не удалось прочитать файл .conf. Сохраните его на устройстве и выберите ещё раз.");
    case Fault::profile:
      return QStringLiteral("Проверьте файл .conf, ключи и параметры AmneziaWG. Максимальный размер 64 КБ.");
    case Fault::endpoint:
      return QStringLiteral("Не удалось определить адрес шлюза. Проверьте сеть и Endpoint в профиле.");
    case Fault::gateway:
      return QStringLiteral("Не удалось установить UDP-соединение со шлюзом. Проверьте доступ приложения к сети.");
    case Fault::handshake:
      return QStringLiteral(
          "Нет ответа от шлюза. Проверьте доступ Pellix к мобильной сети и попробуйте ещё раз через Wi-Fi.");
    case Fault::unconfirmed:
      return QStringLiteral(
          "Есть входящие пакеты, но AmneziaWG не подтвердил соединение. Проверьте, что профиль актуален.");
    case Fault::tunnelServer:
      return QStringLiteral(
          "VPN подключён, но сервер Zulip не ответил. Проверьте адрес, доступ к серверу и маршруты профиля.");
    case Fault::route:
      return QStringLiteral("Маршруты AllowedIPs должны включать DNS и сервер Zulip.");
    case Fault::dns:
      return QStringLiteral("VPN подключён, но DNS не вернул адрес сервера Zulip. Проверьте домен и DNS в профиле.");
    case Fault::storage:
      return QStringLiteral("Защищённое хранилище недоступно. Разблокируйте устройство и повторите.");
    case Fault::certificate:
      return QStringLiteral("Не удалось проверить сертификат Zulip. Подключение заблокировано.");
    case Fault::realmMismatch:
      return QStringLiteral("Zulip не подтвердил адрес организации. Проверьте сервер.");
    case Fault::vpnRequired:
      return QStringLiteral("Выберите профиль AmneziaWG или повторите проверку.");
    case Fault::unavailable:
      return QStringLiteral("Связь с VPN прервалась. Повторите проверку.");
    default:
      return QStringLiteral("Не удалось запустить AmneziaWG. Попробуйте заново открыть приложение.");
  }
}

QString vpnIssue(std::exception_ptr error) {
  try {
    // Rethrowing is the way to learn the type held by an exception_ptr. A null pointer skips the
    // throw and also ends at the generic text, so the result is never empty, even when there was
    // no error.
    if (error) std::rethrow_exception(error);
  } catch (Fault f) {
    return vpnIssue(f);
  } catch (...) {
  }
  return QStringLiteral("Не удалось запустить AmneziaWG. Попробуйте заново открыть приложение.");
}

namespace {

// An absent or unknown code gives an empty string, which the caller takes as a sign to leave the
// suffix out of the attempt line.
QString issueText(const std::optional<QString>& issue) {
  if (!issue) return QString();
  if (*issue == u"denied") return QStringLiteral("доступ запрещён");
  if (*issue == u"refused") return QStringLiteral("соединение отклонено");
  if (*issue == u"network") return QStringLiteral("сеть недоступна");
  if (*issue == u"size") return QStringLiteral("пакет слишком велик");
  if (*issue == u"io") return QStringLiteral("ошибка UDP");
  return QString();
}

}  // namespace

QString vpnConnectionIssue(Fault fault, const std::vector<GatewayAttempt>& attempts) {
  const bool gatewaySide = fault == Fault::gateway || fault == Fault::handshake || fault == Fault::unconfirmed ||
                           fault == Fault::dns || fault == Fault::tunnelServer;
  if (attempts.empty() || !gatewaySide) return vpnIssue(fault);
  QStringList lines{vpnIssue(fault), QString()};
  int number = 1;
  for (const GatewayAttempt& a : attempts) {
    QString line =
        QStringLiteral("Попытка %1 · IPv%2 · ↑ %3  ↓ %4").arg(number++).arg(a.family).arg(a.sent).arg(a.received);
    const QString issue = issueText(a.issue);
    if (!issue.isEmpty()) line += QStringLiteral(" · ") + issue;
    lines << line;
  }
  return lines.join(u'\n');
}

}  // namespace pellix::screens
