#!/usr/bin/python3
"""The demo as a user walks it: the real pellix under Xvfb, mouse and keys
through xdotool, every judgement read from the window's pixels and the
items' geometry. One app runs for the whole walk; each case first brings it
back to a known place (signed in, 1280 x 720, the theme of the walk), so a
case that fails leaves the others meaningful.

usage: walk_test.py PELLIX PLUGIN_DIR
environment: PELLIX_WALK_THEME light (default) or dark, the theme the walk
runs in; PELLIX_WALK_SHOTS a folder for the screenshots of the walk.
"""
import collections
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk import Desk, Rect, luminance, wait_for  # noqa: E402

PELLIX = PLUGINS = None
WIDTH, HEIGHT = 1280, 720
RAIL = (0x13, 0x29, 0x5B)
ARCHIVE = "Архив релизов"          # first row of the demo book: a channel topic with long messages
DIRECT = "Елена Смирнова"          # second row: a one-to-one chat
THEMES = {"light": "theme-1", "dark": "theme-2"}


def near(a, b, tol=12):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def mode_colour(pixels):
    return collections.Counter(pixels).most_common(1)[0][0]


class Walk(unittest.TestCase):
    theme = os.environ.get("PELLIX_WALK_THEME", "light")
    other = "dark" if theme == "light" else "light"
    shown = None  # the theme last chosen

    @classmethod
    def setUpClass(cls):
        cls.d = Desk(PELLIX, PLUGINS)
        try:
            cls.d.start_app()
        except BaseException:
            cls.d.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def setUp(self):
        self.started = time.monotonic()
        if self.d.app.poll() is not None:
            self.fail("pellix ended with %s:\n%s" % (self.d.app.returncode, self.d.app_log()[-4000:]))
        # The first cases see the workspace as signing in leaves it.
        self.ready(theme=not self._testMethodName.startswith("test_1"))

    def tearDown(self):
        if os.environ.get("PELLIX_WALK_VERBOSE"):
            print("%s: %.1f s" % (self.id(), time.monotonic() - self.started), file=sys.stderr)

    # Getting to a known place, the way a user would
    def in_workspace(self):
        return self.d.item("workspace") is not None and self.d.item("connection") is None

    def sign_in(self):
        d = self.d
        d.click(d.wait_item("paste-example"))
        wait_for("the example address", lambda: d.item("connect").enabled)
        d.click(d.item("connect"))
        d.click(d.wait_item("ask-yes"))
        wait_for("the workspace", self.in_workspace, timeout=15)
        time.sleep(0.5)

    def close_popups(self):
        for _ in range(3):
            if not [p for p in ("message-menu", "message-text-menu", "ask-dialog", "appearance-sheet") if self.d.item(p)]:
                return
            # A press outside a modal popup closes it and reaches nothing below.
            self.d.click((WIDTH - 200, 30))
        self.fail("a popup does not close")

    def ready(self, theme=True):
        d = self.d
        if d.window_rect().w != WIDTH or d.window_rect().h != HEIGHT:
            d.resize(WIDTH, HEIGHT)
        self.close_popups()
        if not self.in_workspace():
            self.sign_in()
        if theme and Walk.shown != self.theme:
            self.choose_theme(self.theme)

    def choose_theme(self, theme):
        d = self.d
        d.click(d.item("tab-4"))
        chip = d.wait_item(THEMES[theme])
        d.click(chip, settle=0.7)  # the palette's 200 ms change ends
        Walk.shown = theme

    def open_thread(self, title):
        d = self.d
        d.click(d.item("tab-0"))
        rows = wait_for("the conversation rows", self.rows)
        d.click(rows[{ARCHIVE: 0, DIRECT: 1}[title]])
        wait_for("the thread of " + title, lambda: getattr(d.item("thread-title"), "text", None) == title)
        wait_for("its bubbles", lambda: d.items(prefix="bubble-"))
        time.sleep(0.5)
        return d.item("thread-area")

    def type_into(self, name, text):
        """Types into the named field. xdotool maps Cyrillic through a spare
        key code and now and then loses a letter, so a garbled text is typed again."""
        d = self.d
        for _ in range(3):
            d.click(d.item(name))
            d.key("ctrl+a", "BackSpace", settle=0.2)
            d.type(text)
            if d.item(name).text == text:
                return
        self.assertEqual(d.item(name).text, text, "typing reached " + name)

    def rows(self):
        """The conversation rows, top to bottom."""
        found = [r for r in self.d.items(prefix="chat-") if r.type.startswith("ConversationRow")]
        return sorted(found, key=lambda r: r.y)

    def bubbles(self, area):
        """The bubbles wholly inside the list area, top to bottom."""
        found = [b for b in self.d.items(prefix="bubble-") if b.y >= area.y and b.bottom <= area.bottom]
        return sorted(found, key=lambda b: b.y)

    def save(self, shot, name):
        folder = os.environ.get("PELLIX_WALK_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            shot.save_png(os.path.join(folder, "%s-%s.png" % (name, Walk.shown or "system")))


    def wallpaper(self, shot, area):
        """The list area's own colour, from a band no bubble reaches."""
        return mode_colour(shot.pixels(Rect(area.x + 2, area.y + 2, 4, area.h - 4)))

    def assert_profile_avatar(self, shot):
        """The settings tab's avatar: a 42 px disc left of the name, not under it."""
        d = self.d
        profile, name = d.item("settings-profile"), d.item("settings-profile-name")
        self.assertGreaterEqual(name.x - profile.x, 42 + 14 - 1, "the name %r starts over the avatar" % name)
        sheet = shot.pixel(profile.right - 4, profile.bottom - 2)
        left = Rect(profile.x - 4, profile.y - 4, max(0, name.x - profile.x), profile.h + 8)
        disc = [(x, y) for y in range(int(left.y), int(left.bottom)) for x in range(int(left.x), int(left.right))
                if not near(shot.pixel(x, y), sheet, 6)]
        self.assertTrue(disc, "no avatar drawn left of the name")
        xs, ys = [p[0] for p in disc], [p[1] for p in disc]
        self.assertTrue(40 <= max(xs) - min(xs) + 1 <= 44 and 40 <= max(ys) - min(ys) + 1 <= 44,
                        "the avatar is %d x %d px" % (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1))

    # The walk
    def test_1a_signing_in_to_the_demo_reaches_the_workspace(self):
        d = self.d
        self.assertTrue(self.in_workspace())
        shot = d.shot()
        self.assertTrue(near(shot.pixel(5, HEIGHT // 2), RAIL, 4), "the navigation rail is drawn")
        self.assertEqual(len(d.items(prefix="tab-")), 5)

    def test_1b_the_settings_avatar_at_first_sight(self):
        """Fault 8: the settings tab's avatar as it first appears after
        signing in (a later layout pass hides the collapse)."""
        d = self.d
        d.click(d.item("tab-4"))
        shot = d.settled_shot(d.wait_item("settings-profile"))
        self.save(shot, "settings-first")
        self.assert_profile_avatar(shot)

    def test_2_esc_and_back_stay_in_the_workspace(self):
        """Fault 1: Esc, the back keys and the mouse back button never leave
        the workspace; in the narrow layout they close the open thread."""
        d = self.d
        d.click(d.item("tab-0"))
        d.key("Escape")
        self.assertTrue(self.in_workspace(), "Esc on the list left the workspace")
        area = self.open_thread(ARCHIVE)
        for name, press in (("Esc", lambda: d.key("Escape")),
                            ("Alt+Left", lambda: d.key("alt+Left")),
                            ("the mouse back button", lambda: d.click(area.centre, button=8))):
            press()
            time.sleep(0.4)
            self.assertTrue(self.in_workspace(), name + " left the workspace")
            self.assertTrue(near(d.shot().pixel(5, HEIGHT // 2), RAIL, 4), name + ": the rail is gone")
            self.assertIsNotNone(d.item("thread"), name + " closed the thread beside the list")

        # Narrow: the thread covers the list, Esc closes it, the next Esc stays.
        d.resize(600, HEIGHT)
        self.open_thread(ARCHIVE)
        self.assertIsNotNone(d.item("thread-back"))
        d.key("Escape")
        wait_for("the thread closed", lambda: d.item("thread") is None)
        self.assertTrue(self.in_workspace(), "Esc over a narrow thread left the workspace")
        self.assertIsNotNone(d.item("conversations"), "the list is back")
        d.key("Escape")
        time.sleep(0.4)
        self.assertTrue(self.in_workspace(), "Esc on the narrow list left the workspace")

    def assert_bubbles_in(self, theme, shot, area, bubbles):
        """Every bubble's fill and text in `theme`: light text on a dark fill,
        or dark text on a light fill, and far apart."""
        for b in bubbles:
            ident = b.name.split("-", 1)[1]
            text = self.d.item("formatted-" + ident)
            fill = mode_colour(shot.pixels(Rect(b.x + 8, b.y + 8, b.w - 16, b.h - 16)))
            ink = (max if theme == "dark" else min)(shot.pixels(text), key=luminance)
            what = "%s in %s: fill %s, text %s" % (b.name, theme, fill, ink)
            if theme == "dark":
                self.assertLess(luminance(fill), 100, what)
                self.assertGreater(luminance(ink), 170, what)
            else:
                self.assertGreater(luminance(fill), 200, what)
                self.assertLess(luminance(ink), 90, what)

    def test_3_theme_switch_repaints_the_open_thread(self):
        """Fault 2: switching the theme while a thread is open repaints its
        bubbles: no white text on white, no dark text on dark."""
        d = self.d
        area = self.open_thread(ARCHIVE)
        for theme in (self.other, self.theme):
            self.choose_theme(theme)  # the settings tab; the thread stays open beside it
            self.assertIsNotNone(d.item("thread"))
            shot = d.settled_shot(area)
            self.save(shot, "thread-after-switch")
            bubbles = [b for b in self.bubbles(area) if d.item("formatted-" + b.name.split("-", 1)[1])]
            self.assertGreaterEqual(len(bubbles), 3)
            mine = [b for b in bubbles if abs(b.right - (area.right - 12)) <= 1]
            self.assertTrue(mine, "an own bubble is among them")
            self.assert_bubbles_in(theme, shot, area, bubbles)

    def choose_accent(self, index):
        d = self.d
        d.click(d.item("thread-look"))
        d.click(d.wait_item("accent-%d" % index))
        d.click(d.item("apply-look"))
        wait_for("the sheet closed", lambda: d.item("appearance-sheet") is None)

    def test_3b_a_new_accent_repaints_the_open_thread(self):
        """Fault 2: an accent chosen while the thread is open tints its own
        bubbles at once, without reopening the conversation."""
        d = self.d
        area = self.open_thread(ARCHIVE)
        sheet = (0x17, 0x24, 0x3A) if self.theme == "dark" else (0xFF, 0xFF, 0xFF)
        share = 0.35 if self.theme == "dark" else 0.16
        try:
            for index, colour in ((1, (0x15, 0x95, 0x7F)), (0, (0x34, 0x64, 0xEB))):  # "Мята", then back to "Синий"
                self.choose_accent(index)
                shot = d.settled_shot(area)
                self.save(shot, "thread-after-accent-%d" % index)
                expected = tuple(round(s + (c - s) * share) for s, c in zip(sheet, colour))
                mine = [b for b in self.bubbles(area) if abs(b.right - (area.right - 12)) <= 1]
                self.assertTrue(mine, "an own bubble in view")
                for b in mine:
                    fill = mode_colour(shot.pixels(Rect(b.x + 8, b.y + 8, b.w - 16, b.h - 16)))
                    self.assertTrue(near(fill, expected, 4), "%r: fill %s, the accent's tint is %s" % (b, fill, expected))
        finally:
            if d.item("appearance-sheet"):
                self.close_popups()

    def test_4_menu_on_the_bottom_bubble_fits_the_window(self):
        """Fault 6: the message menu of the lowest bubble lies wholly inside
        the window, every entry on the drawn sheet. This is the walk's first
        menu: a menu opened once before knows its height and hides the fault."""
        d = self.d
        area = self.open_thread(ARCHIVE)
        bottom = self.bubbles(area)[-1]
        d.click(d.item("actions-" + bottom.name.split("-", 1)[1]), settle=0.7)
        menu = d.wait_item("message-menu")
        entries = sorted([e for e in d.items(prefix="menu-") if e.name != "menu-dialogs"], key=lambda e: e.y)
        self.assertGreaterEqual(len(entries), 3)
        shot = d.settled_shot(menu)
        self.save(shot, "menu-bottom")
        window = d.window_rect()
        self.assertTrue(menu.inside(window), "the menu %r leaves the window" % menu)
        sheet = shot.pixel(menu.x + menu.w / 2, menu.y + 3)
        for e in entries:
            self.assertTrue(e.inside(window), "%r is outside the window" % e)
            self.assertTrue(e.inside(menu, slack=1), "%r hangs off the menu %r" % (e, menu))
            # The menu's padding beside the entry (the entry itself may be lit by the pointer).
            self.assertTrue(near(shot.pixel(menu.x + 3, e.y + e.h / 2), sheet, 6), "%r is not on the sheet" % e)
        # The sheet's rounded bottom is in the window: where the sheet ends, its
        # corner shows the dimmed page beside it.
        below = [shot.pixel(menu.x + menu.w / 2, y) for y in range(int(entries[-1].bottom), window.h)]
        end = int(entries[-1].bottom) + next((i for i, p in enumerate(below) if not near(p, sheet, 6)), len(below))
        corner = shot.pixel(menu.x + 2, end - 2)
        self.assertFalse(near(corner, sheet, 6), "the sheet's bottom corners are cut off at y %d" % end)

    def test_5_one_menu_per_secondary_click(self):
        """Fault 6: a secondary click on a message's text opens the message
        menu alone, not the text's copy menu over it. Fault 1: Esc then
        closes that menu and only the menu."""
        d = self.d
        area = self.open_thread(ARCHIVE)
        bottom = self.bubbles(area)[-1]
        text = d.item("formatted-" + bottom.name.split("-", 1)[1])
        d.click((text.x + 20, text.y + text.h / 2), button=3, settle=0.7)
        self.save(d.shot(), "menu-secondary-click")
        with self.subTest("one menu"):
            self.assertIsNotNone(d.item("message-menu"), "the message menu opens")
            self.assertIsNone(d.item("message-text-menu"), "the text's menu opened as well")
        self.close_popups()

        d.click(d.item("actions-" + bottom.name.split("-", 1)[1]))
        d.wait_item("message-menu")
        d.key("Escape")
        self.assertTrue(self.in_workspace(), "Esc on the menu left the workspace")
        shot = d.settled_shot(Rect(0, 0, 86, HEIGHT))
        self.save(shot, "menu-after-esc")
        self.assertIsNone(d.item("message-menu"), "Esc leaves the message menu open")
        self.assertTrue(near(shot.pixel(5, HEIGHT // 2), RAIL, 4), "the page stays dimmed under a menu")

    def test_6_a_sent_message_is_whole_in_view(self):
        """Fault 5: after a send the list ends with the whole new bubble, its
        time row included; the input is empty again."""
        d = self.d
        area = self.open_thread(ARCHIVE)
        before = {b.name for b in d.items(prefix="bubble-", visible=False)}
        words = "Проверю смету сегодня вечером и отпишусь в этой теме до конца дня"
        self.type_into("message-input", words)
        d.key("Return", settle=1.0)
        new = wait_for("the new bubble", lambda: [b for b in d.items(prefix="bubble-") if b.name not in before])
        self.assertEqual(len(new), 1)
        time.sleep(0.5)
        bubble = d.item(new[0].name)
        actions = d.item("actions-" + bubble.name.split("-", 1)[1])
        self.assertEqual(d.item("message-input").text, "", "the input is cleared")
        shot = d.settled_shot(area)
        self.save(shot, "thread-after-send")
        self.assertTrue(bubble.inside(area), "the new bubble %r is cut by the list area %r" % (bubble, area))
        self.assertTrue(actions.inside(area), "its time row %r is cut" % actions)
        # Pixels: the list area's last rows under the bubble show the wallpaper, not the bubble.
        wall = self.wallpaper(shot, area)
        strip = Rect(bubble.x + 20, area.bottom - 3, bubble.w - 40, 2)
        self.assertTrue(all(near(p, wall, 8) for p in shot.pixels(strip)), "the bubble runs past the list's end")
        fill = shot.pixel(bubble.x + 20, actions.y + actions.h / 2)
        row = Rect(actions.x - 100, actions.y, 100, actions.h)
        self.assertTrue(any(abs(luminance(p) - luminance(fill)) > 60 for p in shot.pixels(row)),
                        "the time is drawn in the bubble's last row")

    def test_7_narrow_window_keeps_every_bubble_in_the_pane(self):
        """Fault 4: at 820 px (still the wide layout) no bubble, time or
        actions button crosses the thread pane's edges."""
        d = self.d
        self.open_thread(ARCHIVE)
        d.resize(820, HEIGHT)
        d.move(40, HEIGHT - 40)  # off the list, so its scroll bar stays hidden
        time.sleep(0.8)
        self.assertIsNotNone(d.item("desktop-rail"), "820 px is still the wide layout")
        area = d.item("thread-area")
        shot = d.settled_shot(area)
        self.save(shot, "narrow")
        shown = [b for b in d.items(prefix="bubble-") if b.bottom > area.y and b.y < area.bottom]
        self.assertGreaterEqual(len(shown), 3)
        for b in shown + [a for a in d.items(prefix="actions-") if a.bottom > area.y and a.y < area.bottom]:
            self.assertGreaterEqual(b.x, area.x - 0.5, "%r crosses the pane's left edge %g" % (b, area.x))
            self.assertLessEqual(b.right, area.right + 0.5, "%r crosses the pane's right edge %g" % (b, area.right))
        wall = self.wallpaper(shot, area)
        for name, band in (("left", Rect(area.x, area.y, 8, area.h)), ("right", Rect(area.right - 8, area.y, 8, area.h))):
            strays = [p for p in shot.pixels(band) if not near(p, wall, 8)]
            self.assertLess(len(strays), 10, "something is drawn over the pane's %s edge" % name)

    def test_8_avatars(self):
        """Fault 8: the settings tab's avatar stays a disc beside the name in
        the walk's theme; the demo thread has no photo column; a one-to-one
        row shows its initials disc."""
        d = self.d
        d.click(d.item("tab-4"))
        shot = d.settled_shot(d.wait_item("settings-profile"))
        self.save(shot, "settings")
        self.assert_profile_avatar(shot)

        # Others' bubbles in the demo: at the pane's 12 px margin, nothing drawn beside them.
        area = self.open_thread(ARCHIVE)
        shot = d.settled_shot(area)
        wall = self.wallpaper(shot, area)
        others = [b for b in self.bubbles(area) if abs(b.right - (area.right - 12)) > 1]
        self.assertGreaterEqual(len(others), 2)
        for b in others:
            band = Rect(area.x + 2, b.y, max(1, b.x - area.x - 4), b.h)
            self.assertTrue(all(near(p, wall, 8) for p in shot.pixels(band)), "a photo column beside %r" % b)
            self.assertLessEqual(abs(b.x - (area.x + 12)), 1, "%r is pushed off the pane's margin" % b)

        # The thread header in the demo: no photo, so the title follows the 12 px gap.
        for title in (ARCHIVE, DIRECT):
            self.open_thread(title)
            pane, label = d.item("thread"), d.item("thread-title")
            shot = d.settled_shot(Rect(pane.x, 0, pane.w, 60))
            header = shot.pixel(pane.x + 2, label.y + label.h / 2)
            band = Rect(pane.x + 1, label.y - 8, label.x - pane.x - 2, label.h + 16)
            self.assertTrue(all(near(p, header, 8) for p in shot.pixels(band)), "something drawn before the title")
            self.assertLessEqual(abs(label.x - (pane.x + 12)), 1, "the title of %s starts at +%g, not +12" %
                                 (title, label.x - pane.x))

        d.click(d.item("tab-0"))
        row = wait_for("the rows", self.rows)[1]
        avatar = [a for a in d.items(prefix="avatar-") if a.inside(row)]
        self.assertEqual(len(avatar), 1, "one avatar in the row of " + DIRECT)
        a = avatar[0]
        shot = d.settled_shot(a)
        self.assertTrue(40 <= a.w <= 50 and 40 <= a.h <= 50, repr(a))
        rowfill = shot.pixel(row.x + 4, row.y + 4)
        inked = [p for p in shot.pixels(a) if not near(p, rowfill, 6)]
        self.assertGreater(len(inked), 0.6 * a.w * a.h, "the one-to-one row's avatar disc is drawn")


def main():
    global PELLIX, PLUGINS
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PELLIX, PLUGINS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()
