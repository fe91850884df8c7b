// The appearance sheet's rules and live preview state, and the chat look
// changed through the settings tab: stored under "chat.look.v2", still in
// force after a restart, the older "chat.look" read, a failed store not
// applied.
#include "app_appearance.h"
#include "appearance_sheet.h"
#include "settings_routes.h"
#include "settings_tab.h"
#include "support.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QFont>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

// Gives the first section of that kind. With no match the map comes back empty, and its lookups
// then convert to 0, an empty string or an empty list, so an unknown kind appears as a failed
// expectation on the value.
QVariantMap sectionOf(const AppearanceSheet& sheet, const QString& kind) {
  for (const QVariant& s : sheet.sections())
    if (s.toMap().value("kind").toString() == kind) return s.toMap();
  return {};
}

QVariantList tilesOf(const AppearanceSheet& sheet, const QString& kind) {
  return sectionOf(sheet, kind).value("tiles").toList();
}

// Stops at the first tile flagged as selected, so it does not check that there is just one. An
// empty map means that no tile is selected or that the section is missing.
QVariantMap selectedTile(const AppearanceSheet& sheet, const QString& kind) {
  for (const QVariant& t : tilesOf(sheet, kind))
    if (t.toMap().value("selected").toBool()) return t.toMap();
  return {};
}

TEST(AppearanceSheet, SectionsCaptionsAndSelection) {
  AppearanceSheet sheet(Look{});
  const QVariantList sections = sheet.sections();
  // The loop below indexes four sections, so a wrong count has to end the test here.
  ASSERT_EQ(sections.size(), 4);
  const QStringList titles = {"Цвет сообщений", "Фон чата", "Форма сообщений", "Размер текста"};
  // The three lists run parallel to the section order. Ten accents in five columns fill two rows,
  // six wallpapers in three columns fill two, and the shapes and sizes take one row each.
  const QList<int> columns = {5, 3, 3, 4};
  const QList<int> counts = {10, 6, 3, 4};
  for (int i = 0; i < 4; ++i) {
    const QVariantMap s = sections[i].toMap();
    EXPECT_EQ(s.value("title").toString(), titles[i]);
    EXPECT_EQ(s.value("columns").toInt(), columns[i]);
    EXPECT_EQ(s.value("tiles").toList().size(), counts[i]);
  }
  EXPECT_EQ(tilesOf(sheet, "accent")[3].toMap().value("label").toString(), "Персик");
  EXPECT_EQ(tilesOf(sheet, "wallpaper")[5].toMap().value("label").toString(), "Космос");
  EXPECT_EQ(tilesOf(sheet, "shape")[1].toMap().value("label").toString(), "Мягкие");

  // Selected tiles: the accent border; a white check on the swatch, a badge
  // elsewhere, none on the size tiles (border and bubble fill instead).
  const Tones light = Tones::of(false);
  // The sheet was built without an AppAppearance, so the expected colours come from the light
  // tones.
  const QVariantMap accent = selectedTile(sheet, "accent");
  EXPECT_EQ(accent.value("value").toInt(), 0);
  EXPECT_EQ(accent.value("check").toString(), "white");
  EXPECT_EQ(accent.value("border").value<QColor>(), Look{}.accentColor(light));
  EXPECT_EQ(selectedTile(sheet, "wallpaper").value("check").toString(), "badge");
  EXPECT_EQ(selectedTile(sheet, "shape").value("check").toString(), "badge");
  // A size tile's value is the text size itself, 15 by default, not its position in the list. The
  // accent tile above has value 0, the first swatch.
  const QVariantMap size = selectedTile(sheet, "size");
  EXPECT_EQ(size.value("value").toInt(), 15);
  EXPECT_EQ(size.value("check").toString(), "");
  EXPECT_EQ(size.value("fill").value<QColor>(), Look{}.bubble(light));
  EXPECT_EQ(tilesOf(sheet, "size")[0].toMap().value("fill").value<QColor>(), light.field);
  // Unselected: transparent round swatches, divider on square tiles.
  EXPECT_EQ(tilesOf(sheet, "accent")[1].toMap().value("border").value<QColor>(), QColor(Qt::transparent));
  EXPECT_EQ(tilesOf(sheet, "wallpaper")[1].toMap().value("border").value<QColor>(), light.divider);
  EXPECT_EQ(tilesOf(sheet, "wallpaper")[1].toMap().value("check").toString(), "");
}

