/*
 * Runs the capture flows, file and clipboard opening, and recognition against a rig of fakes, and
 * reads the result from what those fakes recorded. The first part calls deliver() directly and
 * checks where a shot ends up: clipboard, folder, shot store, window and notifications. The second
 * part starts the flows that lead to a delivery, swapping in fake displays, windows, a pointer or
 * dialog answers beforehand. The last part replaces the recognition engine and looks at the
 * clipboard afterwards. Table tests build a fresh rig for each row where state would otherwise
 * leak, so the order of those rows does not matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "actions/test_support.h"
#include "imaging/platform/images.h"
#include "windows/windows.h"

namespace dornak::actions {
namespace {

using capture::Rect;
using capture::platform::FakeSource;
using settings::AreaOpens;
using testing::flat_image;
using testing::Rig;

// The three flags go positionally into after_capture as show, copy, save, so after(false, true,
// false) means copy only. opens matters for area captures alone, as the thumbnail rows below show.
settings::Settings after(bool show, bool copy, bool save, AreaOpens opens = AreaOpens::Editor) {
  settings::Settings s;
  s.after_capture = {show, copy, save};
  s.area_opens = opens;
  s.save_format = settings::SaveFormat::Png;
  return s;
}

// The result is dereferenced unchecked, so the image must be one that can be encoded. The scale
// travels inside the PNG: LoadClipboard encodes 12x10 at 2 and gets a shot with scale 2 back.
std::vector<std::uint8_t> png_of(const imaging::Image& image, double scale = 1) {
  return *imaging::platform::encode_png(image, scale, imaging::platform::PngSpeed::Fast);
}

// The windows that got "shot-ready", in order.
std::vector<std::string> shot_ready_targets(const shell::FakeShell& shell) {
  std::vector<std::string> out;
  for (const auto& emitted : shell.emitted()) {
    // An event sent without a target is listed as "<alle>" rather than skipped, so an unwanted
    // broadcast breaks the comparison instead of going unnoticed.
    if (emitted.event == kShotReadyEvent) out.push_back(emitted.target.value_or("<alle>"));
  }
  return out;
}

// ---- Delivery ----

struct DeliveryRow {
  const char* name;
  settings::Settings settings;
  // Part of the choice of window: with the same thumbnail setting an area goes to "thumbnail",
  // while full screen and window captures go to "editor".
  CaptureSource source;
  bool copied;
  // How many files the save folder holds afterwards; the rig is new for each row, so this is also
  // the number written by that delivery.
  std::size_t files;
  const char* shown;                  // the window that got "shot-ready", "" for none
  std::vector<const char*> notified;  // titles, in order
};

// Walks the combinations of show, copy and save for the different sources. The rows fix three
// rules: a notification comes only when no window is shown, "Gespeichert" precedes "Kopiert", and
// an imported image opens in the editor even with show off, without being copied or saved.
TEST(Deliver, FollowsTheSettingsInOrder) {
  const DeliveryRow rows[] = {
      {"defaults", settings::Settings{}, CaptureSource::Fullscreen, false, 0, "editor", {}},
      {"copy only", after(false, true, false), CaptureSource::Fullscreen, true, 0, "", {"Kopiert"}},
      {"save and copy", after(false, true, true), CaptureSource::Fullscreen, true, 1, "", {"Gespeichert", "Kopiert"}},
      {"save only", after(false, false, true), CaptureSource::Window, false, 1, "", {"Gespeichert"}},
      {"nothing", after(false, false, false), CaptureSource::Fullscreen, false, 0, "", {}},
      {"shown and saved", after(true, true, true), CaptureSource::Area, true, 1, "editor", {}},
      {"area to thumbnail",
       after(true, true, false, AreaOpens::Thumbnail),
       CaptureSource::Area,
       true,
       0,
       "thumbnail",
       {}},
      {"full screen ignores thumbnail",
       after(true, false, false, AreaOpens::Thumbnail),
       CaptureSource::Fullscreen,
       false,
       0,
       "editor",
       {}},
      {"window ignores thumbnail",
       after(true, false, false, AreaOpens::Thumbnail),
       CaptureSource::Window,
       false,
       0,
       "editor",
       {}},
      {"hidden area, thumbnail set",
       after(false, true, false, AreaOpens::Thumbnail),
       CaptureSource::Area,
       true,
       0,
       "",
       {"Kopiert"}},
      {"imported opens, never copied or saved",
       after(false, true, true, AreaOpens::Thumbnail),
       CaptureSource::Imported,
       false,
       0,
       "editor",
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig per row keeps clipboard, files, windows and notifications of one row out of the
    // next.
    Rig rig(row.settings);
    const auto image = flat_image(40, 30);
    ASSERT_TRUE(deliver(rig.app, image, row.source, {0, 0, 1440, 900}, 2));

    EXPECT_EQ(rig.clipboard->contents().png.has_value(), row.copied);
    if (row.copied) {
      // Decoding gives back the scale handed to deliver(), so the copy keeps its size in points:
      // 40 pixels at scale 2 are 20 points.
      EXPECT_EQ(imaging::platform::decode(*rig.clipboard->contents().png)->scale, 2);
    }
    const auto files = rig.saved_files();
    // This has to stop the row on a mismatch, because files.at(0) is used further down for the
    // saved path.
    ASSERT_EQ(files.size(), row.files);

    auto current = rig.shots->current();
    ASSERT_TRUE(current);
    // The id is taken from the shot itself, so the comparison covers width, height and scale
    // without depending on how ids are numbered.
    EXPECT_EQ(*current, (shots::ShotInfo{current->id, 40, 30, 2}));
    EXPECT_TRUE(rig.shots->image(current->id)->image.same_as(image));

    const auto targets = shot_ready_targets(rig.shell);
    // An empty string starts with its terminating zero, so this is false for the rows that expect
    // no window.
    if (*row.shown) {
      ASSERT_EQ(targets, std::vector<std::string>{row.shown});
      // The announcement must be the last event of the delivery, and its payload is the JSON of
      // the current shot.
      EXPECT_EQ(rig.shell.emitted().back().payload, shots::to_json(*current));
      EXPECT_TRUE(rig.shell.window(row.shown)->visible);
    } else {
      EXPECT_TRUE(targets.empty());
      // Not merely hidden: with show off, no window may have been created at all.
      EXPECT_TRUE(rig.shell.labels().empty());
    }

    std::vector<std::string> titles;
    // Titles are collected first and compared as a list, which checks their order; the bodies are
    // matched to the titles afterwards.
    for (const auto& posted : rig.notifier->posted()) titles.push_back(posted.title);
    EXPECT_EQ(titles, std::vector<std::string>(row.notified.begin(), row.notified.end()));
    for (const auto& posted : rig.notifier->posted()) {
      if (posted.title == "Gespeichert") {
        EXPECT_EQ(posted.body, files.at(0).string());
      } else {
        EXPECT_EQ(posted.body, "Die Aufnahme liegt in der Zwischenablage.");
      }
    }
  }
}

// The width stays 260, the height is the scaled picture plus 40, limited to 360, and the window
// sits 20 from the right and bottom edges of the anchor. For 500x500 that is 260 + 40 = 300 high,
// x = 1440 - 260 - 20 = 1160 and y = 900 - 300 - 20 = 580. For 100x1000 the picture would need
// 2600, so the limit of 360 applies. The last case shows that the anchor's origin is added, even
// when negative: x = -1440 + 1440 - 280 = -280.
TEST(Deliver, ThumbnailGeometry) {
  const Rect display{0, 0, 1440, 900};
  struct Case {
    std::uint64_t w, h;
    Rect anchor;
    Rect expected;
  } cases[] = {
      {500, 500, display, {1160, 580, 260, 300}},
      {1000, 100, display, {1160, 814, 260, 66}},
      {100, 1000, display, {1160, 520, 260, 360}},
      {100, 0, display, {1160, 900 - (260 / 100.0 + 40) - 20, 260, 260 / 100.0 + 40}},  // no height counts as 1
      {500, 500, {-1440, 200, 1440, 900}, {-280, 780, 260, 300}},
  };
  for (const auto& c : cases) EXPECT_EQ(thumbnail_geometry(c.w, c.h, c.anchor), c.expected) << c.w << "x" << c.h;
}

// Delivers two area shots to the same window. The first fixes its look, the second its new size
// and place on another display.
TEST(Deliver, TheThumbnailIsBuiltOnceAndPlacedAnewWithoutTheFocus) {
  Rig rig(after(true, false, false, AreaOpens::Thumbnail));
  ASSERT_TRUE(deliver(rig.app, flat_image(50, 50), CaptureSource::Area, {0, 0, 1440, 900}, 1));
  const auto* thumb = rig.shell.window(kThumbnail);
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->options.title, "Vorschau");
  EXPECT_FALSE(thumb->options.decorations);
  EXPECT_FALSE(thumb->options.resizable);
  EXPECT_TRUE(thumb->options.transparent);
  EXPECT_TRUE(thumb->options.always_on_top);
  EXPECT_TRUE(thumb->options.all_workspaces);
  EXPECT_TRUE(thumb->visible);
  EXPECT_EQ(thumb->options.size, (geometry::Size{260, 300}));
  EXPECT_EQ(thumb->options.position, (geometry::Point{1160, 580}));
  // The thumbnail appears on top of what the user is doing, so showing it must not take the
  // keyboard away from there.
  EXPECT_NE(rig.shell.focused(), std::optional<std::string>("thumbnail"));

  // A flat picture on a second display: 260 * 50 / 500 = 26, plus 40 gives 66 high; x = 1440 +
  // 1920 - 280 = 3080 and y = 1080 - 66 - 20 = 994.
  ASSERT_TRUE(deliver(rig.app, flat_image(500, 50), CaptureSource::Area, {1440, 0, 1920, 1080}, 1));
  // Looked up again so that the checks read the window as it stands after the second delivery.
  thumb = rig.shell.window(kThumbnail);
  EXPECT_EQ(thumb->options.size, (geometry::Size{260, 66}));
  EXPECT_EQ(thumb->options.position, (geometry::Point{3080, 994}));
  EXPECT_EQ(shot_ready_targets(rig.shell), (std::vector<std::string>{"thumbnail", "thumbnail"}));
  EXPECT_EQ(rig.shots->size(), 1u);  // the earlier shot was discarded
}

// Pins the order copy, save, store, show: when saving fails, the clipboard already holds the
// image, while the steps after it have left no shot, window or notification.
TEST(Deliver, AFailedSaveKeepsTheCopyAndStoresNothing) {
  Rig rig;
  auto s = after(true, true, true);
  const auto blocker = rig.dir.path() / "blocker";
  // A regular file stands where a parent folder is needed, so creating "sub" below it fails with
  // ENOTDIR. Unlike missing permissions, this also fails for root.
  std::ofstream(blocker) << "x";
  s.save_folder = (blocker / "sub").string();
  ASSERT_TRUE(rig.store->set(s));
  auto delivered = deliver(rig.app, flat_image(8, 8), CaptureSource::Fullscreen, {}, 1);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(), "Speichern fehlgeschlagen: Not a directory");
  EXPECT_TRUE(rig.clipboard->contents().png.has_value());
  EXPECT_EQ(rig.shots->size(), 0u);
  EXPECT_TRUE(rig.shell.labels().empty());
  EXPECT_TRUE(rig.notifier->posted().empty());
}

// Showing is the last step, so its error reaches the caller but does not undo the storing; the
// shot can still be fetched as the current one.
TEST(Deliver, AFailureToShowKeepsTheShotCurrent) {
  Rig rig;
  rig.shell.fail_emit_with("Ereignis verloren");
  auto delivered = deliver(rig.app, flat_image(8, 8), CaptureSource::Window, {}, 1);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(), "Ereignis verloren");
  EXPECT_TRUE(rig.shots->current().has_value());
}

// An empty image already fails at encoding, which comes before the first side effect. That is why
// even the clipboard is untouched here, unlike after a failed save.
TEST(Deliver, AnImageThatCannotBeEncodedChangesNothing) {
  Rig rig(after(true, true, true));
  auto delivered = deliver(rig.app, imaging::Image(), CaptureSource::Fullscreen, {}, 1);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(rig.clipboard->writes(), 0);
  EXPECT_TRUE(rig.saved_files().empty());
  EXPECT_EQ(rig.shots->size(), 0u);
}

// ---- The capture flows ----

// Records the cursor flag of every grab.
class CursorSpy final : public capture::platform::Source {
 public:
  // Wraps the rig's own fake instead of replacing it, so content and pointer set on rig.source
  // still reach the flows.
  explicit CursorSpy(std::shared_ptr<FakeSource> inner) : inner_(std::move(inner)) {}
  void content(capture::Completion<capture::platform::Content> done) override { inner_->content(std::move(done)); }
  void grab_display(const capture::platform::Display& d, bool cursor,
                    capture::Completion<capture::platform::Grab> done) override {
    // Noted before the call is passed on, so the flag is recorded whatever the grab then answers.
    note(cursor);
    inner_->grab_display(d, cursor, std::move(done));
  }
  void grab_window(const capture::platform::Window& w, bool cursor,
                   capture::Completion<capture::platform::Grab> done) override {
    note(cursor);
    inner_->grab_window(w, cursor, std::move(done));
  }
  void pointer(capture::Completion<capture::Point> done) override { inner_->pointer(std::move(done)); }
  void frontmost(capture::Completion<capture::platform::Frontmost> done) override {
    inner_->frontmost(std::move(done));
  }
  std::vector<bool> cursors() {
    std::lock_guard lock(mutex_);
    // Hands the list over and leaves an empty one, so a second call reports only the grabs made
    // since the first.
    return std::exchange(cursors_, {});
  }

 private:
  void note(bool cursor) {
    // Guards the list, since a grab and the test's reading of it may happen on different threads.
    std::lock_guard lock(mutex_);
    cursors_.push_back(cursor);
  }
  std::shared_ptr<FakeSource> inner_;
  std::mutex mutex_;
  std::vector<bool> cursors_;
};

// Replaces the rig's content with one display at scale 2 and one window in front of it. The id 77
// and the number 4242 must agree between the window and the frontmost answer, or the active window
// would not be found.
void add_front_window(Rig& rig) {
  capture::platform::Window window;
  window.id = 77;
  window.frame = {100, 100, 300, 200};
  window.on_screen = true;
  window.owner = capture::platform::Owner{4242, "Notizen", false};
  window.title = "Liste";
  auto content = capture::platform::Content{{FakeSource::display(0, {0, 0, 1440, 900}, 2)}, {window}, {77}};
  rig.source->set_content(content);
  rig.source->set_frontmost({77, 4242});
}

// Checks the rule twice, through the flag that reaches the source and through draws_cursor()
// itself. Auto draws the cursor for the full screen only; Include and Exclude apply to all three
// flows.
TEST(Flows, TheCursorRuleOfEachFlow) {
  using settings::CursorCapture;
  struct Case {
    CursorCapture setting;
    bool fullscreen, window, repeat;
  } cases[] = {
      {CursorCapture::Auto, true, false, false},
      {CursorCapture::Include, true, true, true},
      {CursorCapture::Exclude, false, false, false},
  };
  for (const auto& c : cases) {
    // The frozen picture of the selection overlay has no cursor under any of the settings, not
    // even Include.
    EXPECT_FALSE(draws_cursor(CursorFlow::Freeze, c.setting));
    Rig rig;
    auto spy = std::make_shared<CursorSpy>(rig.source);
    // The spy must be in place before the first flow runs, as the flows take the source from the
    // services.
    rig.services->source = spy;
    add_front_window(rig);
    settings::Settings s = after(false, false, false);
    s.capture_cursor = c.setting;
    rig.set_settings(s);
    // Without a remembered area repeat_area() would only notify and grab nothing, and the list
    // below would be one entry short.
    rig.session->last_area.set(LastArea{0, {10, 10, 50, 50}});
    ASSERT_TRUE(capture_fullscreen(rig.app));
    ASSERT_TRUE(capture_active_window(rig.app));
    ASSERT_TRUE(repeat_area(rig.app));
    // One grab per flow, in the order in which they were called above.
    EXPECT_EQ(spy->cursors(), (std::vector<bool>{c.fullscreen, c.window, c.repeat}));
    EXPECT_EQ(draws_cursor(CursorFlow::Fullscreen, c.setting), c.fullscreen);
    EXPECT_EQ(draws_cursor(CursorFlow::Window, c.setting), c.window);
    EXPECT_EQ(draws_cursor(CursorFlow::RepeatArea, c.setting), c.repeat);
  }
}

TEST(Flows, FullScreenDeliversTheDisplayUnderTheMouse) {
  Rig rig(after(false, true, false));
  auto second = FakeSource::display(9, {1440, 0, 1920, 1080}, 1);
  rig.source->set_content({{FakeSource::display(0, {0, 0, 1440, 900}, 2), second}, {}, {}});
  // x = 2000 lies between 1440 and 3360, so on the second display. Had the first been taken, the
  // image would be 2880x1800 at scale 2.
  rig.source->set_pointer({2000, 500});
  ASSERT_TRUE(capture_fullscreen(rig.app));
  auto decoded = imaging::platform::decode(*rig.clipboard->contents().png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width(), 1920u);
  EXPECT_EQ(decoded->image.height(), 1080u);
  EXPECT_EQ(decoded->scale, 1);
  const auto expected = FakeSource::display_image(second);
  EXPECT_TRUE(std::equal(expected.bytes().begin(), expected.bytes().end(), decoded->image.bytes().begin()));
}

// First the error when there is no matching window, then success on the same rig once a window is
// in front.
TEST(Flows, ActiveWindow) {
  Rig rig(after(false, false, false));
  auto missing = capture_active_window(rig.app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Kein passendes Fenster gefunden");
  add_front_window(rig);
  ASSERT_TRUE(capture_active_window(rig.app));
  EXPECT_EQ(rig.shots->current()->width, 600u);  // 300 points at scale 2
}

TEST(Flows, RepeatArea) {
  Rig rig(after(false, false, false));
  // Nothing remembered: a notification, and nothing is captured.
  ASSERT_TRUE(repeat_area(rig.app));
  EXPECT_EQ(rig.notifier->posted(),
            (std::vector<notify::Posted>{
                {"Noch kein Bereich", "Nimm zuerst einen Bereich auf, dann lässt er sich wiederholen."}}));
  // The missing area must be noticed before the source is asked for anything.
  EXPECT_EQ(rig.source->grab_calls(), 0);

  // Cut afresh, pixel-exact, from the remembered display.
  auto left = FakeSource::display(5, {-1000, 0, 1000, 800}, 1);
  rig.source->set_content({{FakeSource::display(0, {0, 0, 1440, 900}, 2), left}, {}, {}});
  // The rectangle is relative to its display, not to the desktop: x is 10.5 although display 5
  // starts at -1000.
  rig.session->last_area.set(LastArea{5, {10.5, 20, 30, 40}});
  ASSERT_TRUE(repeat_area(rig.app));
  auto shot = rig.shots->image(rig.shots->current()->id);
  ASSERT_EQ(shot->image.width(), 30u);
  ASSERT_EQ(shot->image.height(), 40u);
  EXPECT_EQ(shot->scale, 1);
  // Puts the four bytes together with the first one lowest, independent of the machine's byte
  // order, to compare them with position_pixel(). As that value encodes a position, one pixel
  // proves where the cut began.
  auto pixel_at = [](const imaging::Image& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = image.row(y) + x * 4;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  };
  // 10.5 rounds half away from zero to 11; the display starts at root pixel 0 of the fake.
  EXPECT_EQ(pixel_at(shot->image, 0, 0), capture::platform::position_pixel(left.pixels.x + 11, left.pixels.y + 20));

  // The display is gone: the same rectangle from the display under the mouse, at its scale.
  rig.source->set_content({{FakeSource::display(0, {0, 0, 1440, 900}, 2)}, {}, {}});
  ASSERT_TRUE(repeat_area(rig.app));
  shot = rig.shots->image(rig.shots->current()->id);
  EXPECT_EQ(shot->image.width(), 60u);
  EXPECT_EQ(shot->scale, 2);
  // At scale 2 the origin 10.5, 20 becomes pixel 21, 40 with no rounding, and the width of 30
  // points becomes 60 pixels.
  EXPECT_EQ(pixel_at(shot->image, 0, 0), capture::platform::position_pixel(21, 40));
  EXPECT_EQ(rig.session->last_area.get(), (LastArea{5, {10.5, 20, 30, 40}}));  // unchanged

  // An area past the display's left edge is cut as the overlay cuts it: only its part on the display.
  rig.session->last_area.set(LastArea{0, {-10, 0, 100, 50}});
  ASSERT_TRUE(repeat_area(rig.app));
  shot = rig.shots->image(rig.shots->current()->id);
  // From -10 to 90 points is -20 to 180 pixels; the part left of 0 is dropped, which leaves 180
  // pixels starting at the display's first column.
  EXPECT_EQ(shot->image.width(), 180u);
  EXPECT_EQ(pixel_at(shot->image, 0, 0), capture::platform::position_pixel(0, 0));
}

// The remembered rectangle lies wholly beyond the display, so nothing remains after clipping. This
// is an error, while having no remembered area is only a notification.
TEST(Flows, RepeatAreaWithNothingLeftToCut) {
  Rig rig;
  rig.session->last_area.set(LastArea{0, {5000, 5000, 10, 10}});
  auto result = repeat_area(rig.app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Bild konnte nicht verarbeitet werden");
}

// Copy and save are switched on to show that an image from the clipboard ignores both. An empty
// clipboard counts as success with a notification, unreadable bytes as an error.
TEST(Flows, LoadClipboard) {
  Rig rig(after(false, true, true));
  ASSERT_TRUE(load_clipboard(rig.app));
  EXPECT_EQ(rig.notifier->posted(),
            (std::vector<notify::Posted>{{"Kein Bild", "Die Zwischenablage enthält kein Bild."}}));

  rig.clipboard->set_contents({std::nullopt, std::vector<std::uint8_t>{1, 2, 3, 4}, std::nullopt});
  auto broken = load_clipboard(rig.app);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Datei ist kein lesbares Bild");

  // A clipboard that cannot be read says why; one given up at the program's end says nothing.
  rig.clipboard->set_read_failure("Die Zwischenablage hat in 5 s nicht geantwortet");
  auto stalled = load_clipboard(rig.app);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "Die Zwischenablage hat in 5 s nicht geantwortet");
  // This one text is recognised by the flow and turned into success, so that leaving the program
  // brings up no error.
  rig.clipboard->set_read_failure(std::string(clipboard::platform::kReadCancelledText));
  EXPECT_TRUE(load_clipboard(rig.app));
  rig.clipboard->set_read_failure(std::nullopt);

  rig.clipboard->set_contents({std::nullopt, png_of(flat_image(12, 10), 2), std::nullopt});
  // The count so far is the baseline, so the later check does not depend on whether filling the
  // fake counts as a write.
  const int writes = rig.clipboard->writes();
  ASSERT_TRUE(load_clipboard(rig.app));
  EXPECT_EQ(shot_ready_targets(rig.shell), std::vector<std::string>{"editor"});
  EXPECT_EQ(*rig.shots->current(), (shots::ShotInfo{rig.shots->current()->id, 12, 10, 2}));
  EXPECT_EQ(rig.clipboard->writes(), writes);  // not copied back
  EXPECT_TRUE(rig.saved_files().empty());
}

// Each refused path fails for its own reason and with its own text, and none of them may leave a
// shot behind. The good file then opens in the editor without being copied or saved.
TEST(Flows, OpenFileReadsRegularImageFilesOnly) {
  Rig rig(after(false, true, true));
  const auto dir = rig.dir.path();
  const auto image = dir / "bild.png";
  {
    const auto bytes = png_of(flat_image(7, 5));
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  const auto fifo = dir / "fifo.png";
  // A blocking open for reading on a FIFO waits for a writer, and there is none here. If the file
  // type were checked after such an open, this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir / "riesig.png";
  std::ofstream(huge).close();
  // One byte over the limit, the smallest size that must be refused.
  std::filesystem::resize_file(huge, kMaxOpenFileBytes + 1);  // sparse
  const auto text = dir / "text.png";
  // The name ends in .png but the content is text, so the decision has to come from the bytes.
  std::ofstream(text) << "kein Bild";

  struct Case {
    std::filesystem::path path;
    std::string error;
  } failures[] = {
      {fifo, fifo.string() + " ist keine gewöhnliche Datei"}, {dir, dir.string() + " ist keine gewöhnliche Datei"},
      {"/dev/zero", "/dev/zero ist keine gewöhnliche Datei"}, {huge, "Datei ist zu groß (höchstens 256 MiB)"},
      {dir / "fehlt.png", "No such file or directory"},       {text, "Datei ist kein lesbares Bild"},
  };
  for (const auto& c : failures) {
    auto opened = open_file(rig.app, c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error(), c.error);
  }
  EXPECT_EQ(rig.shots->size(), 0u);

  ASSERT_TRUE(open_file(rig.app, image));
  EXPECT_EQ(rig.shots->current()->width, 7u);
  EXPECT_EQ(shot_ready_targets(rig.shell), std::vector<std::string>{"editor"});
  EXPECT_FALSE(rig.clipboard->contents().png);
  EXPECT_TRUE(rig.saved_files().empty());
  EXPECT_TRUE(rig.notifier->posted().empty());
}

// A plain path is taken literally, while a file URI has its percent escapes decoded, so %20
// becomes a space. The host must be empty or localhost, because a file on another machine cannot
// be opened as a local path; other schemes are refused too.
TEST(Flows, PathFromTheDialogsAnswer) {
  EXPECT_EQ(*path_from_answer("/home/ich/Bild 1.png"), "/home/ich/Bild 1.png");
  EXPECT_EQ(*path_from_answer("file:///home/ich/Bild%201.png"), "/home/ich/Bild 1.png");
  EXPECT_EQ(*path_from_answer("file://localhost/tmp/a.png"), "/tmp/a.png");
  EXPECT_FALSE(path_from_answer("file://anderer/tmp/a.png"));
  EXPECT_FALSE(path_from_answer("https://example.org/a.png"));
}

// Answers the open dialog as told and remembers what it was asked.
class ScriptedDialogs final : public shell::DialogProvider {
 public:
  explicit ScriptedDialogs(std::vector<std::string> answer) : answer_(std::move(answer)) {}
  void save(const shell::FileDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  // Answers before returning, so the flow's continuation already runs inside the call. The options
  // are stored first and can be checked whatever that continuation does.
  void open(const shell::FileDialogOptions& options, std::function<void(std::vector<std::string>)> done) override {
    asked.push_back(options);
    done(answer_);
  }
  std::vector<shell::FileDialogOptions> asked;

 private:
  std::vector<std::string> answer_;
};

// Goes through run() as a user action would, up to the answer of the dialog. No choice is a
// cancel, with neither shot nor error; a URI naming another host is an error.
TEST(Flows, PickAndOpenFile) {
  dornak::testing::ScratchDir dir;
  // The space and the umlaut also go unescaped into the file URI below, which must be accepted
  // like that.
  const auto image = dir.path() / "ä b.png";
  {
    const auto bytes = png_of(flat_image(3, 3));
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  struct Case {
    std::vector<std::string> answer;
    bool opened;
    bool failed;
  } cases[] = {
      {{}, false, false},
      {{image.string()}, true, false},
      {{"file://" + image.string()}, true, false},
      {{"file://elsewhere" + image.string()}, false, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto dialogs = std::make_shared<ScriptedDialogs>(c.answer);
    rig.shell.set_dialogs(dialogs);
    run(rig.app, Action::OpenFile);
    // The action may still be working in the background when run() returns, so everything below is
    // read only after it has settled.
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0], open_image_request());
    EXPECT_EQ(dialogs->asked[0].title, "Bild öffnen");
    EXPECT_EQ(dialogs->asked[0].filters,
              (std::vector<shell::FileFilter>{{"Bilder", {"png", "jpg", "jpeg", "gif", "heic", "tiff", "webp"}}}));
    EXPECT_EQ(rig.shots->current().has_value(), c.opened);
    EXPECT_EQ(rig.errors().size(), c.failed ? 1u : 0u);
  }
}

// ---- Recognition ----

TEST(Recognize, CodesBeforeTextAndNothingLeavesTheClipboard) {
  // Codes win over text when both are found, and several are joined by line breaks. With line
  // breaks removed, the hyphen at a line's end goes as well: "Zei-" and "le" become "Zeile".
  struct Case {
    ocr::Recognition recognition;
    bool remove_line_breaks;
    Recognized expected;
  } cases[] = {
      {{{"Hallo", "Welt"}, {"https://dornak.org", "4006381333931"}},
       false,
       {Found::Code, "https://dornak.org\n4006381333931"}},
      {{{"Hallo", "Welt"}, {}}, false, {Found::Text, "Hallo\nWelt"}},
      {{{"Zei-", "le"}, {}}, true, {Found::Text, "Zeile"}},
      {{{}, {}}, false, {Found::Nothing, ""}},
  };
  for (const auto& c : cases) {
    Rig rig;
    settings::Settings s;
    s.ocr_remove_line_breaks = c.remove_line_breaks;
    rig.set_settings(s);
    // A known earlier content, so that "Nothing" can be told from writing an empty text: the
    // clipboard must still say "vorher".
    rig.clipboard->set_contents({std::string("vorher"), std::nullopt, std::nullopt});
    rig.recognition = [&](const imaging::Image&) { return Result<ocr::Recognition, ocr::OcrError>(c.recognition); };
    auto result = recognize_to_clipboard(rig.app, flat_image(4, 4));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(rig.clipboard->contents().text, c.expected.found == Found::Nothing ? "vorher" : c.expected.text);
  }
  // Compared as text because a page reads these names; the "text" key is present even when nothing
  // was found.
  EXPECT_EQ(to_json(Recognized{Found::Code, "x"}).dump(), R"({"found":"code","text":"x"})");
  EXPECT_EQ(to_json(Recognized{Found::Nothing, ""}).dump(), R"({"found":"nothing","text":""})");
}

// The engine's own words are kept behind a fixed introduction, and the clipboard is not written at
// all.
TEST(Recognize, TheEnginesErrorIsPassedOn) {
  Rig rig;
  rig.recognition = [](const imaging::Image&) {
    return Result<ocr::Recognition, ocr::OcrError>(tl::make_unexpected(ocr::OcrError{"Modell fehlt"}));
  };
  auto result = recognize_to_clipboard(rig.app, flat_image(4, 4));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Texterkennung fehlgeschlagen: Modell fehlt");
  EXPECT_EQ(rig.clipboard->writes(), 0);
}

}  // namespace
}  // namespace dornak::actions
