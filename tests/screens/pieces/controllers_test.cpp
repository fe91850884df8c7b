// The pieces' rules without a window: faces, the formatted message's blocks,
// links and dialog, the photo's reloads, the picker, the channel pane and
// the favorites pane, over a signed-in session with hand-given answers.
// Designated initializers leave the other members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "channel_pane.h"
#include "core/avatar_book.h"
#include "core/channel_catalog.h"
#include "core/chat_book.h"
#include "core/favorites.h"
#include "core/live_chats.h"
#include "core/server_history.h"
#include "faces.h"
#include "fake_gate.h"
#include "harness/waits.h"
#include "favorites_pane.h"
#include "formatted_message.h"
#include "look.h"
#include "new_chat.h"
#include "snack_bars.h"
#include "user_photo.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrlQuery>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;
using nlohmann::json;
using pellix::lt::FakeGate;
using pellix::lt::GateRequest;

namespace {

// ---- faces ----

TEST(Faces, Initials) {
  // The rule under test: the first user-perceived character of each of the first two words, in the
  // case it was written. "  борис   ivanov  third " gives "бi", with extra blanks skipped and the
  // third word ignored. A thumb with its skin tone, or a letter with a combining accent, takes
  // several code units but must come out whole.
  const struct {
    const char* name;
    QString expected;
  } cases[] = {
      {"Анна Петрова", "АП"},
      {"  борис   ivanov  third ", "бi"},
      {"Ира", "И"},
      {"   ", ""},
      {"", ""},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD Bob", QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD") + "B"},
      {"e\xCC\x81va Smith", QString::fromUtf8("e\xCC\x81") + "S"},
      // No-break, ideographic and line-separator spaces part words too.
      {"Анна\xC2\xA0Петрова", "АП"},
      {"Анна\xE3\x80\x80Петрова", "АП"},
      {"Анна\xE2\x80\xA8Петрова\tИвановна", "АП"},
  };
  // The names go through fromUtf8 so that the escaped bytes above become the characters they
  // spell.
  for (const auto& c : cases) EXPECT_EQ(initials(QString::fromUtf8(c.name)), c.expected) << c.name;
}

// The colour index is a modulo that never goes negative: 3 and 13 both land on 3, -3 lands on 7
// and -10 on 0. The plain C++ remainder would give -3 for -3 and index outside the palette.
TEST(Faces, PhotoColoursByUserId) {
  EXPECT_EQ(photoPaletteIndex(3), photoPaletteIndex(13));
  EXPECT_EQ(photoFill(3, false), photoFill(13, false));
  EXPECT_EQ(photoPaletteIndex(-3), 7);
  EXPECT_EQ(photoPaletteIndex(-10), 0);
  // Far ends and both sides of zero, checked for the range alone; the exact values are pinned
  // above.
  for (qint64 id : {-1234567, -1, 0, 9, 99999999}) {
    EXPECT_GE(photoPaletteIndex(id), 0);
    EXPECT_LT(photoPaletteIndex(id), kAccentCount);
  }
  // Tint over the sheet: 0.17 light, 0.32 dark; initials 40 % toward black or white.
  const QColor p = accentColor(3);
  // Fill and initials are mixed from the same accent but from different sides: the fill starts at
  // the theme's sheet and moves toward the accent, the initials start at the accent and move
  // toward black on light or white on dark.
  EXPECT_EQ(photoFill(3, false), blend(Tones::of(false).sheet, p, 0.17));
  EXPECT_EQ(photoFill(3, true), blend(Tones::of(true).sheet, p, 0.32));
  EXPECT_EQ(photoInitialsColor(3, false), blend(p, Qt::black, 0.4));
  EXPECT_EQ(photoInitialsColor(3, true), blend(p, Qt::white, 0.4));
}

// Tones are picked by a small index whose last valid value is 5. An index beyond it, such as 9,
// falls back to the last tone instead of wrapping round the way the photo colours do.
TEST(Faces, AvatarTones) {
  EXPECT_EQ(avatarTone(0).foreground, QColor(0x27, 0x59, 0xDE));
  EXPECT_EQ(avatarTone(4).background, QColor(0xFF, 0xD4, 0xDF));
  EXPECT_EQ(avatarTone(5).glyph, glyphs::globe);
  EXPECT_EQ(avatarTone(1).glyph, glyphs::globe);
  EXPECT_EQ(avatarTone(2).glyph, glyphs::pen);
  EXPECT_EQ(avatarTone(3).glyph, glyphs::code);
  EXPECT_EQ(avatarTone(4).glyph, glyphs::people);
  EXPECT_EQ(avatarTone(9).foreground, avatarTone(5).foreground);  // out of range clamps
}

// ---- formatted message ----

Paragraph para(int quote, bool pre = false) {
  // One run of one letter, so that depth and the code flag are all that can differ between two
  // paragraphs in the layout test.
  Paragraph p;
  p.quote = quote;
  p.pre = pre;
  p.runs.push_back(Run{{}, QStringLiteral("x")});
  return p;
}

// The layout of a paragraph depends on itself, on the paragraph before it (null for the first) and
// on the theme. Each case below changes one of these, so a failure points at one rule.
TEST(FormattedMessageLayout, BlockRules) {
  const Paragraph plain = para(0), q1 = para(1), q2 = para(2), q6 = para(6), code = para(0, true),
                  quotedCode = para(1, true);
  // First paragraph: no margin, no decoration.
  EXPECT_EQ(blockLayout(plain, nullptr, false), BlockLayout{});
  // Plain after plain: 8 on top.
  EXPECT_EQ(blockLayout(plain, &plain, false).topMargin, 8);
  // A quote after text starts with 8; the same depth continues the block.
  const BlockLayout start = blockLayout(q1, &plain, false);
  // The gap before a new quote is a margin, which lies outside the bar, so the bar starts level
  // with the quote's first line.
  EXPECT_EQ(start.topMargin, 8);
  EXPECT_EQ(start.padLeft, 12);
  EXPECT_EQ(start.padTop, 0);
  ASSERT_TRUE(start.bar);
  EXPECT_EQ(start.bar->rgb(), QColor(0x27, 0x59, 0xDE).rgb());
  EXPECT_NEAR(start.bar->alphaF(), 0.55, 0.01);
  // Inside a running quote the same 8 pixels move from the margin to the padding. The look is the
  // same, but the bar covers the padding and so runs on without a break between the two
  // paragraphs.
  const BlockLayout cont = blockLayout(q1, &q1, false);
  EXPECT_EQ(cont.topMargin, 0);
  EXPECT_EQ(cont.padTop, 8);
  // Each level beyond the first indents by 8: depth 2 gives 8, depth 4 gives 24. Depth 6 is held
  // at the same 24, so deeply nested replies do not run out of width.
  EXPECT_EQ(blockLayout(q2, &q1, true).leftMargin, 8);
  EXPECT_EQ(blockLayout(q2, &q1, true).bar->rgb(), QColor(0x92, 0xB7, 0xFF).rgb());
  // Depth beyond 4 indents like 4.
  EXPECT_EQ(blockLayout(q6, &q6, false).leftMargin, 24);
  EXPECT_EQ(blockLayout(q6, &q6, false).padLeft, 12);
  // Code: tinted, 10 on every side, rounded only outside quotes.
  const BlockLayout c = blockLayout(code, &plain, false);
  EXPECT_EQ(c.background, QColor(0xF3, 0xF6, 0xFB));
  EXPECT_EQ(c.padLeft + c.padTop + c.padRight + c.padBottom, 40);
  EXPECT_EQ(c.radius, 8);
  EXPECT_FALSE(c.bar);
  // Code inside a quote keeps its own padding of 10 in place of the quote's 12, still carries the
  // bar, and has square corners so that the tint meets the bar and its neighbours flush.
  const BlockLayout qc = blockLayout(quotedCode, &q1, true);
  EXPECT_EQ(qc.background, QColor(0x21, 0x31, 0x4B));
  EXPECT_EQ(qc.radius, 0);
  EXPECT_TRUE(qc.bar);
  EXPECT_EQ(qc.padLeft, 10);
}

