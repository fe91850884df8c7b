// Server-rendered message HTML into paragraphs and runs.
#include "core/message_content.h"
#include "core/server_history.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace pellix;

namespace {

// Base address handed to html(). With it, a link to /user_uploads/... becomes an upload and a
// relative thumbnail address is made absolute; without it (std::nullopt) the same link stays a
// plain link.
const QUrl kRealm(QStringLiteral("https://chat.example.org"));

// One paragraph as ">" per quote level, "pre " when preformatted, then each
// run as {flags}text| with flags b c i m s and <href>.
QString describe(const Paragraph& p) {
  // QString(n, ch) repeats the character, so quote 2 gives ">>" and quote 0 gives an empty string.
  QString out = QString(p.quote, u'>');
  if (p.pre) out += QStringLiteral("pre ");
  for (const Run& run : p.runs) {
    QString flags;
    if (run.style.bold) flags += u'b';
    if (run.style.code) flags += u'c';
    if (run.style.italic) flags += u'i';
    if (run.style.mention) flags += u'm';
    if (run.style.strike) flags += u's';
    if (run.style.href) flags += u'<' + *run.style.href + u'>';
    // A run without style gets no braces, so "Hello |{b}world|" is a plain run followed by a bold
    // one.
    if (!flags.isEmpty()) out += u'{' + flags + u'}';
    // The bar closes the last run too, which makes run boundaries visible: "line1|\n|line2|" is
    // three runs, the middle one a bare line break. The text isn't escaped, so case texts that
    // hold a bar or a brace would be ambiguous.
    out += run.text + u'|';
  }
  return out;
}

// Content without paragraphs gives an empty list, which a test can compare with {}.
QStringList describe(const MessageContent& content) {
  QStringList lines;
  for (const Paragraph& p : content.paragraphs()) lines.append(describe(p));
  return lines;
}

// name ends up in the test's name and in the failure message. html is UTF-8, decoded by the test
// body. paragraphs holds one describe() string per expected paragraph, in order.
struct Case {
  const char* name;
  const char* html;
  QStringList paragraphs;
};

// The formula x^2 appears here in three forms: as MathML elements, as TeX source in the
// annotation, and as laid-out spans. Collecting the text of all of them would give "x2x^2x2".
const QString kKatex = QStringLiteral(
    "<span class=\"katex\"><span class=\"katex-mathml\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\">"
    "<semantics><mrow><msup><mi>x</mi><mn>2</mn></msup></mrow>"
    "<annotation encoding=\"application/x-tex\">x^2</annotation></semantics></math></span>"
    "<span class=\"katex-html\" aria-hidden=\"true\"><span class=\"base\"><span class=\"strut\" "
    "style=\"height:0.8141em;\"></span><span class=\"mord\"><span class=\"mord mathnormal\">x</span>"
    "<span class=\"msupsub\"><span class=\"vlist-t\"><span class=\"vlist-r\"><span class=\"vlist\">"
    "<span><span class=\"pstrut\"></span><span class=\"sizing reset-size6 size3 mtight\">"
    "<span class=\"mord mtight\">2</span></span></span></span></span></span></span></span></span></span></span>");

// Adds nothing to the gtest base. It gives TEST_P and the instantiation below a common suite name,
// so a new row in kCases becomes a test of its own without more code.
class ContentCases : public ::testing::TestWithParam<Case> {};

TEST_P(ContentCases, ParagraphsAndRuns) {
  const Case& c = GetParam();
  const MessageContent content = MessageContent::html(QString::fromUtf8(c.html), kRealm);
  // Compares the whole list, so an extra blank paragraph or a run split elsewhere fails as surely
  // as wrong text.
  EXPECT_EQ(describe(content), c.paragraphs) << c.name;
}

// Line breaks between block tags leave no paragraphs, but inside pre they are kept, down to the
// final {c}\n| run. Neighbouring runs of equal style are not merged: {c}f|{c}():| comes from two
// spans, and a|b| from the text on both sides of a dropped script. A list marker is a run of its
// own and sits on the item's first paragraph, so the loose list gives "• |first|" and then
// "more|". Table cells of one row share a paragraph, with "  ·  " runs between them.
const Case kCases[] = {
    {"bold", "<p>Hello <strong>world</strong></p>", {"Hello |{b}world|"}},
    {"nested quotes",
     "<blockquote>\n<p>outer</p>\n<blockquote>\n<p>inner</p>\n</blockquote>\n</blockquote>\n<p>after</p>",
     {">outer|", ">>inner|", "after|"}},
    {"ordered list", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>", {"1. |a|", "2. |b|"}},
    {"ordered list from start", "<ol start=\"7\">\n<li>g</li>\n<li>h</li>\n</ol>", {"7. |g|", "8. |h|"}},
    {"ordered list with a bad start", "<ol start=\"x\">\n<li>a</li>\n</ol>", {"1. |a|"}},
    {"unordered list", "<ul>\n<li>x</li>\n<li>y</li>\n</ul>", {"• |x|", "• |y|"}},
    {"nested list",
     "<ul>\n<li>one<ul>\n<li>two</li>\n</ul>\n</li>\n<li>three</li>\n</ul>",
     {"• |one|", "• |two|", "• |three|"}},
    {"loose list",
     "<ul>\n<li>\n<p>first</p>\n<p>more</p>\n</li>\n<li>\n<p>second</p>\n</li>\n</ul>",
     {"• |first|", "more|", "• |second|"}},
    {"highlighted code block",
     "<div class=\"codehilite\" data-code-language=\"Python\"><pre><span></span><code>"
     "<span class=\"k\">def</span> <span class=\"nf\">f</span><span class=\"p\">():</span>\n"
     "    <span class=\"k\">return</span> <span class=\"mi\">1</span>\n</code></pre></div>\n<p>done</p>",
     {"pre {c}def|{c} |{c}f|{c}():|{c}\n    |{c}return|{c} |{c}1|{c}\n|", "done|"}},
    {"pre keeps leading spaces", "<pre>  indented\n\n  two</pre>", {"pre {c}  indented\n\n  two|"}},
    {"inline code", "<p>Run <code>make -j4</code> now</p>", {"Run |{c}make -j4| now|"}},
    {"mention",
     "<p><span class=\"user-mention\" data-user-id=\"8\">@King Hamlet</span> hi</p>",
     {"{m}@King Hamlet| hi|"}},
    {"group mention",
     "<p><span class=\"user-group-mention\" data-user-group-id=\"3\">@support</span></p>",
     {"{m}@support|"}},
    {"emoji span",
     "<p>Nice <span aria-label=\"thumbs up\" class=\"emoji emoji-1f44d\" role=\"img\" "
     "title=\"thumbs up\">:thumbs_up:</span></p>",
     {"Nice |\U0001F44D|"}},
    {"heart takes the table's form", "<p><span class=\"emoji emoji-2764\">:heart:</span></p>", {"\u2764\uFE0F|"}},
    {"surrogate code falls back to the label",
     "<p>x <span aria-label=\"broken\" class=\"emoji emoji-d800\" role=\"img\"></span></p>",
     {"x |broken|"}},
    {"surrogate code with text keeps the text",
     "<p><span class=\"emoji emoji-d800\">:broken:</span></p>",
     {":broken:|"}},
    {"realm emoji image",
     "<p>go <img alt=\":octopus:\" class=\"emoji\" src=\"/user_avatars/2/emoji/images/3.png\"></p>",
     {"go |:octopus:|"}},
    {"link",
     "<p>See <a href=\"https://example.com/docs\">the <strong>docs</strong></a>.</p>",
     {"See |{<https://example.com/docs>}the |{b<https://example.com/docs>}docs|.|"}},
    {"line break", "<p>line1<br>\nline2</p>", {"line1|\n|line2|"}},
    {"strike and italic", "<p><del>old</del> <em>new</em></p>", {"{s}old| |{i}new|"}},
    {"heading", "<h2>Plan</h2>\n<p>text</p>", {"{b}Plan|", "text|"}},
    {"table",
     "<table>\n<thead>\n<tr>\n<th>Name</th>\n<th>Qty</th>\n<th>Note</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
     "<td>Apples</td>\n<td>3</td>\n<td>red</td>\n</tr>\n</tbody>\n</table>",
     {"{b}Name|  ·  |{b}Qty|  ·  |{b}Note|", "Apples|  ·  |3|  ·  |red|"}},
    {"spoiler",
     "<div class=\"spoiler-block\"><div class=\"spoiler-header\">\n<p>Plot</p>\n</div>"
     "<div class=\"spoiler-content\" aria-hidden=\"true\">\n<p>The butler did it</p>\n</div></div>",
     {"Plot|", "The butler did it|"}},
    {"scripts and embeds are dropped",
     "<p>a<script>alert(1)</script><iframe src=\"https://x.test\">y</iframe><svg><text>z</text></svg>"
     "<object>o</object>b</p><div class=\"message_embed\"><a href=\"https://x.test\">preview</a></div>",
     {"a|b|"}},
    {"empty message", "", {"Вложение|"}},
    {"quote reply",
     "<p><span class=\"user-mention silent\" data-user-id=\"8\">King Hamlet</span> "
     "<a href=\"https://chat.example.org/#narrow/channel/1-general/topic/x/near/10\">said</a>:</p>\n"
     "<blockquote>\n<p>quoted</p>\n</blockquote>\n<p>answer</p>",
     {"{m}King Hamlet| |{<https://chat.example.org/#narrow/channel/1-general/topic/x/near/10>}said|:|", ">quoted|",
      "answer|"}},
};

// The last argument names each test after its case, so a failure reads as the case's name instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Html, ContentCases, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // gtest takes only ASCII letters, digits and underscores in such names, and they must be
    // unique within the suite. "heart takes the table's form" becomes
    // heart_takes_the_table_s_form; two names that differ only in punctuation would collide. The
    // cast is needed because isalnum() is undefined for a negative char.
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST(MessageContent, MathShowsItsTexSourceOnce) {
  // The formula sits in a katex-display span, yet the text around it must stay in the same
  // paragraph. The trailing underscore is there because inline is a keyword.
  const MessageContent inline_ = MessageContent::html(
      QStringLiteral("<p>Area <span class=\"katex-display\">") + kKatex + QStringLiteral("</span> m</p>"), kRealm);
  // One code run with the annotation's text stands for the whole formula; neither the MathML nor
  // the laid-out copy may add to it.
  EXPECT_EQ(describe(inline_), QStringList{QStringLiteral("Area |{c}x^2| m|")});
}

// The text link and the preview point to the same path, so together they make one upload. As the
// link's text is just the file name, its paragraph disappears as well.
TEST(MessageContent, InlineImageBecomesAnUploadWithThumbnail) {
  const char* html =
      "<p><a href=\"/user_uploads/2/ab/Xy_1/photo.png\">photo.png</a></p>\n"
      "<div class=\"message_inline_image\"><a href=\"/user_uploads/2/ab/Xy_1/photo.png\" title=\"photo.png\">"
      "<img data-original-dimensions=\"1920x1080\" "
      "src=\"/user_uploads/thumbnail/2/ab/Xy_1/photo.png/840x560.webp\"></a></div>";
  const MessageContent content = MessageContent::html(QString::fromUtf8(html), kRealm);
  EXPECT_TRUE(content.paragraphs().isEmpty());
  // ASSERT rather than EXPECT, since the lines below index the first upload and would read past
  // the end of an empty list.
  ASSERT_EQ(content.uploads().size(), 1);
  const Upload& u = content.uploads()[0];
  EXPECT_EQ(u.name, QStringLiteral("photo.png"));
  EXPECT_EQ(u.kind, FileKind::photo);
  // The src in the markup has no host; the expected address has the realm's host in front of the
  // same path.
  EXPECT_EQ(u.thumbnail,
            QUrl(QStringLiteral("https://chat.example.org/user_uploads/thumbnail/2/ab/Xy_1/photo.png/840x560.webp")));
  // aspect is optional and is dereferenced next, so the test has to stop here when it is missing.
  // It is width over height: 1920x1080 gives about 1.78.
  ASSERT_TRUE(u.aspect);
  EXPECT_DOUBLE_EQ(*u.aspect, 1920.0 / 1080.0);
  // With no paragraphs left, the plain text is the upload's name.
  EXPECT_EQ(content.text(), QStringLiteral("photo.png"));
}

TEST(MessageContent, PreviewKeepsALinkShownNowhereElse) {
  const QString cat = QStringLiteral("https://img.example.com/cat.png");
  // Each case puts its link in place of %1, while the title and the image source stay the same.
  // Neither of those two appears in an expected paragraph: a preview shown as a link uses the
  // address itself as its text.
  const QString preview = QStringLiteral(
      "<div class=\"message_inline_image\"><a href=\"%1\" title=\"cat.png\">"
      "<img src=\"https://camo.example.org/x\"></a></div>");
  // What a preview becomes depends on its link. An address outside the realm turns into a link
  // paragraph, unless the message already shows that link, as with котик; then the preview adds
  // nothing. An upload path becomes a tile, but only when base is set. uploads is the expected
  // number of tiles.
  struct Case {
    const char* name;
    QString html;
    std::optional<QUrl> base;
    QStringList paragraphs;
    int uploads;
  } cases[] = {
      {"only a preview of a link",
       preview.arg(cat),
       kRealm,
       {QStringLiteral("{<") + cat + QStringLiteral(">}") + cat + u'|'},
       0},
      {"the link also written out",
       QStringLiteral("<p><a href=\"%1\">котик</a></p>").arg(cat) + preview.arg(cat),
       kRealm,
       {QStringLiteral("{<%1>}котик|").arg(cat)},
       0},
      {"an upload's preview is its tile",
       preview.arg(QStringLiteral("/user_uploads/2/ab/Xy_1/photo.png")),
       kRealm,
       {},
       1},
      {"without a realm an upload's preview is a link",
       preview.arg(QStringLiteral("/user_uploads/2/ab/Xy_1/photo.png")),
       std::nullopt,
       {QStringLiteral("{</user_uploads/2/ab/Xy_1/photo.png>}/user_uploads/2/ab/Xy_1/photo.png|")},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageContent content = MessageContent::html(c.html, c.base);
    EXPECT_EQ(describe(content), c.paragraphs);
    EXPECT_EQ(content.uploads().size(), c.uploads);
  }
}

TEST(MessageContent, AudioIsATileOrALink) {
  // The player points to an upload of the realm, so it becomes a tile and leaves no blank
  // paragraph behind.
  const MessageContent upload = MessageContent::html(
      QStringLiteral("<p><audio controls preload=\"metadata\" src=\"/user_uploads/2/ab/Xy_1/voice.mp3\" "
                     "title=\"voice.mp3\"></audio></p>"),
      kRealm);
  EXPECT_TRUE(upload.paragraphs().isEmpty());
  ASSERT_EQ(upload.uploads().size(), 1);
  // The title and the last part of the path are both voice.mp3, so this check doesn't tell which
  // of them supplied the name.
  EXPECT_EQ(upload.uploads()[0].name, QStringLiteral("voice.mp3"));

  // This address is no upload, so the player is replaced by a link with the address as its text.
  // The link gets a paragraph of its own although the audio tag sits inside the sentence's
  // paragraph.
  const MessageContent outside = MessageContent::html(
      QStringLiteral("<p>Слушай: <audio controls src=\"https://radio.example.com/a.ogg\"></audio></p>"), kRealm);
  EXPECT_EQ(describe(outside),
            (QStringList{QStringLiteral("Слушай: |"),
                         QStringLiteral("{<https://radio.example.com/a.ogg>}https://radio.example.com/a.ogg|")}));
  EXPECT_TRUE(outside.uploads().isEmpty());
}

TEST(MessageContent, TimeShowsInTheReadersOwnTime) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // One instant is the present and one lies 40 days back, so the check covers a recent and an
  // older time.
  for (const QDateTime& at : {now, now.addDays(-40)}) {
    SCOPED_TRACE(at.toString(Qt::ISODate).toStdString());
    // The datetime attribute decides what is shown; the number written inside the element must not
    // appear. ISODate writes whole seconds, so the milliseconds of at are lost on the way.
    const MessageContent content = MessageContent::html(
        QStringLiteral("<p>Встреча <time datetime=\"%1\">1893596640</time></p>").arg(at.toString(Qt::ISODate)), kRealm);
    // The expected text comes from localTime() itself, so the test doesn't depend on the time zone
    // of the machine that runs it.
    EXPECT_EQ(describe(content), QStringList{QStringLiteral("Встреча |") + localTime(at.toLocalTime()) + u'|'});
  }
  // Without a readable instant the written text stays.
  EXPECT_EQ(describe(MessageContent::html(QStringLiteral("<p><time datetime=\"soon\">завтра</time></p>"), kRealm)),
            QStringList{QStringLiteral("завтра|")});
}

TEST(MessageContent, UploadLinkWithOtherTextStaysALink) {
  const MessageContent content = MessageContent::html(
      QStringLiteral("<p>См. <a href=\"/user_uploads/2/ab/cd/report.pdf\">квартальный отчёт</a></p>"), kRealm);
  // The link's text says more than the file name, so the link stays in the sentence while the file
  // is listed as an upload too. Its address stays relative, as written in the markup.
  EXPECT_EQ(describe(content),
            QStringList{QStringLiteral("См. |{</user_uploads/2/ab/cd/report.pdf>}квартальный отчёт|")});
  ASSERT_EQ(content.uploads().size(), 1);
  // The plain text is the paragraph followed by the upload's name on a line of its own.
  EXPECT_EQ(content.text(), QStringLiteral("См. квартальный отчёт\nreport.pdf"));
}

TEST(MessageContent, WithoutBaseNoUploadsAreFound) {
  const MessageContent content = MessageContent::html(
      QStringLiteral("<p><a href=\"/user_uploads/2/ab/cd/report.pdf\">report.pdf</a></p>"), std::nullopt);
  // The link's text equals the file name, which with a realm would turn it into a tile and remove
  // it from the text. Without one it has to stay readable as a link.
  EXPECT_TRUE(content.uploads().isEmpty());
  EXPECT_EQ(describe(content), QStringList{QStringLiteral("{</user_uploads/2/ab/cd/report.pdf>}report.pdf|")});
}

TEST(MessageContent, UploadsOnlyLeaveNoBlankParagraphs) {
  // Once both links are taken out as uploads, the paragraph holds nothing but line breaks, and
  // such a remainder must be dropped.
  const MessageContent content =
      MessageContent::html(QStringLiteral("<p><a href=\"/user_uploads/2/ab/cd/a.pdf\">a.pdf</a><br>\n"
                                          "<a href=\"/user_uploads/2/ab/ef/b.docx\">b.docx</a><br>\n</p>"),
                           kRealm);
  EXPECT_TRUE(content.paragraphs().isEmpty());
  EXPECT_EQ(content.uploads().size(), 2);
  // Names follow the order of the links in the message, one per line.
  EXPECT_EQ(content.text(), QStringLiteral("a.pdf\nb.docx"));
}

TEST(MessageContent, PreviewOfAReplyIsTheReply) {
  const MessageContent reply = MessageContent::html(
      QStringLiteral(
          "<p>Anna said:</p>\n<blockquote>\n<p>old   text</p>\n</blockquote>\n<p>my\nanswer</p>\n<p>more</p>"),
      kRealm);
  // The quote and the "Anna said:" before it are left out, and whitespace is folded: "my\nanswer"
  // and the paragraph "more" join into one line.
  EXPECT_EQ(reply.preview(), QStringLiteral("my answer more"));
  // Nothing follows this quote, so leaving it out would hide the content; the preview then takes
  // in the quote and the line before it.
  const MessageContent endsInQuote =
      MessageContent::html(QStringLiteral("<p>look:</p>\n<blockquote>\n<p>quoted</p>\n</blockquote>"), kRealm);
  EXPECT_EQ(endsInQuote.preview(), QStringLiteral("look: quoted"));
}

TEST(MessageContent, DeepNestingStaysWithinTheLimit) {
  QString html;
  // Opens 100 nested spans. "shallow " is placed inside the 11th, and "deep" ends up inside the
  // 100th.
  for (int i = 0; i < 100; ++i) html += QStringLiteral("<span>") + (i == 10 ? QStringLiteral("shallow ") : QString());
  html += QStringLiteral("deep");
  for (int i = 0; i < 100; ++i) html += QStringLiteral("</span>");
  const MessageContent content = MessageContent::html(html, kRealm);
  // The text at level 11 is shown and the text at level 100 is dropped, so the limit lies between
  // the two.
  EXPECT_EQ(describe(content), QStringList{QStringLiteral("shallow |")});

  // Far beyond the limit, and unbalanced: still no crash.
  QString hostile;
  // Gives 6000 open tags, none of them ever closed.
  for (int i = 0; i < 3000; ++i) hostile += QStringLiteral("<blockquote><b>");
  const MessageContent survived = MessageContent::html(hostile + QStringLiteral("x"), kRealm);
  // Checks just the number of paragraphs, not what the one paragraph says.
  EXPECT_EQ(survived.paragraphs().size(), 1);
}

TEST(MessageContent, HostileNestingShowsWhatIsWithinTheLimit) {
  // 100,000 nested divs (500 KB): what lies within the shown levels, and
  // what follows the nesting, shows as it would in shallow markup.
  std::string html = "<div>top</div>";
  // "ten" lands in the 11th nested div and "sixty" in the 61st, so the limit may not fall below 61
  // levels.
  for (int i = 0; i < 100'000; ++i) html += i == 10 ? "<div>ten" : i == 60 ? "<div>sixty" : "<div>";
  html += "deep";
  for (int i = 0; i < 100'000; ++i) html += "</div>";
  // Depth has to be counted back down over the closing tags. If it weren't, this paragraph and its
  // upload would be dropped along with "deep".
  html += "<p>after <a href=\"/user_uploads/2/ab/Xy_1/report.pdf\">report.pdf</a></p>";
  const MessageContent content = MessageContent::html(html, kRealm);
  // The text of each nested div forms its own paragraph. "after " keeps its trailing space once
  // the link behind it has become an upload.
  EXPECT_EQ(describe(content), (QStringList{QStringLiteral("top|"), QStringLiteral("ten|"), QStringLiteral("sixty|"),
                                            QStringLiteral("after |")}));
  ASSERT_EQ(content.uploads().size(), 1);
  EXPECT_EQ(content.uploads()[0].name, QStringLiteral("report.pdf"));
}

TEST(Reaction, GroupsByTypeAndCode) {
  // The first and third entries share type and code and must merge. The fourth has a number where
  // a string is expected and the last is no object; both are skipped without spoiling the rest.
  const auto json = nlohmann::json::parse(R"([
    {"emoji_name": "thumbs_up", "emoji_code": "1f44d", "reaction_type": "unicode_emoji", "user_id": 1},
    {"emoji_name": "octopus", "emoji_code": "80", "reaction_type": "realm_emoji", "user_id": 1},
    {"emoji_name": "thumbs_up", "emoji_code": "1f44d", "reaction_type": "unicode_emoji", "user_id": 2},
    {"emoji_name": "broken", "emoji_code": 5, "reaction_type": "unicode_emoji", "user_id": 3},
    "junk"
  ])");
  const QList<Reaction> groups = Reaction::parse(json);
  ASSERT_EQ(groups.size(), 2);
  // Groups keep the order of first appearance, so thumbs_up comes before octopus. User 1 is in
  // both groups, as one person may react in several ways.
  EXPECT_EQ(groups[0].users, (std::set<qint64>{1, 2}));
  EXPECT_EQ(groups[0].glyph(), QStringLiteral("\U0001F44D"));
  // A realm emoji has no Unicode character, so its name between colons stands in for it.
  EXPECT_EQ(groups[1].glyph(), QStringLiteral(":octopus:"));
  // The fields name the emoji by its three strings and leave out the users.
  EXPECT_EQ(groups[1].fields(),
            (Form{{"emoji_name", "octopus"}, {"emoji_code", "80"}, {"reaction_type", "realm_emoji"}}));
  // A value that isn't an array gives an empty list instead of an exception.
  EXPECT_TRUE(Reaction::parse(nlohmann::json::object()).isEmpty());
}

}  // namespace