TEST(AppearanceSheet, EveryChoiceChangesOneFieldAndThePreviewFollows) {
  AppearanceSheet sheet(Look{});
  int changes = 0;
  QObject::connect(&sheet, &AppearanceSheet::lookChanged, [&] { ++changes; });

  sheet.chooseTile("accent", 4);
  // The extra parentheses are needed: the preprocessor does not group by braces, so the commas
  // inside Look{...} would otherwise split the macro's arguments.
  EXPECT_EQ(sheet.look(), (Look{4, 0, 15, BubbleShape::classic}));
  // In the light palette the accent and button colours are mixed with black at different
  // strengths, 0.32 and 0.28, while the own bubble is a tint over white. All three must follow the
  // newly chosen accent 4.
  EXPECT_EQ(sheet.accentColor(), blend(accentColor(4), Qt::black, 0.32));
  EXPECT_EQ(sheet.buttonColor(), blend(accentColor(4), Qt::black, 0.28));
  EXPECT_EQ(sheet.ownBubble().value("fill").value<QColor>(), blend(Qt::white, accentColor(4), 0.16));
  // Each wallpaper tile shows the look's accent with its own kind.
  EXPECT_EQ(tilesOf(sheet, "wallpaper")[2].toMap().value("accent").toInt(), 4);
  EXPECT_EQ(tilesOf(sheet, "wallpaper")[2].toMap().value("kind").toInt(), 2);

  sheet.chooseTile("wallpaper", 5);
  sheet.chooseTile("shape", static_cast<int>(BubbleShape::square));
  sheet.chooseTile("size", 19);
  EXPECT_EQ(sheet.look(), (Look{4, 5, 19, BubbleShape::square}));
  EXPECT_EQ(sheet.ownBubble().value("topLeft").toDouble(), 7);
  // Accent, wallpaper, shape and size were each chosen once, and each choice signals once: 1 + 1 +
  // 1 + 1 = 4.
  EXPECT_EQ(changes, 4);

  // Out-of-range values change nothing.
  sheet.chooseTile("size", 16);
  // Ten swatches are numbered 0 to 9, so 10 is the first value past the end. Size 16 above lies
  // between the accepted 15 and 17, which shows that sizes are a fixed set and not a range. The
  // signal count must stay at 4 as well.
  sheet.chooseTile("accent", 10);
  sheet.chooseTile("wallpaper", -1);
  EXPECT_EQ(sheet.look(), (Look{4, 5, 19, BubbleShape::square}));
  EXPECT_EQ(changes, 4);

  // The preview's bubbles: others' sharp at the top left, own at the top right.
  sheet.chooseTile("shape", static_cast<int>(BubbleShape::classic));
  EXPECT_EQ(sheet.otherBubble().value("topLeft").toDouble(), 5);
  EXPECT_EQ(sheet.otherBubble().value("topRight").toDouble(), 18);
  EXPECT_EQ(sheet.ownBubble().value("topRight").toDouble(), 5);
  EXPECT_EQ(sheet.otherBubble().value("border").value<QColor>(), Tones::of(false).divider);
  EXPECT_EQ(sheet.ownBubble().value("border").value<QColor>(), QColor(Qt::transparent));

  // Accent 4, wallpaper 5 and size 19 all return to their defaults in one call; the shape was
  // already classic.
  sheet.reset();
  EXPECT_EQ(sheet.look(), Look{});
}