TEST(FormattedMessageLinks, OnlyWebAddressesWithHostAndNoUserBecomeLinks) {
  const QUrl base(QStringLiteral("https://chat.pellix.test"));
  const struct {
    const char* href;
    const char* expected;  // nullptr: plain text
  } cases[] = {
      {"https://example.org/a?b=1", "https://example.org/a?b=1"},
      {"http://example.org", "http://example.org"},
      {"/#narrow/channel/1", "https://chat.pellix.test/#narrow/channel/1"},
      {"user_uploads/2/a.png", "https://chat.pellix.test/user_uploads/2/a.png"},
      {"mailto:ana@pellix.test", nullptr},
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"https://user:pw@example.org/", nullptr},
      {"https://user@example.org/", nullptr},
      {"https:///nohost", nullptr},
      {"ftp://example.org/", nullptr},
  };
  for (const auto& c : cases) {
    RunStyle s;
    s.href = QString::fromUtf8(c.href);
    const std::optional<QUrl> link = linkTarget(s, base);
    if (c.expected) {
      ASSERT_TRUE(link) << c.href;
      EXPECT_EQ(link->toString(), c.expected);
    } else {
      // The streamed part is evaluated when the check fails, and then the link holds a value, so
      // reading through it here is fine.
      EXPECT_FALSE(link) << c.href << " → " << link->toString().toStdString();
    }
  }
  // A run without an address must not resolve to the base itself, or ordinary text would turn into
  // links to the server.
  EXPECT_FALSE(linkTarget(RunStyle{}, base));
}

// Checks the character format made for each kind of run, without building a document. The second
// argument of span tells whether the run stands inside a code block.
TEST(FormattedMessageLinks, SpanStyles) {
  FormattedMessage m;
  m.setBase(QUrl(QStringLiteral("https://chat.pellix.test")));
  m.setFontSize(17);
  const Tones tones = Tones::of(false);
  // The qualified name is needed inside a test body: the body is a member of a class derived from
  // testing::Test, which has a member function called Run that would be found first.
  pellix::Run mention{{.mention = true}, QStringLiteral("@Ира")};
  QTextCharFormat f = m.span(mention, false);
  EXPECT_EQ(f.fontWeight(), QFont::Bold);
  EXPECT_EQ(f.background().color().rgb(), tones.accent.rgb());
  EXPECT_NEAR(f.background().color().alphaF(), 0.17, 0.01);
  EXPECT_FALSE(f.isAnchor());

  pellix::Run code{{.code = true}, QStringLiteral("x++")};
  f = m.span(code, false);
  EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"monospace"});
  // Inline code is set slightly smaller than the text around it: a message size of 17 gives 16.
  EXPECT_EQ(f.property(QTextFormat::FontPixelSize).toInt(), 16);
  EXPECT_EQ(f.background().color(), tones.field);
  // A code block already has its tint behind the whole paragraph, so its runs must not paint a
  // second one over it.
  EXPECT_EQ(m.span(code, true).background().style(), Qt::NoBrush);  // inside a code block

  pellix::Run link{{.href = QStringLiteral("https://example.org")}, QStringLiteral("сайт")};
  f = m.span(link, false);
  EXPECT_TRUE(f.isAnchor());
  EXPECT_EQ(f.anchorHref(), "https://example.org");
  EXPECT_TRUE(f.fontUnderline());
  EXPECT_EQ(f.foreground().color(), tones.accent);
  // A struck link keeps its strike and gives up the underline, so two lines are not drawn through
  // and under the same word.
  pellix::Run struck{{.strike = true, .href = QStringLiteral("https://example.org")}, QStringLiteral("old")};
  f = m.span(struck, false);
  EXPECT_TRUE(f.fontStrikeOut());
  EXPECT_FALSE(f.fontUnderline());
  pellix::Run mail{{.href = QStringLiteral("mailto:a@b.c")}, QStringLiteral("почта")};
  EXPECT_FALSE(m.span(mail, false).isAnchor());
  // One entry per distinct link, however many runs and builds use it.
  EXPECT_EQ(m.links().size(), 1);
  // The plain and the struck run share one target, so it was made once. links holds what is known
  // now, while linksMade counts creations, which is what reveals needless rebuilding.
  EXPECT_EQ(m.linksMade(), 1);
}

// A sample that touches each rule the view tests need: a quote of two paragraphs, a mention, two
// links to one target, a mail address that must stay text, inline code and a code block with
// several lines.
const char* kMessage =
    "<blockquote><p>Первая строка цитаты</p><p>вторая</p></blockquote>"
    "<p>Смотрите <strong>важное</strong>, <span class=\"user-mention\" data-user-id=\"3\">@Ира Смирнова</span>, "
    "<a href=\"https://example.org/docs\">документация</a> и снова <a href=\"https://example.org/docs\">она</a>, "
    "<a href=\"mailto:ana@pellix.test\">почта</a>, <code>make</code>.</p>"
    "<div class=\"codehilite\"><pre><span></span><code>int main() {\n  return 0;\n}\n</code></pre></div>";

