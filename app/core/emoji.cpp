/*
 * Serves a fixed emoji table and turns hyphen-separated hexadecimal codes into glyphs. The rows
 * are converted to QString once by emojiTable(), and byCode() indexes that list once by first code
 * point. unicodeEmoji() checks a code part by part, then prefers the indexed glyph for a single
 * code point. Both tables are built at first use and not changed afterwards, so references to them
 * stay valid.
 */
#include "core/emoji.h"

#include <QHash>

#include <array>

namespace pellix {
namespace {

struct Row {
  const char* glyph;
  const char* name;
};

// The size must match the rows: an extra row does not compile, while a missing one leaves null
// pointers that become an empty choice. Keep first code points distinct, as byCode() would let a
// later row replace an earlier one.
constexpr std::array<Row, 72> kRows = {{
    {"\U0001F44D", "thumbs_up"},
    {"\U00002764\U0000FE0F", "heart"},
    {"\U0001F602", "joy"},
    {"\U0001F525", "fire"},
    {"\U0001F389", "tada"},
    {"\U0001F44F", "clap"},
    {"\U0001F64F", "folded_hands"},
    {"\U0001F440", "eyes"},
    {"\U0001F601", "grinning_face_with_smiling_eyes"},
    {"\U0001F600", "grinning"},
    {"\U0001F60A", "blush"},
    {"\U0001F609", "wink"},
    {"\U0001F60D", "heart_eyes"},
    {"\U0001F970", "smiling_face_with_hearts"},
    {"\U0001F60E", "sunglasses"},
    {"\U0001F914", "thinking"},
    {"\U0001F605", "sweat_smile"},
    {"\U0001F923", "rolling_on_the_floor_laughing"},
    {"\U0001F643", "upside_down"},
    {"\U0001F607", "innocent"},
    {"\U0001F618", "heart_kiss"},
    {"\U0001F917", "hug"},
    {"\U0001F60B", "yum"},
    {"\U0001F60F", "smirk"},
    {"\U0001F622", "cry"},
    {"\U0001F62D", "sob"},
    {"\U0001F62E", "open_mouth"},
    {"\U0001F631", "scream"},
    {"\U0001F621", "rage"},
    {"\U0001F92F", "exploding_head"},
    {"\U0001F634", "sleeping"},
    {"\U0001F973", "partying_face"},
    {"\U0001F44B", "wave"},
    {"\U0001F91D", "handshake"},
    {"\U0001F4AA", "muscle"},
    {"\U0001F44C", "ok"},
    {"\U0000270C\U0000FE0F", "peace_sign"},
    {"\U0001F44E", "thumbs_down"},
    {"\U0001F91E", "fingers_crossed"},
    {"\U0001F937", "shrug"},
    {"\U00002705", "check"},
    {"\U0000274C", "cross_mark"},
    {"\U000026A0\U0000FE0F", "warning"},
    {"\U0001F4AF", "100"},
    {"\U0001F4A1", "light_bulb"},
    {"\U0001F680", "rocket"},
    {"\U00002B50", "star"},
    {"\U0001F3AF", "direct_hit"},
    {"\U0001F3C6", "trophy"},
    {"\U000023F0", "alarm_clock"},
    {"\U0001F4CC", "push_pin"},
    {"\U0001F4DD", "memo"},
    {"\U0001F4CE", "paperclip"},
    {"\U0001F4CA", "bar_chart"},
    {"\U0001F4BB", "computer"},
    {"\U0001F4F7", "camera"},
    {"\U00002615", "coffee"},
    {"\U0001F355", "pizza"},
    {"\U0001F382", "birthday"},
    {"\U0001F37B", "beers"},
    {"\U0001F339", "rose"},
    {"\U0001F31E", "sun_face"},
    {"\U0001F308", "rainbow"},
    {"\U0001F499", "blue_heart"},
    {"\U0001F431", "kitten"},
    {"\U0001F436", "puppy"},
    {"\U0001F98A", "fox"},
    {"\U0001F43C", "panda"},
    {"\U0001F340", "lucky"},
    {"\U0001F381", "gift"},
    {"\U00002728", "sparkles"},
    {"\U0001F64C", "raised_hands"},
}};

// First code point, in lower-case hexadecimal, to the table's glyph.
const QHash<QString, QString>& byCode() {
  static const QHash<QString, QString> table = [] {
    QHash<QString, QString> map;
    for (const EmojiChoice& choice : emojiTable()) {
      // Only the first code point becomes the key, so the heart, stored as 2764 FE0F, is found
      // under "2764" and comes back with its variation selector.
      const char32_t first = QStringView(choice.glyph).toUcs4().value(0);
      map.insert(QString::number(static_cast<uint>(first), 16), choice.glyph);
    }
    return map;
  }();
  return table;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const QList<EmojiChoice>& emojiTable() {
  static const QList<EmojiChoice> table = [] {
    QList<EmojiChoice> list;
    list.reserve(kRows.size());
    for (const Row& row : kRows) list.append({QString::fromUtf8(row.glyph), QString::fromUtf8(row.name)});
    return list;
  }();
  return table;
}

// Builds each part digit by digit: "1f44d" runs through 1, 31, 500, 8004 and 128077.
std::optional<QString> unicodeEmoji(std::string_view code) {
  std::array<char32_t, 17> points{};
  size_t count = 0;
  size_t i = 0;
  while (true) {
    // Tested before each part is read, so an eighteenth part is refused instead of written past
    // the array.
    if (count == points.size()) return std::nullopt;
    char32_t value = 0;
    size_t digits = 0;
    while (i < code.size() && code[i] != '-') {
      const int v = hexValue(code[i]);
      // Six digits reach at most 0xFFFFFF, so the value cannot overflow before the range check.
      if (v < 0 || ++digits > 6) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(v);
      ++i;
    }
    // Also refuses an empty code and a leading, doubled or trailing "-", since each leaves a part
    // with no digits.
    if (digits < 2) return std::nullopt;
    if (value < 32 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    points[count++] = value;
    if (i == code.size()) break;
    ++i;  // the "-"
  }
  // Longer sequences skip the table: its keys hold first code points only, so "1f44d-1f3fd" would
  // lose its second part.
  if (count == 1) {
    const auto found = byCode().constFind(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
    if (found != byCode().constEnd()) return *found;
  }
  return QString::fromUcs4(points.data(), static_cast<qsizetype>(count));
}

std::optional<QString> unicodeEmoji(const QString& code) {
  // A named local, because the view passed on only borrows its bytes.
  const QByteArray latin = code.toLatin1();
  return unicodeEmoji(std::string_view(latin.constData(), static_cast<size_t>(latin.size())));
}

}  // namespace pellix