TEST(AppearanceSheet, DarkPaletteChangesOnlyTheBlends) {
  QTemporaryDir dir;
  QSettings prefs(dir.filePath("p.ini"), QSettings::IniFormat);
  // The theme is stored before the appearance is built over the settings, so the sheet is dark
  // from the start. The locals are destroyed in reverse order: the sheet goes before the
  // appearance it was given, and the settings before the directory holding their file.
  prefs.setValue("app.theme", "dark");
  AppAppearance appearance(prefs);
  AppearanceSheet sheet(Look{2, 0, 15, BubbleShape::classic}, &appearance);
  EXPECT_TRUE(sheet.dark());
  // Dark mixes the accent with white at 0.52, where light uses black at 0.32. The own bubble is
  // tinted over the sheet's own colour instead of white.
  EXPECT_EQ(sheet.accentColor(), blend(accentColor(2), Qt::white, 0.52));
  EXPECT_EQ(sheet.ownBubble().value("fill").value<QColor>(), blend(QColor::fromRgba(0xFF17243A), accentColor(2), 0.35));
  EXPECT_EQ(sheet.sheetColor(), QColor::fromRgba(0xFF17243A));
  // Two signals are told apart here: a theme change must refresh the preview, at least once, but
  // must not report a changed look.
  int changes = 0;
  QObject::connect(&sheet, &AppearanceSheet::previewChanged, [&] { ++changes; });
  QSignalSpy look(&sheet, &AppearanceSheet::lookChanged);
  appearance.chooseTheme(ThemeMode::Light);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(look.count(), 0) << "the choices stay";
  EXPECT_EQ(sheet.accentColor(), blend(accentColor(2), Qt::black, 0.32));
}

TEST(AppearanceSheet, PinnedOnlyWhenTallAndTextNotLarge) {
  struct Case {
    double height, scale;
    bool pinned, large;
    int accentColumns, wallpaperColumns;
  };
  // The preview is pinned from a height of 500 and with text that is not large. The large-text
  // cases stay unpinned even at height 800, and they drop the accents from five columns to three
  // and the wallpapers from three to two.
  const Case cases[] = {
      {800, 1.0, true, false, 5, 3},  {500, 1.0, true, false, 5, 3},
      {499, 1.0, false, false, 5, 3},  // a short window scrolls the preview away
      {800, 1.1, true, false, 5, 3},   // 16.5: not yet large
      {800, 1.3, false, true, 3, 2},   // enlarged text
      {400, 1.3, false, true, 3, 2},
  };
  for (const Case& c : cases) {
    // A new sheet for each case keeps the height and scale of the previous one from leaking in.
    AppearanceSheet sheet(Look{});
    sheet.setAvailableHeight(c.height);
    sheet.setTextScale(c.scale);
    SCOPED_TRACE(::testing::Message() << c.height << " " << c.scale);
    EXPECT_EQ(sheet.largeText(), c.large);
    EXPECT_EQ(sheet.pinned(), c.pinned);
    EXPECT_EQ(sectionOf(sheet, "accent").value("columns").toInt(), c.accentColumns);
    EXPECT_EQ(sectionOf(sheet, "wallpaper").value("columns").toInt(), c.wallpaperColumns);
  }
}

// The sheet takes its text scale from the system's font: an enlarged
// system font makes the large-text layout reachable.
TEST(AppearanceSheet, TextScaleComesFromTheSystemFont) {
  // A value of -1 leaves that unit unset, since a QFont holds its size in points or in pixels, not
  // both. Nine points count as scale 1, so 13.5 / 9 = 1.5 and 7.2 / 9 = 0.8; 18 pixels also give
  // 1.5, as 18 / 12.
  const struct {
    double points;
    int pixels;
    double scale;
  } cases[] = {{9, -1, 1.0}, {13.5, -1, 1.5}, {7.2, -1, 0.8}, {-1, 18, 1.5}};
  for (const auto& c : cases) {
    QFont font;
    if (c.points > 0) font.setPointSizeF(c.points);
    if (c.pixels > 0) font.setPixelSize(c.pixels);
    EXPECT_DOUBLE_EQ(AppearanceSheet::systemTextScale(font), c.scale) << c.points << " " << c.pixels;
  }
  const QFont before = QGuiApplication::font();
  QFont large = before;
  large.setPointSizeF(13.5);
  // The sheet is built while the enlarged font is in force, and the old font is put back before
  // the checks. The sheet still reports large text, so it keeps the scale it took when it was
  // created, and later tests get the usual font.
  QGuiApplication::setFont(large);
  AppearanceSheet sheet(Look{});
  QGuiApplication::setFont(before);
  EXPECT_TRUE(sheet.largeText());
  EXPECT_EQ(sectionOf(sheet, "accent").value("columns").toInt(), 3);
}

