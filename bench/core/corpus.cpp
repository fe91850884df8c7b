/*
 * Builds synthetic chat messages for benchmarks, in two forms: bare HTML bodies, and JSON message
 * objects that wrap the same bodies with senders, flags, reactions and recipients. Everything is
 * computed from the message index by remainders, with no randomness or clock, so equal arguments
 * give equal data on each run. Both public functions take their HTML from one generator, so entry
 * i of the corpus equals the content of the message with id i. The functions share no mutable
 * state and can be called in any order.
 */
#include "corpus.h"

#include <array>

namespace pellix::bench {
namespace {

std::string n(int i) { return std::to_string(i); }

// Picks one of twelve markup shapes by i % 12, so twelve consecutive indices cover each shape
// once. Most shapes also embed i, which keeps their texts distinct; the emoji and formula shapes
// ignore it and repeat byte for byte, so anything keyed on content meets duplicates. Adding or
// removing a case changes the mix and also which shapes fall on private messages in messageWindow.
std::string body(int i) {
  switch (i % 12) {
    case 0:
      return "<p>Коллеги, сборка " + n(i) +
             " прошла, <strong>все тесты зелёные</strong>. Подробности в "
             "<a href=\"https://ci.example.org/builds/" +
             n(i) + "\">отчёте</a>.</p>";
    case 1:
      return "<p><span class=\"user-mention silent\" data-user-id=\"8\">Анна Соколова</span> "
             "<a href=\"https://chat.example.org/#narrow/channel/1-general/topic/release/near/" +
             n(i) + "\">said</a>:</p>\n<blockquote>\n<p>Когда выходит релиз " + n(i) +
             "?</p>\n</blockquote>\n<p>В четверг, если ревью успеем.</p>";
    case 2:
      return "<div class=\"codehilite\" data-code-language=\"Python\"><pre><span></span><code>"
             "<span class=\"k\">def</span> <span class=\"nf\">total</span><span class=\"p\">(</span>"
             "<span class=\"n\">items</span><span class=\"p\">):</span>\n"
             "    <span class=\"k\">return</span> <span class=\"nb\">sum</span><span class=\"p\">(</span>"
             "<span class=\"n\">i</span><span class=\"o\">.</span><span class=\"n\">price</span> "
             "<span class=\"k\">for</span> <span class=\"n\">i</span> <span class=\"ow\">in</span> "
             "<span class=\"n\">items</span><span class=\"p\">)</span>  <span class=\"c1\"># " +
             n(i) + "</span>\n</code></pre></div>";
    case 3:
      return "<ul>\n<li>Обновить зависимости</li>\n<li>Проверить <code>make test</code> на " + n(i) +
             " машинах<ul>\n<li>linux</li>\n<li>windows</li>\n</ul>\n</li>\n<li>Собрать заметки</li>\n</ul>";
    case 4:
      return "<p>Отлично <span aria-label=\"thumbs up\" class=\"emoji emoji-1f44d\" role=\"img\" "
             "title=\"thumbs up\">:thumbs_up:</span> <span aria-label=\"tada\" class=\"emoji emoji-1f389\" "
             "role=\"img\" title=\"tada\">:tada:</span> спасибо <span class=\"user-mention\" "
             "data-user-id=\"12\">@Игорь Петров</span>!</p>";
    // The index goes into the link, the title link and the thumbnail path alike, so all three
    // refer to the same upload.
    case 5:
      return "<p><a href=\"/user_uploads/2/4e/m2A3MSqFnW" + n(i) +
             "/photo.png\">photo.png</a></p>\n"
             "<div class=\"message_inline_image\"><a href=\"/user_uploads/2/4e/m2A3MSqFnW" +
             n(i) +
             "/photo.png\" title=\"photo.png\"><img data-original-dimensions=\"1920x1080\" "
             "src=\"/user_uploads/thumbnail/2/4e/m2A3MSqFnW" +
             n(i) + "/photo.png/840x560.webp\"></a></div>";
    case 6:
      return "<table>\n<thead>\n<tr>\n<th>Статья</th>\n<th>Сумма</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
             "<td>Аренда</td>\n<td>" +
             n(i) +
             "</td>\n</tr>\n<tr>\n<td>Связь</td>\n<td>300</td>\n</tr>\n"
             "</tbody>\n</table>";
    // The number shown is i % 5, not i: index 7 gives 2 and 19 gives 4. The whole body therefore
    // repeats every 60 indices, as 7 and 67 do.
    case 7:
      return "<div class=\"spoiler-block\"><div class=\"spoiler-header\">\n<p>Итоги опроса</p>\n</div>"
             "<div class=\"spoiler-content\" aria-hidden=\"true\">\n<p>Победил вариант " +
             n(i % 5) + "</p>\n</div></div>";
    // The formula occurs twice, as MathML with its TeX source and as a visual copy marked
    // aria-hidden; code that gathers all text would pick up both.
    case 8:
      return "<p>Площадь: <span class=\"katex\"><span class=\"katex-mathml\"><math "
             "xmlns=\"http://www.w3.org/1998/Math/MathML\"><semantics><mrow><msup><mi>r</mi><mn>2</mn></msup>"
             "</mrow><annotation encoding=\"application/x-tex\">\\pi r^2</annotation></semantics></math></span>"
             "<span class=\"katex-html\" aria-hidden=\"true\"><span class=\"base\"><span class=\"strut\" "
             "style=\"height:0.8141em;\"></span><span class=\"mord mathnormal\">π</span><span class=\"mord\">"
             "<span class=\"mord mathnormal\">r</span><span class=\"msupsub\"><span class=\"vlist-t\">"
             "<span class=\"vlist-r\"><span class=\"vlist\" style=\"height:0.8141em;\"><span>"
             "<span class=\"pstrut\"></span><span class=\"sizing reset-size6 size3 mtight\"><span "
             "class=\"mord mtight\">2</span></span></span></span></span></span></span></span></span></span>"
             "</span></p>";
    case 9:
      return "<p>Смета и план во вложении:<br>\n<a href=\"/user_uploads/2/ab/Qx" + n(i) +
             "/smeta.pdf\">smeta.pdf</a><br>\n<a href=\"/user_uploads/2/ab/Qy" + n(i) +
             "/plan.docx\">plan.docx</a></p>";
    case 10:
      return "<ol start=\"3\">\n<li><p>Первый шаг " + n(i) +
             "</p></li>\n<li><p>Второй шаг с <em>курсивом</em> и "
             "<del>зачёркнутым</del></p></li>\n</ol>";
    // Remainder 11 lands here: the short plain message, as for i = 11 or 23.
    default:
      return "<p>Короткое сообщение номер " + n(i) + " — ок.</p>";
  }
}

}  // namespace

// Indices start at 0, so a count of 12 or more is needed to include every shape. The count must be
// 0 or more because reserve takes an unsigned size; 0 gives an empty vector.
std::vector<std::string> messageCorpus(int count) {
  std::vector<std::string> corpus;
  corpus.reserve(count);
  for (int i = 0; i < count; ++i) corpus.push_back(body(i));
  return corpus;
}

// Ids run from 1 to count in ascending order, so the message with id i sits at array position i -
// 1. A count of 0 gives an empty array, not null.
nlohmann::json messageWindow(int count, long long ownUserId) {
  static const std::array<const char*, 6> names = {"Анна Соколова", "Игорь Петров",   "Мария Иванова",
                                                   "Дмитрий Орлов", "Елена Смирнова", "Павел Козлов"};
  nlohmann::json list = nlohmann::json::array();
  for (int i = 1; i <= count; ++i) {
    // Every seventh message is the user's own; the others come from ids 10 to 15. The same i % 6
    // picks the id and the name, which keeps them paired: i = 8 gives sender 12 and names[2].
    const long long sender = (i % 7 == 0) ? ownUserId : 10 + i % 6;
    nlohmann::json m = {{"id", i},
                        {"sender_id", sender},
                        {"sender_full_name", sender == ownUserId ? "Я" : names[i % 6]},
                        {"sender_email", "user@example.org"},
                        {"timestamp", 1766300000 + i * 30},
                        {"content", body(i)},
                        {"content_type", "text/html"},
                        {"flags", i % 5 == 0 ? nlohmann::json::array() : nlohmann::json::array({"read"})},
                        {"reactions", i % 9 == 0 ? nlohmann::json::array({{{"emoji_name", "thumbs_up"},
                                                                           {"emoji_code", "1f44d"},
                                                                           {"reaction_type", "unicode_emoji"},
                                                                           {"user_id", 11}}})
                                                 : nlohmann::json::array()},
                        {"client", "website"},
                        {"is_me_message", false},
                        {"avatar_url", nullptr}};
    // Multiples of 4 become private messages, which ties them to body shapes 0, 4 and 8. The
    // recipients are the user and one partner, whoever sent it: message 28 is the user's own, and
    // its partner is 10 + 28 % 6 = 14.
    if (i % 4 == 0) {
      m["type"] = "private";
      m["subject"] = "";
      m["display_recipient"] =
          nlohmann::json::array({{{"id", ownUserId}, {"full_name", "Я"}, {"email", "me@example.org"}},
                                 {{"id", 10 + i % 6}, {"full_name", names[i % 6]}, {"email", "user@example.org"}}});
    } else {
      // Here i % 4 is 1 to 3, and it selects both the channel id and its name, so the two must
      // change together. Message 5 goes to id 2, "dev", topic 5; the same channel and topic return
      // 100 messages later, at 105.
      m["type"] = "stream";
      m["stream_id"] = 1 + i % 4;
      m["display_recipient"] = std::array<const char*, 4>{"general", "dev", "design", "sales"}[i % 4];
      m["subject"] = "тема " + std::to_string(i % 25);
    }
    list.push_back(std::move(m));
  }
  return list;
}

}  // namespace pellix::bench