// Follows a message from HTML to paragraphs to one text document, then checks what is drawn behind
// the text and that a second build reuses the links of the first.
TEST(FormattedMessageView, BuildsOneSelectableDocumentWithQuotesAndCode) {
  FormattedMessage m;
  m.setBase(QUrl(QStringLiteral("https://chat.pellix.test")));
  const MessageContent content = MessageContent::html(QString::fromUtf8(kMessage), QUrl("https://chat.pellix.test"));
  m.setContent(content);
  QTextDocument doc;
  m.build(doc);
  const QString plain = doc.toPlainText();
  EXPECT_TRUE(plain.contains("Первая строка цитаты")) << plain.toStdString();
  EXPECT_TRUE(plain.contains("return 0;"));
  EXPECT_TRUE(plain.contains("@Ира Смирнова"));
  // One block per paragraph (selection runs across them); bars and tints
  // behind the quoted and code paragraphs.
  EXPECT_EQ(doc.blockCount(), content.paragraphs().size());
  int barred = 0, tinted = 0;
  for (const QVariant& v : m.decorations()) {
    const QVariantMap d = v.toMap();
    // Each comparison adds 0 or 1. A default-made QColor reports an alpha of 255, so a decoration
    // without a bar or tint has to carry a transparent colour; leaving the key out would count it
    // here.
    barred += d.value("bar").value<QColor>().alpha() > 0;
    tinted += d.value("background").value<QColor>().alpha() > 0;
    // Decorations cover a range of the document, and an empty range would draw nothing.
    EXPECT_LT(d.value("start").toInt(), d.value("end").toInt());
  }
  // The quote's two paragraphs share one continuous bar.
  EXPECT_EQ(m.decorations().size(), 2);
  EXPECT_EQ(barred, 1);
  EXPECT_EQ(tinted, 1);
  // The quote's text sits right of its bar and padding.
  EXPECT_EQ(doc.begin().blockFormat().leftMargin(), 3 + 12);
  // The two runs with one target share one link; the mail address is text.
  EXPECT_EQ(m.links().keys(), QStringList{"https://example.org/docs"});
  // Rebuilding for another size or theme reuses the links; new content forgets them.
  m.setFontSize(19);
  // Size and theme change the formats but not the targets, so the document is built again while
  // the count of links made stays at one.
  m.setDark(true);
  m.build(doc);
  EXPECT_EQ(m.linksMade(), 1);
  // Setting new content empties the links at once, before any build, so an address from the former
  // message can no longer open the dialog.
  m.setContent(MessageContent::html(QStringLiteral("<p>пусто</p>"), std::nullopt));
  EXPECT_TRUE(m.links().isEmpty());
}

// Records every attempt to open an address.
class Opener : public QObject {
  Q_OBJECT
 public:
  // Addresses in the order they were handed over. The link test wants this list to stay empty.
  QList<QUrl> opened;
 public Q_SLOTS:
  // The handler is registered by its method name, so this has to be a slot known to the
  // meta-object system; that is also why the file includes its own moc output at the end.
  void open(const QUrl& url) { opened.push_back(url); }
};