TEST(AppearanceSheet, ChooseLookAnswersTheAppliedLookOrNothing) {
  Navigator nav;
  homeOn(nav);
  // The navigator has to know the sheet's route before chooseLook goes to it.
  defineSettingsRoutes(nav);
  {
    // The chooser stays pending while its sheet is open, so the test runs it alongside, waits for
    // the route to come up and then acts on the sheet as the user would.
    auto r = run(chooseLook(nav, Look{1, 1, 13, BubbleShape::round}));
    ASSERT_TRUE(spinUntil([&] { return nav.topName() == kAppearanceRoute; }));
    auto* sheet = qobject_cast<AppearanceSheet*>(nav.topModel());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->look(), (Look{1, 1, 13, BubbleShape::round}));
    sheet->chooseAccent(7);
    sheet->apply();
    ASSERT_TRUE(spinUntil([&] { return r->done; }));
    // There are two layers: the outer optional says that the task returned, the inner one whether
    // a look was applied. Only the accent was changed, so wallpaper 1, size 13 and the round shape
    // must come through untouched.
    ASSERT_TRUE(r->value && r->value->has_value());
    EXPECT_EQ(**r->value, (Look{7, 1, 13, BubbleShape::round}));
  }
  {
    // Reset followed by "Закрыть" answers nothing.
    auto r = run(chooseLook(nav, Look{3, 2, 17, BubbleShape::square}));
    ASSERT_TRUE(spinUntil([&] { return nav.topName() == kAppearanceRoute; }));
    auto* sheet = qobject_cast<AppearanceSheet*>(nav.topModel());
    sheet->reset();
    sheet->dismiss();
    ASSERT_TRUE(spinUntil([&] { return r->done; }));
    EXPECT_FALSE(r->value->has_value());
  }
}

// The tab over a preferences file; the workspace loads its look from it.
struct LookFixture {
  // Declared first in each test that uses it, so the directory outlives the settings objects over
  // its file.
  QTemporaryDir dir;
  QString file() const { return dir.filePath("prefs.ini"); }
};

// Opens the sheet from the tab, applies the given accent and wallpaper with the round shape and
// size 17, and waits for the task to end. If the sheet does not open or the task hangs, the result
// comes back with done still false, so callers must assert it first.
std::shared_ptr<Running<bool>> customizeTo(SettingsTab& tab, Navigator& nav, int accent, int wallpaper) {
  auto r = runVoid(tab.runCustomize());
  if (!spinUntil([&] { return nav.topName() == kAppearanceRoute; })) return r;
  auto* sheet = qobject_cast<AppearanceSheet*>(nav.topModel());
  sheet->chooseAccent(accent);
  sheet->chooseWallpaper(wallpaper);
  sheet->chooseShape(static_cast<int>(BubbleShape::round));
  sheet->chooseTextSize(17);
  sheet->apply();
  spinUntil([&] { return r->done; });
  return r;
}

TEST(ChatLook, CustomizeStoresTheLookAndItSurvivesARestart) {
  LookFixture f;
  Navigator nav;
  homeOn(nav);
  {
    QSettings prefs(f.file(), QSettings::IniFormat);
    // The last field hands the tab its starting look. The file is still empty here, so Look::load
    // gives the defaults seen in the subtitle.
    SettingsTab tab(SettingsSetup{QUrl("https://chat.pellix.test"), &prefs, &nav, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, Look::load(prefs)});
    EXPECT_EQ(tab.lookSubtitle(), "Синий · Однотонный · Классика · 15");
    std::optional<Look> applied;
    tab.setOnLook([&](const Look& l) { applied = l; });
    auto r = customizeTo(tab, nav, 6, 4);
    ASSERT_TRUE(r->done);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, (Look{6, 4, 17, BubbleShape::round}));
    EXPECT_EQ(tab.look(), *applied);
    EXPECT_EQ(tab.lookSubtitle(), "Хвоя · Горы · Мягкие · 17");
    // The stored order is accent, wallpaper, shape, size, with the shape as a word. It differs
    // from Look's own order, where the size comes before the shape.
    EXPECT_EQ(prefs.value("chat.look.v2").toStringList(), (QStringList{"6", "4", "round", "17"}));
  }
  // A restart: a new store and a new tab over the same file.
  QSettings again(f.file(), QSettings::IniFormat);
  SettingsTab tab(SettingsSetup{QUrl("https://chat.pellix.test"), &again, &nav, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, Look::load(again)});
  EXPECT_EQ(tab.look(), (Look{6, 4, 17, BubbleShape::round}));
  EXPECT_EQ(tab.lookSubtitle(), "Хвоя · Горы · Мягкие · 17");
}

