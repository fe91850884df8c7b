/*
 * Builds the demonstration chats in memory. longHistory() generates two archive pages that share
 * one id, mergeHistory() joins them into one ascending list, and the ChatBook constructor puts
 * four handwritten entries after it to form the first conversation. The other conversations hold
 * one entry each and are appended through add(), which numbers them from `nextId`. The archive and
 * its handwritten tail therefore have to stay below the initial value of `nextId`, 10001.
 */
#include "core/demo_book.h"

#include "core/chat_book.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace pellix {
namespace {

// The author name of the user's own entries in these chats.
const QString kYou = QStringLiteral("Вы");

Entry demoEntry(qint64 id, const QString& author, const QString& text, const QString& time,
                std::optional<Attachment> attachment = std::nullopt) {
  Entry entry;
  entry.id = id;
  entry.author = author;
  entry.text = text;
  entry.time = time;
  entry.attachment = attachment;
  return entry;
}

// One archive page of ids first..last, alternating between two senders.
QList<Entry> archivePage(qint64 first, qint64 last) {
  // The sender names and the sixty time labels are built once, on the first call, and shared by
  // the thousands of entries that follow.
  static const QString even = QStringLiteral("Анна Соколова");
  static const QString odd = QStringLiteral("Игорь Петров");
  static const std::array<QString, 60> times = [] {
    std::array<QString, 60> labels;
    for (int m = 0; m < 60; ++m) labels[m] = QStringLiteral("09:%1").arg(m, 2, 10, QLatin1Char('0'));
    return labels;
  }();
  const QString prefix = QStringLiteral("Запись архива № ");
  QList<Entry> page;
  // Both ends are included, hence the + 1; `first` must not be greater than `last`.
  page.reserve(last - first + 1);
  for (qint64 id = first; id <= last; ++id) {
    // The id alone decides sender and time, so an id that is on two pages gives the same entry on
    // both. Id 61 is odd and takes label 61 % 60 = 1, which is "09:01".
    page.append(demoEntry(id, id % 2 == 0 ? even : odd, prefix + QString::number(id), times[id % 60]));
  }
  return page;
}

}  // namespace

// Id 5050 is on both pages: 5,050 and 4,947 entries make 9,997, and merging leaves 9,996.
QList<QList<Entry>> longHistory() { return {archivePage(1, 5050), archivePage(5050, 9996)}; }

QList<Entry> mergeHistory(const QList<QList<Entry>>& pages) {
  QList<Entry> merged;
  // The sizes are added up first so that the merged list is allocated once.
  qsizetype total = 0;
  for (const QList<Entry>& page : pages) total += page.size();
  merged.reserve(total);
  for (const QList<Entry>& page : pages) merged.append(page);
  // Being stable, the sort keeps entries with equal ids in page order, so the one from the earlier
  // page survives the removal below. The pages themselves may come in any order.
  std::stable_sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  // std::unique drops only neighbouring duplicates and so depends on the sort above; erase then
  // cuts off the leftover tail.
  merged.erase(std::unique(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) { return a.id == b.id; }),
               merged.end());
  return merged;
}