TEST(FormattedMessageView, LinkDialogCopiesAndNeverOpens) {
  Opener opener;
  // Url handlers belong to the whole process. While these are set, an attempt to open a web or
  // mail address lands in opener instead of starting a browser, and the last loop takes them out
  // again before other tests run.
  for (const char* scheme : {"https", "http", "mailto"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opener, "open");
  FormattedMessage m;
  m.setBase(QUrl(QStringLiteral("https://chat.pellix.test")));
  m.setContent(MessageContent::html(QString::fromUtf8(kMessage), QUrl("https://chat.pellix.test")));
  QTextDocument doc;
  m.build(doc);
  QStringList copied;
  // Stands in for the clipboard. It reports success, and copyLink passes that on and closes the
  // dialog.
  m.setCopier([&](const QString& t) {
    copied.push_back(t);
    return true;
  });
  // Only links this message made open the dialog.
  m.inspect(QStringLiteral("https://elsewhere.example/"));
  // The mail address does occur in the message, but it was never made into a link, so asking for
  // it is ignored just like a foreign address.
  m.inspect(QStringLiteral("mailto:ana@pellix.test"));
  EXPECT_FALSE(m.dialogOpen());
  m.inspect(QStringLiteral("https://example.org/docs"));
  ASSERT_TRUE(m.dialogOpen());
  EXPECT_EQ(m.dialogLink(), "https://example.org/docs");
  // Closing is not copying: the list of copies is still empty after this.
  m.closeLink();
  EXPECT_FALSE(m.dialogOpen());
  EXPECT_TRUE(copied.isEmpty());
  m.inspect(QStringLiteral("https://example.org/docs"));
  EXPECT_TRUE(m.copyLink());
  EXPECT_EQ(copied, QStringList{"https://example.org/docs"});
  EXPECT_FALSE(m.dialogOpen());
  // An address opened through a queued call would arrive a little later, so the event loop runs
  // for a moment before the list is checked.
  spinFor(30);
  EXPECT_TRUE(opener.opened.isEmpty());
  for (const char* scheme : {"https", "http", "mailto"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// The dialog shows what the address really is: an ASCII host and every
// space, control and direction mark percent-encoded, so a look-alike or a
// reversed name cannot pass for another. The tap hands over the link as the
// document carries it.
TEST(FormattedMessageView, LinkDialogShowsTheFullyEncodedForm) {
  // Each row pairs the written address with the text the dialog must show. The Cyrillic host turns
  // into its xn-- form and the path into percent codes. U+202E, which reverses the text after it,
  // shows as its UTF-8 bytes %E2%80%AE. What is already encoded, like %20 or %07, stays as it is
  // and is not encoded twice.
  const struct {
    const char* href;
    const char* shown;
  } cases[] = {
      {"https://пример.рф/путь", "https://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"},
      {"https://example.org/a%20b?q=%D0%B4", "https://example.org/a%20b?q=%D0%B4"},
      {"https://example.org/\u202Efdp.exe", "https://example.org/%E2%80%AEfdp.exe"},
      {"https://example.org/x\u200Ey?q=%07", "https://example.org/x%E2%80%8Ey?q=%07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    const QString href = QString::fromUtf8(c.href);
    FormattedMessage m;
    const QUrl base(QStringLiteral("https://chat.pellix.test"));
    m.setBase(base);
    m.setContent(MessageContent::html(u"<p><a href=\""_qs + href.toHtmlEscaped() + u"\">ссылка</a></p>"_qs, base));
    QTextDocument doc;
    m.build(doc);
    QString tapped;
    // Walks the blocks and their fragments to find the anchor as the document stores it. The
    // sample has one link, so it does not matter that a later one would replace an earlier.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isAnchor()) tapped = it.fragment().charFormat().anchorHref();
    ASSERT_FALSE(tapped.isEmpty());
    // The address goes in exactly as the anchor carries it, because inspect compares it with the
    // links made during the build. The encoded form shown in the dialog is derived afterwards.
    m.inspect(tapped);
    ASSERT_TRUE(m.dialogOpen());
    EXPECT_EQ(m.dialogLink().toStdString(), c.shown);
  }
}

// ---- live data fixtures ----

class Live : public ::testing::Test {
 protected:
  // Requests are routed to the virtual respond, so a derived fixture states its server by
  // overriding that one method. Nothing from it is consulted before this point, as the responder
  // is set here and not in a constructor. User 7 is the signed-in one, which the people list below
  // relies on.
  void SetUp() override {
    server.setResponder([this](const GateRequest& r) { return respond(r.path, r.address); });
    pellix::lt::signInOverGate(session);
    ASSERT_EQ(session.userId(), 7);
    live = std::make_unique<LiveChats>(session, nullptr);
  }
  void TearDown() override {
    // The gate is closed first and the event loop then runs briefly, so that calls still waiting
    // can finish while the session and the hub exist.
    server.close();
    spinFor(30);
  }
  // No value means the request gets no automatic answer. It stays open, and a test can find it
  // with openFor and answer or fail it by hand.
  virtual std::optional<json> respond(const QString&, const QUrl&) { return std::nullopt; }

  FakeGate server;
  // Built from the gate's interface in its initializer, so the gate has to be declared above it;
  // members are made in order of declaration and destroyed in reverse.
  ZulipSession session{server.gate()};
  std::unique_ptr<LiveChats> live;
};

// ---- user photo ----

class PhotoTest : public Live {
 protected:
  // Serves a real PNG, twice as wide as high, and a file whose bytes are no image at all. Both
  // travel as base64 inside JSON. Any other path is left without an answer.
  std::optional<json> respond(const QString& path, const QUrl&) override {
    if (path == "/user_avatars/2/good.png") {
      QImage image(200, 100, QImage::Format_RGB32);
      image.fill(Qt::red);
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      return json{{"image", png.toBase64().toStdString()}};
    }
    if (path == "/user_avatars/2/broken.png")
      return json{{"image", QByteArray("not an image").toBase64().toStdString()}};
    return std::nullopt;
  }
};

// Three photos side by side: one that decodes, one that downloads but does not decode, and one
// whose user has no address in the book. The last two must end up without an image, which leaves
// the initials on show.
TEST_F(PhotoTest, ShowsTheDecodedImageOrKeepsTheInitials) {
  AvatarBook& book = live->avatars();
  book.registerAvatar(3, QStringLiteral("/user_avatars/2/good.png"));
  book.registerAvatar(4, QStringLiteral("/user_avatars/2/broken.png"));
  UserPhoto good, broken, nobody;
  good.setUserId(3);
  good.setBook(&book);
  broken.setUserId(4);
  broken.setBook(&book);
  nobody.setUserId(5);
  nobody.setBook(&book);
  ASSERT_TRUE(spinUntil([&] { return good.hasImage(); }));
  // The picture is scaled to the decode width with its proportions kept: 200 by 100 becomes 112 by
  // 56.
  EXPECT_EQ(good.image().width(), UserPhoto::kDecodeWidth);
  EXPECT_EQ(good.image().height(), 56);
  // There is no event to wait for when something must not happen, so the broken download is given
  // time to arrive before the check.
  spinFor(100);
  EXPECT_FALSE(broken.hasImage());
  EXPECT_FALSE(nobody.hasImage());
}

// A photo is fetched again when the book's generation, the address or the user changes, and not on
// a mere refresh. The test counts fetches relative to the first reading and changes one of the
// three at a time.
TEST_F(PhotoTest, FailedPhotoKeepsInitialsUntilGenerationOrAddressChanges) {
  AvatarBook& book = live->avatars();
  book.registerAvatar(3, QStringLiteral("/user_avatars/2/3.png"));
  UserPhoto photo;
  photo.setName(QStringLiteral("Ира Смирнова"));
  photo.setUserId(3);
  photo.setBook(&book);
  EXPECT_EQ(photo.initials(), "ИС");
  EXPECT_EQ(photo.imageKey(), "photo-3");
  // Taken as a starting point and not as a fixed number, because each setter above may already
  // have started a fetch.
  const int first = photo.fetches();
  EXPECT_GE(first, 1);
  spinFor(100);  // the download has no file route here: it fails
  EXPECT_FALSE(photo.hasImage());
  photo.refresh();  // same generation, same address
  EXPECT_EQ(photo.fetches(), first);
  book.retryMissing();  // the book's generation moves
  // No refresh is called here: the photo follows the book's generation by itself. A newly
  // registered address, in the next step, is picked up through refresh.
  EXPECT_EQ(photo.fetches(), first + 1);
  book.registerAvatar(3, QStringLiteral("/user_avatars/2/3-new.png"));
  photo.refresh();
  EXPECT_EQ(photo.fetches(), first + 2);
  photo.setUserId(13);
  // The new user has no address in the book, and the change still counts as a fetch.
  EXPECT_EQ(photo.fetches(), first + 3);
  EXPECT_EQ(photo.fill(), photoFill(3, false));  // 3 and 13 share a colour
}

// ---- destination picker ----

class PickerTest : public Live {
 protected:
  // Six people, of whom three must be listed: user 7 is oneself, 5 is a bot and 6 is deactivated.
  // Two of the remaining three have no is_bot field, so its absence has to mean a person. With
  // holdPeople set, the request stays open for the test to fail.
  std::optional<json> respond(const QString& path, const QUrl&) override {
    if (path == "users" && !holdPeople)
      return FakeGate::success(
          {{"members",
            {{{"user_id", 7}, {"full_name", "Анна Петрова"}, {"is_active", true}, {"avatar_url", nullptr}},
             {{"user_id", 3},
              {"full_name", "Ира Смирнова"},
              {"is_active", true},
              {"avatar_url", "/user_avatars/2/3.png"}},
             {{"user_id", 4}, {"full_name", "Борис"}, {"is_active", true}, {"is_bot", false}},
             {{"user_id", 5}, {"full_name", "Бот уведомлений"}, {"is_active", true}, {"is_bot", true}},
             {{"user_id", 6}, {"full_name", "Бывший сотрудник"}, {"is_active", false}},
             {{"user_id", 8}, {"full_name", "Zed"}, {"is_active", true}}}}});
    if (path == "users/me/subscriptions")
      return FakeGate::success(
          {{"subscriptions", {{{"stream_id", 2}, {"name", "релизы"}}, {{"stream_id", 1}, {"name", "Общий"}}}}});
    return std::nullopt;
  }
  // Reads the names out of the rows handed to the view, so filter and order are checked as a user
  // would see them.
  static QStringList names(const NewChat& p) {
    QStringList out;
    for (const QVariant& row : p.rows()) out.push_back(row.toMap().value("name").toString());
    return out;
  }
  // Read at the moment a request arrives, so a test can hold the first load and let the next one
  // through.
  bool holdPeople = false;
};

TEST_F(PickerTest, StartsOnTheRightListWithTheRightTexts) {
  // The two flags choose the purpose: the first makes a move, which works on channels alone, the
  // second a forward. With both off it is a new chat.
  NewChat fresh(*live, false, false), forward(*live, false, true), move(*live, true, false);
  EXPECT_EQ(fresh.title(), "Новый чат");
  EXPECT_EQ(forward.title(), "Кому переслать");
  EXPECT_EQ(move.title(), "Куда переместить");
  EXPECT_FALSE(fresh.channels());
  EXPECT_FALSE(forward.channels());
  EXPECT_TRUE(move.channels());
  EXPECT_FALSE(move.segmentsVisible());
  EXPECT_TRUE(fresh.segmentsVisible());
  EXPECT_EQ(fresh.filterHint(), "Найти человека");
  EXPECT_EQ(move.filterHint(), "Найти канал");
  EXPECT_EQ(fresh.createText(), "Перейти к сообщению");
  EXPECT_EQ(forward.createText(), "Выбрать");
  EXPECT_EQ(move.createText(), "Выбрать");
  move.setChannels(false);  // a move stays on channels
  EXPECT_TRUE(move.channels());
}

TEST_F(PickerTest, PeopleAreFilteredSortedAndSearchable) {
  NewChat picker(*live, false, false);
  ASSERT_TRUE(spinUntil([&] { return picker.state() == NewChat::State::List; }));
  // Not the own user, no bots, no deactivated users; code-unit order.
  EXPECT_EQ(names(picker), (QStringList{"Zed", "Борис", "Ира Смирнова"}));
  EXPECT_TRUE(live->avatars().url(3).has_value());  // listed people register their avatars
  // The filter is trimmed, ignores case and matches inside the name, so "  смир " finds the
  // surname.
  picker.setFilter(QStringLiteral("  смир "));
  EXPECT_EQ(names(picker), QStringList{"Ира Смирнова"});
  picker.setFilter(QStringLiteral("нет такого"));
  EXPECT_EQ(picker.state(), NewChat::State::Empty);
  picker.setFilter(QString());
  EXPECT_EQ(names(picker).size(), 3);
  // Switching lists clears the filter and loads the channels.
  picker.setFilter(QStringLiteral("Бор"));
  // The filter belongs to the list it was typed for. If "Бор" were kept, neither channel would
  // match and the new list would look empty.
  picker.setChannels(true);
  EXPECT_EQ(picker.filter(), "");
  ASSERT_TRUE(spinUntil([&] { return picker.state() == NewChat::State::List; }));
  EXPECT_EQ(names(picker), (QStringList{"Общий", "релизы"}));
}

TEST_F(PickerTest, FailedLoadOffersOnlyARetry) {
  // Set before the picker is made, because its constructor already starts loading the people.
  holdPeople = true;
  NewChat picker(*live, false, false);
  EXPECT_EQ(picker.state(), NewChat::State::Loading);
  ASSERT_TRUE(spinUntil([&] { return server.openFor("GET", "users") != nullptr; }));
  FakeGate::fail(server.openFor("GET", "users"), Fault::unavailable);
  ASSERT_TRUE(spinUntil([&] { return picker.state() == NewChat::State::Failed; }));
  EXPECT_TRUE(picker.rows().isEmpty());
  // A failed load leaves neither rows nor an answer, so the screen has nothing to choose and stays
  // open on its retry.
  EXPECT_FALSE(picker.answer());
  // Cleared before the reload, so the second request is answered at once. The count of two below
  // is the constructor's load and this one.
  holdPeople = false;
  picker.load();
  ASSERT_TRUE(spinUntil([&] { return picker.state() == NewChat::State::List; }));
  EXPECT_EQ(picker.loads(), 2);
}

TEST_F(PickerTest, PersonAnswersTheDirectConversation) {
  NewChat picker(*live, false, false);
  ASSERT_TRUE(spinUntil([&] { return picker.state() == NewChat::State::List; }));
  // Rows are chosen by their place in the filtered list, so the filter narrows it to one person
  // before row 0 is taken.
  picker.setFilter(QStringLiteral("ира"));
  picker.choose(0);
  ASSERT_TRUE(picker.answer());
  const ConversationPtr chat = *picker.answer();
  ASSERT_TRUE(chat->destination);
  // A direct conversation is identified by the other person's id alone; the signed-in user is not
  // part of it.
  EXPECT_EQ(chat->destination->key(), Destination::direct({3}).key());
  EXPECT_EQ(chat->title, "Ира Смирнова");
  EXPECT_FALSE(chat->channel);
}

// Picking a channel does not answer yet: it leads to a second step for the topic. The test goes
// into that step, back out and in again, then finishes on a topic that already exists.
TEST_F(PickerTest, ChannelTopicStep) {
  NewChat picker(*live, true, false);
  ASSERT_TRUE(spinUntil([&] { return picker.state() == NewChat::State::List; }));
  picker.setFilter(QStringLiteral("рел"));
  picker.choose(0);
  EXPECT_TRUE(picker.choosingTopic());
  EXPECT_EQ(picker.title(), "Выберите тему");
  EXPECT_EQ(picker.channelLine(), "# релизы");
  // Blanks keep the button disabled and submitting does nothing.
  picker.setTopic(QStringLiteral("   "));
  EXPECT_FALSE(picker.canCreate());
  // create checks for itself and does not rely on the disabled button, since it can also be
  // reached by the Enter key or a direct call.
  picker.create();
  EXPECT_FALSE(picker.answer());
  // At most 60 user-perceived characters.
  picker.setTopic(QString(70, u'я'));
  // Seventy letters are cut to 60. The letter used takes one code unit, so size gives the number
  // of characters here; for emoji the two would differ.
  EXPECT_EQ(picker.topic().size(), 60);
  // Back keeps the filter and the list.
  picker.back();
  EXPECT_FALSE(picker.choosingTopic());
  EXPECT_EQ(picker.filter(), "рел");
  // Still the single load from the constructor: going back shows the list that is already there
  // and asks the server for nothing.
  EXPECT_EQ(picker.loads(), 1);
  EXPECT_EQ(picker.state(), NewChat::State::List);
  // A topic differing only in case finds the existing conversation.
  const ConversationPtr existing = live->history().chat(Destination(QStringLiteral("Выпуск 2.0"), 2),
                                                        QStringLiteral("Выпуск 2.0"), QStringLiteral("релизы"));
  picker.choose(0);
  // The blanks are trimmed and the case is ignored when the topic is looked up, so this finds
  // "Выпуск 2.0" from above.
  picker.setTopic(QStringLiteral("  выпуск 2.0 "));
  ASSERT_TRUE(picker.canCreate());
  picker.create();
  ASSERT_TRUE(picker.answer());
  // Compares the objects themselves and not their contents: a second conversation with equal
  // fields would split the history in two. The title does take over the spelling that was typed.
  EXPECT_EQ(picker.answer()->get(), existing.get());
  EXPECT_EQ(existing->title, "выпуск 2.0");
  EXPECT_EQ(existing->channel, "релизы");
}

// ---- channel pane ----

class ChannelPaneTest : public Live {
 protected:
  // Channels 1 and 3 are subscribed, 5 appears in the full list alone and so falls under the other
  // available ones. Channel 1 is pinned and 3 is private, which the icon checks use. The two flags
  // leave the matching request open, so a test can fail it or answer it later.
  std::optional<json> respond(const QString& path, const QUrl&) override {
    if (path == "users/me/subscriptions")
      return FakeGate::success({{"subscriptions",
                                 {{{"stream_id", 1}, {"name", "Общий"}, {"pin_to_top", true}},
                                  {{"stream_id", 3}, {"name", "Ядро"}, {"invite_only", true}}}}});
    if (path == "streams" && !failAll)
      return FakeGate::success(
          {{"streams", {{{"stream_id", 1}, {"name", "Общий"}}, {{"stream_id", 5}, {"name", "Дизайн"}}}}});
    if (path == "streams") return std::nullopt;
    if (path == "users/me/1/topics" && !holdTopics)
      return FakeGate::success({{"topics",
                                 {{{"name", "Релиз"}, {"max_id", 30}},
                                  {{"name", ""}, {"max_id", 20}},
                                  {{"name", "Отпуск"}, {"max_id", 10}}}}});
    return std::nullopt;
  }
  // Brings the catalog to rest, either loaded or partly failed. With failAll the full list gets no
  // answer from respond, so it is failed by hand here while the subscriptions still arrive.
  void loadDirectory() {
    live->catalog().load(true);
    if (failAll) {
      ASSERT_TRUE(spinUntil([&] { return server.openFor("GET", "streams") != nullptr; }));
      FakeGate::fail(server.openFor("GET", "streams"), Fault::rejected);
    }
    ASSERT_TRUE(spinUntil([&] { return !live->catalog().loading(); }));
  }
  // The base goes first, because the pane keeps hold of a catalog that belongs to the hub made
  // there. TearDown runs the other way round for the same reason.
  void SetUp() override {
    Live::SetUp();
    owned = std::make_unique<ChannelPane>(live->catalog(),
                                          [this](const Channel& c, const QString& t) { opened.emplace_back(c.id, t); });
  }
  void TearDown() override {
    owned.reset();
    Live::TearDown();
  }
  std::unique_ptr<ChannelPane> owned;
  ChannelCatalog& catalogRef() { return live->catalog(); }
  bool failAll = false;
  bool holdTopics = false;
  // The channel id and topic of each opened conversation, in the order of the taps.
  std::vector<std::pair<qint64, QString>> opened;
};
// Shorthands for the tests below, defined after the class so that its own members are not
// rewritten. They must be undefined before the favorites fixture, which has a real member called
// pane.
#define catalog catalogRef()
#define pane (*owned)

TEST_F(ChannelPaneTest, DirectoryWithSectionsIconsAndSearch) {
  loadDirectory();
  EXPECT_EQ(pane.hint(), "Поиск каналов");
  EXPECT_EQ(pane.retryText(), "");
  const QVariantList rows = pane.rows();
  QStringList shape;
  for (const QVariant& v : rows)
    shape.push_back(v.toMap().value("kind").toString() + ":" + v.toMap().value("label").toString());
  // Headings are rows too and count in the index: the first channel is row 1 and the unsubscribed
  // one is row 4.
  EXPECT_EQ(shape, (QStringList{"heading:Мои каналы", "channel:Общий", "channel:Ядро", "heading:Другие доступные",
                                "channel:Дизайн"}));
  EXPECT_EQ(rows[1].toMap().value("key"), "stream-1");
  EXPECT_EQ(rows[1].toMap().value("trailing").toInt(), glyphs::pin);
  EXPECT_EQ(rows[2].toMap().value("glyph").toInt(), glyphs::lock);
  EXPECT_EQ(rows[4].toMap().value("trailing").toInt(), glyphs::chevron);
  pane.setSearch(QStringLiteral("  ЯД "));
  EXPECT_EQ(pane.visibleChannels(), QList<qint64>{3});
  // The key holds the open channel, null in the directory, and the search as it is used, trimmed
  // and in lower case. A change of either gives the list a new identity.
  EXPECT_EQ(pane.listKey(), "list-null-яд");
  pane.setSearch(QStringLiteral("zzz"));
  EXPECT_EQ(pane.emptyText(), "Ничего не найдено");
}

// The directory and the inside of a channel each have their own search. Opening a channel starts
// with a blank one, and going back brings the former text and its filtered list back.
TEST_F(ChannelPaneTest, DirectorySearchSurvivesOpeningAChannel) {
  loadDirectory();
  pane.setSearch(QStringLiteral("общ"));
  // Holds the topics request open, so the loading state can be looked at before the answer is
  // given by hand.
  holdTopics = true;
  pane.openChannel(1);
  EXPECT_TRUE(pane.inChannel());
  EXPECT_EQ(pane.search(), "");
  EXPECT_EQ(pane.title(), "# Общий");
  EXPECT_EQ(pane.hint(), "Поиск тем");
  EXPECT_TRUE(pane.loading());
  EXPECT_EQ(pane.topicCount(), "");  // no count while the topics load
  EXPECT_EQ(pane.emptyText(), "");
  ASSERT_TRUE(spinUntil([&] { return server.openFor("GET", "users/me/1/topics") != nullptr; }));
  FakeGate::answer(
      server.openFor("GET", "users/me/1/topics"),
      FakeGate::success({{"topics", {{{"name", "Релиз"}, {"max_id", 30}}, {{"name", ""}, {"max_id", 20}}}}}));
  ASSERT_TRUE(spinUntil([&] { return !pane.loading(); }));
  EXPECT_EQ(pane.topicCount(), "2");
  pane.back();
  EXPECT_FALSE(pane.inChannel());
  EXPECT_EQ(pane.search(), "общ");
  EXPECT_EQ(pane.visibleChannels(), QList<qint64>{1});
}

TEST_F(ChannelPaneTest, TopicsFilterIncludingTheUntitledTopic) {
  loadDirectory();
  pane.openChannel(1);
  ASSERT_TRUE(spinUntil([&] { return !pane.loading(); }));
  EXPECT_EQ(pane.visibleTopics(), (QStringList{"Релиз", "", "Отпуск"}));
  EXPECT_EQ(pane.topicCount(), "3");
  // The untitled topic gets a label for display, set in italics, while its key is still built from
  // the name the server knows.
  const QVariantMap untitled = pane.rows()[1].toMap();
  EXPECT_EQ(untitled.value("label"), "Без темы");
  EXPECT_TRUE(untitled.value("italic").toBool());
  EXPECT_EQ(untitled.value("glyph").toInt(), glyphs::bubble);
  EXPECT_EQ(untitled.value("key"), Destination(QString(), 1).key());
  // The untitled topic is found like every other title, whatever the case.
  for (const char* search : {"без", "Без темы", "ТЕМЫ", " тем "}) {
    // The search runs against the shown label and not the stored name, after trimming and without
    // regard to case. None of the other topics contains any of these words.
    pane.setSearch(QString::fromUtf8(search));
    EXPECT_EQ(pane.visibleTopics(), QStringList{""}) << search;
  }
  pane.setSearch(QStringLiteral("ОТП"));
  EXPECT_EQ(pane.visibleTopics(), QStringList{"Отпуск"});
  pane.setSearch(QStringLiteral("нет"));
  EXPECT_EQ(pane.emptyText(), "Ничего не найдено");
  // The selected conversation is highlighted; a tap opens the server's name.
  pane.setSearch(QString());
  // The selection is compared by key, so "релиз" in lower case marks the row of "Релиз".
  pane.setSelected(Destination(QStringLiteral("релиз"), 1));
  EXPECT_TRUE(pane.rows()[0].toMap().value("selected").toBool());
  EXPECT_FALSE(pane.rows()[2].toMap().value("selected").toBool());
  pane.openTopic(1);
  ASSERT_EQ(opened.size(), 1u);
  // Taps pass on the server's own topic name. Passing the label would open a different topic that
  // happens to be called "Без темы".
  EXPECT_EQ(opened[0], (std::pair<qint64, QString>{1, QString()}));
  EXPECT_EQ(pane.retryText(), "");
}

// The subscriptions arrive and the full list fails, so the pane shows what it has, without the
// second heading, and offers to load again. Inside a channel the offer is hidden, as it concerns
// the directory.
TEST_F(ChannelPaneTest, PartialDirectoryOffersAFullReload) {
  failAll = true;
  loadDirectory();
  ASSERT_TRUE(catalog.partial());
  EXPECT_EQ(pane.retryText(), "Видны только подписки · Повторить");
  QStringList headings;
  for (const QVariant& v : pane.rows())
    if (v.toMap().value("kind") == "heading") headings.push_back(v.toMap().value("label").toString());
  EXPECT_EQ(headings, QStringList{"Мои каналы"});
  pane.openChannel(1);
  EXPECT_EQ(pane.retryText(), "");  // not inside a channel
  pane.back();
  failAll = false;
  // Counted before the retry so the check holds whatever was sent earlier: one retry must send one
  // more request for the full list.
  const int before = server.count("GET", "streams");
  pane.retry();
  ASSERT_TRUE(spinUntil([&] { return !catalog.loading(); }));
  EXPECT_EQ(server.count("GET", "streams"), before + 1);
  EXPECT_EQ(pane.retryText(), "");
}

// Takes one channel through an empty answer and then a failed one. The two must read differently:
// a channel without topics says so, while a failure offers a retry and shows neither the empty
// text nor a count.
TEST_F(ChannelPaneTest, EmptyAndFailedStates) {
  holdTopics = true;
  loadDirectory();
  pane.openChannel(5);  // no answer for this channel's topics: it stays open
  ASSERT_TRUE(spinUntil([&] { return server.openFor("GET", "users/me/5/topics") != nullptr; }));
  FakeGate::answer(server.openFor("GET", "users/me/5/topics"), FakeGate::success({{"topics", json::array()}}));
  ASSERT_TRUE(spinUntil([&] { return !pane.loading(); }));
  EXPECT_EQ(pane.emptyText(), "В канале пока нет тем");
  // Inside a channel a retry asks for that channel's topics again and not for the directory.
  pane.retry();
  ASSERT_TRUE(spinUntil([&] { return server.openFor("GET", "users/me/5/topics") != nullptr; }));
  FakeGate::fail(server.openFor("GET", "users/me/5/topics"), Fault::unavailable);
  ASSERT_TRUE(spinUntil([&] { return !pane.loading(); }));
  EXPECT_EQ(pane.retryText(), "Ошибка загрузки · Повторить");
  EXPECT_EQ(pane.emptyText(), "");
  EXPECT_EQ(pane.topicCount(), "");
}

#undef catalog
#undef pane

// ---- favorites pane ----

json starredMessage(qint64 id, const char* content = "<p>текст</p>") {
  // A starred message in the form the server sends, with author and topic fixed, so the tests vary
  // just the id and the content.
  return {{"id", id},
          {"type", "stream"},
          {"sender_id", 9},
          {"sender_full_name", "Борис"},
          {"stream_id", 1},
          {"display_recipient", "общий"},
          {"subject", "План"},
          {"content", content},
          {"content_type", "text/html"},
          {"timestamp", 1766300000},
          {"flags", {"read", "starred"}},
          {"reactions", json::array()}};
}

// A pane over live favorites, without a demo book. Opening and unstarring are callbacks into the
// fixture, which records the calls and decides when and how an unstar ends.
class FavoritesPaneTest : public Live {
 protected:
  void SetUp() override {
    Live::SetUp();
    favorites = std::make_unique<Favorites>(*live);
    // The pane keeps plain pointers to the favorites, the hub and the snack bars. All of them must
    // outlive it, so TearDown drops the pane first.
    pane = std::make_unique<FavoritesPane>(
        nullptr, favorites.get(), live.get(), [this](const FavoritesPane::Item& i) { openedIds.push_back(i.entry.id); },
        [this](FavoritesPane::Item i) { return unstar(i); }, &snacks);
  }
  void TearDown() override {
    pane.reset();
    favorites.reset();
    Live::TearDown();
  }
  // Stands in for the server call. It stays suspended until the test calls pendingUnstar, then
  // ends well or throws, depending on failUnstar.
  QCoro::Task<> unstar(FavoritesPane::Item item) {
    ++unstarCalls;
    bool done = false;
    // The captured flag lives in this coroutine's frame, so the function may be called while the
    // coroutine is waiting and not after it has ended.
    pendingUnstar = [&done] { done = true; };
    co_await spinAsync(&done);
    if (failUnstar) throw Fault::rejected;
    (void)item;
  }
  static QCoro::Task<> spinAsync(bool* done) {
    while (!*done) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  }
  FakeGate::HeldPtr waitMessages() {
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void. On a
    // timeout the caller receives a null request.
    EXPECT_TRUE(spinUntil([&] { return server.openFor("GET", "messages") != nullptr; }));
    return server.openFor("GET", "messages");
  }

  SnackBars snacks;
  std::unique_ptr<Favorites> favorites;
  std::unique_ptr<FavoritesPane> pane;
  std::vector<qint64> openedIds;
  std::function<void()> pendingUnstar;
  int unstarCalls = 0;
  bool failUnstar = false;
};

TEST_F(FavoritesPaneTest, FirstLoadShowsTheLoadingFooterNotTheEmptyState) {
  favorites->show(true);
  // Having no rows is not enough to be empty: while the first load runs the list is merely
  // unknown, and the footer says so.
  EXPECT_FALSE(pane->empty());
  EXPECT_EQ(pane->footer(), "loading");
  FakeGate::answer(waitMessages(), FakeGate::success({{"messages", json::array()}, {"found_oldest", true}}));
  ASSERT_TRUE(spinUntil([&] { return !favorites->loading(); }));
  EXPECT_TRUE(pane->empty());
  EXPECT_EQ(pane->footer(), "");
}

// Scrolling and the retry button follow different rules. Paging stops while offline or after a
// failure, but an explicit retry always reaches the loader.
TEST_F(FavoritesPaneTest, RetryAfterAFailedReloadCallsTheLoaderEvenOffline) {
  favorites->show(true);
  FakeGate::fail(waitMessages(), Fault::unavailable);
  ASSERT_TRUE(spinUntil([&] { return favorites->failed(); }));
  EXPECT_FALSE(pane->empty());
  EXPECT_EQ(pane->footer(), "retry");
  EXPECT_TRUE(pane->rows().isEmpty());
  EXPECT_FALSE(pane->canPage());  // paging is off while failed
  pane->setOnline(false);
  pane->nextPage();  // offline scrolling loads nothing
  spinFor(30);
  EXPECT_EQ(server.count("GET", "messages"), 1);
  pane->retry();
  // Checked without running the event loop, so the request must have gone out during the call to
  // retry.
  EXPECT_EQ(server.count("GET", "messages"), 2);
  FakeGate::answer(
      waitMessages(),
      FakeGate::success({{"messages", {starredMessage(41), starredMessage(40, "<p> </p>")}}, {"found_oldest", false}}));
  ASSERT_TRUE(spinUntil([&] { return !favorites->loading(); }));
  ASSERT_EQ(pane->rows().size(), 2);
  const QVariantMap row = pane->rows()[0].toMap();
  EXPECT_EQ(row.value("id").toLongLong(), 41);
  EXPECT_EQ(row.value("heading"), "# общий  ·  План");
  EXPECT_EQ(row.value("author"), "Борис");
  // The second message has nothing but a blank in its content, and its row says so with a word in
  // place of an empty line.
  EXPECT_EQ(pane->rows()[1].toMap().value("text"), "Вложение");
  EXPECT_EQ(pane->footer(), "loading");  // more are available
  EXPECT_FALSE(pane->canPage());         // but not offline
  pane->setOnline(true);
  EXPECT_TRUE(pane->canPage());
  // A scrolling list asks again and again near its end. The second call finds the same number of
  // items as the first and sends nothing, so the total is three: the failed load, the retry and
  // one page.
  pane->nextPage();
  pane->nextPage();  // once per count
  EXPECT_EQ(server.count("GET", "messages"), 3);
}

TEST_F(FavoritesPaneTest, UnstarSendsOnceAndReportsAFailure) {
  favorites->show(true);
  FakeGate::answer(waitMessages(), FakeGate::success({{"messages", {starredMessage(41)}}, {"found_oldest", true}}));
  ASSERT_TRUE(spinUntil([&] { return pane->rows().size() == 1; }));
  failUnstar = true;
  // The first call marks the item as busy, which its row shows, and the second finds the mark and
  // returns. One tap too many must not send a second request.
  pane->unstar(41);
  pane->unstar(41);
  EXPECT_EQ(unstarCalls, 1);
  EXPECT_TRUE(pane->rows()[0].toMap().value("busy").toBool());
  // Lets the held call go on. With failUnstar set it throws, and the pane has to clear the busy
  // mark as well as report the failure.
  pendingUnstar();
  ASSERT_TRUE(spinUntil([&] { return !pane->busy(41); }));
  EXPECT_EQ(snacks.text(), "Не удалось убрать из избранного. Повторите попытку.");
  pane->setSelectedId(41);
  EXPECT_TRUE(pane->rows()[0].toMap().value("selected").toBool());
  pane->open(41);
  EXPECT_EQ(openedIds, std::vector<qint64>{41});
}

// The same pane over the demo book, with no hub, no favorites and no callbacks. Its items come
// straight from the entries of the book, so there is nothing to page and no footer.
TEST(FavoritesDemo, StarredEntriesOfTheBookNewestFirst) {
  ChatBook book;
  auto a = book.add(QStringLiteral("Ира"), std::nullopt, 0, 0, QStringLiteral("Ира"), QStringLiteral("первое"),
                    QStringLiteral("10:00"), Attachment::pdf);
  auto b = book.add(QStringLiteral("План"), QStringLiteral("общий"), 1, 0, QStringLiteral("Борис"), QString(),
                    QStringLiteral("11:00"), Attachment::docx);
  a->entries.push_back(Entry{.id = 50, .author = "Вы", .text = "второе", .time = "12:00"});
  a->entries[0].starred = true;
  a->entries[1].starred = true;
  b->entries[0].starred = true;
  FavoritesPane pane(&book, nullptr, nullptr, {}, {}, nullptr);
  QList<qint64> ids;
  for (const auto& item : pane.items()) ids.push_back(item.entry.id);
  // Entry 50 was added last to its conversation and comes first. The time texts do not decide the
  // order: here they read 12:00, 10:00 and 11:00.
  EXPECT_EQ(ids, (QList<qint64>{50, a->entries[0].id, b->entries[0].id}));
  // An entry without text is represented by the name of its attachment.
  EXPECT_EQ(pane.rows()[2].toMap().value("text"), attachmentName(Attachment::docx));
  EXPECT_EQ(pane.rows()[0].toMap().value("heading"), "Ира");
  EXPECT_EQ(pane.footer(), "");
  EXPECT_FALSE(pane.canPage());
  // Only a change of what the list shows hands it new rows.
  QSignalSpy rows(&pane, &FavoritesPane::rowsChanged), footer(&pane, &FavoritesPane::footerChanged);
  a->entries[0].starred = false;
  // The entries are plain data and announce nothing when they change, so the test tells the pane
  // by hand. The pane then compares what it would show with what it showed before and signals just
  // a difference.
  pane.bookChanged();
  EXPECT_EQ(rows.count(), 1);
  // This entry lost its star above, so its text is no longer on show and editing it must not reset
  // the list.
  a->entries[0].text = QStringLiteral("уже не в избранном");
  pane.bookChanged();
  EXPECT_EQ(rows.count(), 1) << "nothing shown moved";
  EXPECT_EQ(footer.count(), 0);
  // No call to bookChanged follows: empty looks at the book's current state and not at rows
  // remembered from the last change.
  for (auto& e : a->entries) e.starred = false;
  b->entries[0].starred = false;
  EXPECT_TRUE(pane.empty());
}

}  // namespace

#include "controllers_test.moc"