TEST(ChatLook, OlderValueIsReadAndTheSheetOpensWithIt) {
  LookFixture f;
  Navigator nav;
  homeOn(nav);
  {
    QSettings old(f.file(), QSettings::IniFormat);
    // The value 11 reads back as accent 3 and wallpaper 2, with size and shape at their defaults.
    // The block ends the writing QSettings, which puts the value into the file before the next
    // store opens it.
    old.setValue("chat.look", 11);
  }
  QSettings prefs(f.file(), QSettings::IniFormat);
  SettingsTab tab(SettingsSetup{QUrl("https://chat.pellix.test"), &prefs, &nav, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, Look::load(prefs)});
  EXPECT_EQ(tab.lookSubtitle(), "Персик · Узор · Классика · 15");
  // The sheet is driven by hand here because customizeTo would apply a look, and this test has to
  // close it without one.
  auto r = runVoid(tab.runCustomize());
  ASSERT_TRUE(spinUntil([&] { return nav.topName() == kAppearanceRoute; }));
  auto* sheet = qobject_cast<AppearanceSheet*>(nav.topModel());
  EXPECT_EQ(sheet->look(), (Look{3, 2, 15, BubbleShape::classic}));
  // Closing without applying stores nothing.
  sheet->dismiss();
  ASSERT_TRUE(spinUntil([&] { return r->done; }));
  EXPECT_FALSE(prefs.contains("chat.look.v2"));
  EXPECT_EQ(tab.look(), (Look{3, 2, 15, BubbleShape::classic}));
}

TEST(ChatLook, ALookThatCannotBeStoredIsNotApplied) {
  Navigator nav;
  homeOn(nav);
  // A file nobody can create: every sync reports an access error.
  QSettings prefs(QStringLiteral("/proc/pellix-settings-test/prefs.ini"), QSettings::IniFormat);
  SettingsTab tab(SettingsSetup{QUrl("https://chat.pellix.test"), &prefs, &nav, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, Look{}});
  bool applied = false;
  tab.setOnLook([&](const Look&) { applied = true; });
  auto r = customizeTo(tab, nav, 2, 3);
  // The task must finish even though the store failed. The chosen look differs from the default in
  // every field, so any part of it applied by mistake would show below.
  ASSERT_TRUE(r->done);
  EXPECT_FALSE(applied);
  EXPECT_EQ(tab.look(), Look{});
}

TEST(ChatLook, ClosedWorkspaceDropsTheChosenLook) {
  LookFixture f;
  Navigator nav;
  homeOn(nav);
  nav.define("ws", QUrl("qrc:/none.qml"));
  QSettings prefs(f.file(), QSettings::IniFormat);
  auto* ws = new RouteModel;
  auto pushed = run(nav.push("ws", ws));
  // Unlike in the other tests, the tab is given the workspace's route model, the page that is
  // closed under the open sheet below.
  SettingsTab tab(SettingsSetup{QUrl("https://chat.pellix.test"), &prefs, &nav, nullptr, ws, nullptr, nullptr, nullptr,
                                nullptr, Look{}});
  auto r = runVoid(tab.runCustomize());
  ASSERT_TRUE(spinUntil([&] { return nav.topName() == kAppearanceRoute; }));
  // Closing the workspace may destroy the sheet too; the QPointer then turns null instead of
  // dangling.
  QPointer<AppearanceSheet> sheet = qobject_cast<AppearanceSheet*>(nav.topModel());
  sheet->chooseAccent(5);
  ws->finish(QString());  // the workspace closes meanwhile
  spinFor(20);
  // Both outcomes are allowed: the sheet is already gone, or it is still shown and gets applied
  // late. Either way the task must end with nothing stored and the tab's look unchanged.
  if (sheet && sheet->shown()) sheet->apply();
  ASSERT_TRUE(spinUntil([&] { return r->done; }));
  EXPECT_FALSE(prefs.contains("chat.look.v2"));
  EXPECT_EQ(tab.look(), Look{});
  nav.closeAll();
}

}  // namespace