// The conversations are appended in display order, newest first, and nothing sorts them
// afterwards: a new one belongs where its time label fits. The numbers passed after the channel
// are the avatar colour, 0 to 5, and the fixed unread count.
ChatBook::ChatBook(bool secondOrganisation) {
  if (secondOrganisation) {
    add(QStringLiteral("Знакомство"), QStringLiteral("Общий"), 2, 0, QStringLiteral("Ольга Белова"),
        QStringLiteral("Добро пожаловать во второе демо-пространство! Здесь пока тихо."), QStringLiteral("10:15"));
    return;
  }

  // A topic with a long history: paging, search and the attachment preview.
  QList<Entry> entries = mergeHistory(longHistory());
  const QString maria = QStringLiteral("Мария Иванова");
  // Ids 9997 to 10000 continue the archive, which ends at 9996. The entries must be appended in
  // this order, because a conversation keeps its entries ascending by id.
  entries.append(
      demoEntry(9997, maria, QStringLiteral("Коллеги, собрала итоги квартала по релизам."), QStringLiteral("11:02")));
  entries.append(demoEntry(9998, maria, QStringLiteral("Смета на следующий этап — во вложении."),
                           QStringLiteral("11:04"), Attachment::pdf));
  entries.append(demoEntry(9999, kYou, QStringLiteral("Спасибо, посмотрю сегодня."), QStringLiteral("11:10")));
  entries.append(demoEntry(10000, QStringLiteral("Дмитрий Орлов"),
                           QStringLiteral("@Александр, проверь, пожалуйста, смету до пятницы — нужна твоя подпись."),
                           QStringLiteral("11:26")));
  // Built directly, not through add(), because add() makes a conversation with a single entry.
  chats.append(std::make_shared<Conversation>(QStringLiteral("Архив релизов"), QStringLiteral("Разработка"), 0, 0,
                                              std::move(entries)));

  const QString dev = QStringLiteral("Разработка");
  const QString design = QStringLiteral("Дизайн");
  const QString general = QStringLiteral("Общий");
  const QString sales = QStringLiteral("Продажи");
  // A conversation without a channel is a direct one and is titled with the other participant's
  // name; this is what the direct and channel filters go by.
  add(QStringLiteral("Елена Смирнова"), std::nullopt, 1, 1, QStringLiteral("Елена Смирнова"),
      QStringLiteral("Прислала план встречи, посмотри до обеда."), QStringLiteral("10:48"), Attachment::docx);
  add(QStringLiteral("Сборка 2.4"), dev, 2, 3, QStringLiteral("Игорь Петров"),
      QStringLiteral("Ночная сборка упала на тестах сети, разбираюсь."), QStringLiteral("10:31"));
  add(QStringLiteral("Новая палитра"), design, 3, 1, QStringLiteral("Анна Соколова"),
      QStringLiteral("Выложила макеты тёмной темы, жду замечаний."), QStringLiteral("09:57"));
  add(QStringLiteral("Павел Козлов"), std::nullopt, 4, 0, QStringLiteral("Павел Козлов"),
      QStringLiteral("Договорились, созвонимся в четверг."), QStringLiteral("вчера"));
  add(QStringLiteral("Обед в пятницу"), general, 5, 0, kYou, QStringLiteral("Я за пиццу, бронирую стол на шестерых."),
      QStringLiteral("вчера"));
  add(QStringLiteral("Код-ревью"), dev, 0, 0, QStringLiteral("Сергей Никитин"),
      QStringLiteral("Оставил пару комментариев к запросу на слияние."), QStringLiteral("вчера"));
  add(QStringLiteral("Иконки"), design, 1, 0, QStringLiteral("Анна Соколова"),
      QStringLiteral("Набор иконок обновлён до версии 3."), QStringLiteral("пн"));
  add(QStringLiteral("Объявления"), general, 2, 0, QStringLiteral("Ольга Белова"),
      QStringLiteral("В понедельник офис открыт с 10 утра."), QStringLiteral("пн"));
  add(QStringLiteral("Татьяна Морозова"), std::nullopt, 3, 0, QStringLiteral("Татьяна Морозова"),
      QStringLiteral("Спасибо за помощь с отчётом!"), QStringLiteral("вс"));
  add(QStringLiteral("Новые клиенты"), sales, 4, 0, QStringLiteral("Николай Зайцев"),
      QStringLiteral("Подписали договор с двумя новыми клиентами."), QStringLiteral("сб"));
  add(QStringLiteral("Прайс на осень"), sales, 5, 0, QStringLiteral("Николай Зайцев"),
      QStringLiteral("Черновик прайса готов, правки принимаю до среды."), QStringLiteral("пт"));
}

}  // namespace pellix
