/*
 * Runs the copy and save functions against scratch folders and a fake clipboard, then reads the
 * results back from disk or clipboard to check format, size, scale and the screen-capture mark.
 * Two generated images steer the choice of format: flat blocks that should stay PNG and noisy
 * gradients that should pass as a photograph. Most tests walk a table of cases in one folder. The
 * last one makes writes fail partway and compares file contents and folder listing with a snapshot
 * taken before.
 */
#include "output/output.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "core/whole_file.h"
#include "files/files.h"
#include "imaging/platform/images.h"
#include "settings/settings.h"
#include "support/disk_full.h"
#include "support/scratch.h"

using namespace dornak;
namespace fs = std::filesystem;

namespace {

using ScratchDir = dornak::testing::ScratchDir;
using dornak::testing::read_bytes;
using dornak::testing::read_file;

// Looks only at the first two bytes, the JPEG start marker; the size test comes first so that
// short or empty input is not indexed.
bool is_jpeg(const std::vector<std::uint8_t>& b) { return b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8; }
bool is_png(const std::vector<std::uint8_t>& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P'; }

// getxattr returns the length of the value, or -1 if the attribute is missing or larger than the
// buffer. Requiring exactly 42 bytes therefore rejects a missing, shortened or longer mark before
// the contents are compared.
bool marked(const fs::path& p) {
  std::array<std::uint8_t, 64> value{};
  auto n = getxattr(p.c_str(), files::kScreenCaptureAttribute, value.data(), value.size());
  return n == 42 && std::equal(files::kScreenCaptureValue.begin(), files::kScreenCaptureValue.end(), value.begin());
}

// Flat colour blocks, as a screenshot of a text window has.
imaging::Image flat(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &rgba[(std::size_t{y} * w + x) * 4];
      // Blocks of 7 by 11 pixels, one in five of them dark: x from 0 to 6 in the first rows is
      // ink, and the next ink there starts at x = 35.
      bool ink = (x / 7 + y / 11) % 5 == 0;
      p[0] = p[1] = p[2] = ink ? 30 : 245;
      p[3] = 255;
    }
  return imaging::Image::from_rgba(w, h, std::move(rgba));
}

// Colours that change from pixel to pixel, as a photograph has.
imaging::Image photo(std::uint32_t w, std::uint32_t h) {
  // The fixed seed draws the same picture in every run, so the photograph test and the encoded
  // sizes do not vary.
  std::mt19937 rng(3);
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Recovers column and row from the byte offset: in an image 400 wide, i = 1600 is pixel 400,
    // so x = 0 and y = 1.
    std::size_t x = (i / 4) % w, y = (i / 4) / w;
    // The cast wraps above 255: at the right edge of a 400 pixel row the gradient is 254, and with
    // a grain of 23 the sum 277 is stored as 21.
    rgba[i] = static_cast<std::uint8_t>(x * 255 / w + rng() % 24);
    rgba[i + 1] = static_cast<std::uint8_t>(y * 255 / h + rng() % 24);
    rgba[i + 2] = static_cast<std::uint8_t>(128 + rng() % 64);
    rgba[i + 3] = 255;
  }
  return imaging::Image::from_rgba(w, h, std::move(rgba));
}

// The defaults, Auto and no downscaling, let a test name only what it is about.
settings::Settings in_folder(const fs::path& folder, settings::SaveFormat format = settings::SaveFormat::Auto,
                             bool downscale = false) {
  settings::Settings s;
  s.save_folder = folder.string();
  s.save_format = format;
  s.downscale_on_save = downscale;
  return s;
}

TEST(Save, FormatByTheSettingAndThePhotographTest) {
  ScratchDir dir;
  struct Case {
    settings::SaveFormat format;
    bool photograph;
    const char* extension;
  };
  // The first two rows differ only in the image, so they show the photograph test at work; the
  // third shows that a PNG setting overrules it.
  const Case cases[] = {
      {settings::SaveFormat::Auto, true, ".jpg"},
      {settings::SaveFormat::Auto, false, ".png"},
      {settings::SaveFormat::Png, true, ".png"},
  };
  for (const auto& c : cases) {
    auto path = output::save(c.photograph ? photo(400, 300) : flat(400, 300), in_folder(dir.path(), c.format), 1);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(path->extension(), c.extension);
    auto bytes = read_bytes(*path);
    EXPECT_TRUE(std::string(c.extension) == ".jpg" ? is_jpeg(bytes) : is_png(bytes));
    // The optional number before the extension allows for several saves within one second, which
    // this loop can easily produce in its single folder.
    EXPECT_TRUE(std::regex_match(path->filename().string(),
                                 std::regex(R"(Dornak \d{4}-\d\d-\d\d um \d\d\.\d\d\.\d\d( \d+)?\.(png|jpg))")))
        << *path;
    EXPECT_TRUE(marked(*path));
  }
}

// A PNG already at hand is the file when the file is a PNG of the image as it is; a JPEG or a
// downscaled file is encoded from the image.
TEST(Save, FromThePngAtHand) {
  ScratchDir dir;
  struct Case {
    settings::SaveFormat format;
    bool photograph;
    double scale;
    bool downscale;
    bool written_as_given;
    const char* extension;
  };
  // Rows two and three differ only in the downscale setting, which decides whether the given bytes
  // may be used. Rows four and five give the same photograph: the PNG setting takes the bytes,
  // Auto turns them into a JPEG.
  const Case cases[] = {
      {settings::SaveFormat::Png, false, 1, false, true, ".png"},
      {settings::SaveFormat::Auto, false, 2, true, false, ".png"},
      {settings::SaveFormat::Auto, false, 2, false, true, ".png"},
      {settings::SaveFormat::Png, true, 1, false, true, ".png"},
      {settings::SaveFormat::Auto, true, 1, false, false, ".jpg"},
  };
  for (const auto& c : cases) {
    const auto image = c.photograph ? photo(400, 300) : flat(400, 300);
    // Encoded at the scale of the case, because `save` expects the PNG to carry the same scale it
    // is given.
    const auto png = *imaging::platform::encode_png(image, c.scale, imaging::platform::PngSpeed::Fast);
    auto path = output::save(image, in_folder(dir.path(), c.format, c.downscale), c.scale, png);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(path->extension(), c.extension);
    const auto bytes = read_bytes(*path);
    // Compared in both directions: equal bytes prove the PNG was passed through, and different
    // ones that a fresh encoding took place.
    EXPECT_EQ(bytes == png, c.written_as_given) << *path;
    EXPECT_TRUE(marked(*path));
    if (c.written_as_given) {
      auto decoded = imaging::platform::decode(bytes);
      ASSERT_TRUE(decoded);
      // Equal bytes alone would not show that the file is the right picture, so its pixels and
      // scale are checked against the source too.
      EXPECT_TRUE(std::ranges::equal(decoded->image.bytes(), image.bytes()));
      EXPECT_EQ(decoded->scale, c.scale);
    }
  }
}

TEST(Save, MissingFolderIsCreatedAndAnImpossibleOneFailsWithoutAFile) {
  ScratchDir dir;
  // Neither "a" nor "b" exists yet, so both levels have to be created.
  auto path = output::save(flat(10, 10), in_folder(dir.path() / "a" / "b"), 1);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(path->parent_path(), dir.path() / "a" / "b");

  // An ordinary file stands where a parent folder would be needed, so the folder cannot be
  // created, whatever the user's rights. The temporary stream closes at the end of the statement.
  std::ofstream(dir.path() / "datei") << "x";
  auto failed = output::save(flat(10, 10), in_folder(dir.path() / "datei" / "b"), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Speichern fehlgeschlagen: Not a directory");
  EXPECT_NE(failed.error().io_error(), nullptr);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // a/ and datei
}

TEST(Save, DownscaleToPointsWhenAsked) {
  ScratchDir dir;
  struct Case {
    std::uint32_t w, h;
    double scale;
    bool downscale;
    std::uint32_t saved_w, saved_h;
    double saved_scale;
  };
  // In the second row 1/3 rounds to 0 and is lifted to 1. The last row keeps all its pixels, so
  // the file has to record scale 2, whereas a downscaled one records 1.
  const Case cases[] = {
      {1001, 3, 2, true, 501, 2, 1},  // 500.5 and 1.5 round up
      {1, 1, 3, true, 1, 1, 1},
      {40, 20, 1, true, 40, 20, 1},  // scale 1: unchanged, 72 dpi
      {40, 20, 2, false, 40, 20, 2},
  };
  for (const auto& c : cases) {
    auto path = output::save(flat(c.w, c.h), in_folder(dir.path(), settings::SaveFormat::Png, c.downscale), c.scale);
    ASSERT_TRUE(path) << path.error().text();
    auto decoded = imaging::platform::decode(read_bytes(*path));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image.width(), c.saved_w);
    EXPECT_EQ(decoded->image.height(), c.saved_h);
    EXPECT_EQ(decoded->scale, c.saved_scale);
  }
  // 5 / 2 = 2.5 must become 3; rounding halves to the even number would give 2.
  EXPECT_EQ(output::downscaled_size(3, 5, 2), std::make_pair(2u, 3u));
}

TEST(Save, WithoutAFolderSettingIntoTheDesktop) {
  ScratchDir home;
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // Both variables are redirected before the save, so that neither the home nor the configuration
  // of the account running the tests can decide where the desktop is.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  auto path = output::save(flat(8, 8), settings::Settings{}, 1);
  // The environment is put back before the first assertion: a failing ASSERT returns at once and
  // would otherwise leave later tests with a deleted home.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", saved_home.c_str(), 1);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(path->parent_path(), home.path() / "Desktop");
}

TEST(SaveAs, FormatByExtensionNameKeptAndOldFileReplaced) {
  ScratchDir dir;
  struct Case {
    const char* name;
    bool jpeg;
  };
  // Each row saves a photographic image, so the PNG rows show that the name decides and not the
  // content. "jpe" is not among the known extensions and counts as any other name.
  const Case cases[] = {{"a.JPEG", true}, {"b.Jpg", true}, {"c.jpe", false}, {"ohne", false}, {"d.png", false}};
  for (const auto& c : cases) {
    auto target = dir.path() / c.name;
    auto saved = output::save_as(photo(64, 64), settings::Settings{}, target, 1);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().debug();
    auto bytes = read_bytes(target);
    EXPECT_EQ(is_jpeg(bytes), c.jpeg) << c.name;
    EXPECT_EQ(is_png(bytes), !c.jpeg) << c.name;
    EXPECT_TRUE(marked(target)) << c.name;
  }
  // Starts from a file that is no image, so finding a PNG signature afterwards proves the old
  // content was replaced. With the five names above and the link below, this makes the seven
  // entries counted at the end; a leftover temporary file would be an eighth.
  std::ofstream(dir.path() / "alt.png") << "alter Inhalt";
  ASSERT_TRUE(output::save_as(flat(16, 16), settings::Settings{}, dir.path() / "alt.png", 1));
  EXPECT_TRUE(is_png(read_bytes(dir.path() / "alt.png")));
  // A link chosen as the target: the file it names is replaced, the link stays.
  fs::create_symlink(dir.path() / "alt.png", dir.path() / "verweis.png");
  ASSERT_TRUE(output::save_as(photo(16, 16), settings::Settings{}, dir.path() / "verweis.png", 1));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "verweis.png"));
  EXPECT_EQ(read_bytes(dir.path() / "alt.png"), read_bytes(dir.path() / "verweis.png"));
  // Nothing but the targets is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 7);
}

TEST(SaveAs, FolderThatDoesNotExistFails) {
  ScratchDir dir;
  // Unlike `save`, which creates its folder, `save_as` reports the missing one, and the last check
  // makes sure it did not create it either.
  auto result = output::save_as(flat(8, 8), settings::Settings{}, dir.path() / "fehlt" / "x.png", 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Speichern fehlgeschlagen: No such file or directory");
  EXPECT_EQ(result.error().debug(), "Io(No such file or directory)");
  EXPECT_FALSE(fs::exists(dir.path() / "fehlt"));
}

TEST(SaveAs, APathWithNulWritesNothing) {
  ScratchDir dir;
  // The name the system would see if the path were cut at the NUL; the empty folder at the end
  // shows that this file was not written.
  const fs::path cut = dir.path() / "a.png";
  // The NUL is added as a string of length one, since a literal would end at it and the path would
  // lose its tail.
  const fs::path target(cut.string() + std::string(1, '\0') + ".jpg");
  auto result = output::save_as(flat(8, 8), settings::Settings{}, target, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Speichern fehlgeschlagen: Invalid argument");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Copy, FullSizePngAtTheScalesResolutionWhateverTheSaveSettings) {
  clipboard::platform::FakeClipboard clipboard;
  // The scale of 2 must turn up only as the resolution: 120 by 80 pixels stay 120 by 80.
  ASSERT_TRUE(output::copy(flat(120, 80), 2, clipboard));
  auto png = clipboard.contents().png;
  ASSERT_TRUE(png);
  auto decoded = imaging::platform::decode(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width(), 120u);
  EXPECT_EQ(decoded->image.height(), 80u);
  EXPECT_EQ(decoded->scale, 2);

  // An empty image fails in the encoder, so the error is an image error and carries no system
  // code.
  auto failed = output::copy(imaging::Image{}, 1, clipboard);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().image_error(), nullptr);
  EXPECT_EQ(failed.error().io_error(), nullptr);
}

// Settings, saved captures and save-as all write through one facility: a write that fails
// halfway, through the facility's fault or on a disk that is really full (a file-size limit),
// leaves every earlier file whole and nothing half-written beside it.
TEST(WholeFileWrites, AWriteThatFailsHalfwayLeavesEveryEarlierFileWhole) {
  // Each round gets its own folder and its own files, so the second does not depend on what the
  // first left behind.
  for (const bool real_disk : {false, true}) {
    SCOPED_TRACE(real_disk ? "file-size limit" : "write fault");
    ScratchDir dir;
    const fs::path captures = dir / "Aufnahmen";
    const fs::path settings_file = dir / "settings.json";
    const fs::path picture = dir / "Bild.png";
    settings::Settings before;
    before.esc_saves = true;
    ASSERT_TRUE(settings::write(settings_file, before));
    ASSERT_TRUE(output::save_as(flat(40, 30), in_folder(captures), picture, 1));
    auto earlier = output::save(flat(40, 30), in_folder(captures), 1);
    ASSERT_TRUE(earlier) << earlier.error().text();
    const std::string settings_text = read_file(settings_file);
    const auto picture_bytes = read_bytes(picture);
    const auto earlier_bytes = read_bytes(*earlier);
    // Lists all levels, so a stray file in the captures folder is noticed too. The names are
    // sorted because directory iteration has no fixed order.
    auto listing = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(dir.path())) names.push_back(e.path().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto names = listing();

    {
      // Larger than any file here is at first, smaller than each file written below.
      std::optional<whole_file::testing::WriteFault> fault;
      // Only one of the two is set in each round. Both end with this block, so the comparisons
      // after it run without fault or limit.
      std::optional<dornak::testing::FileSizeLimit> limit;
      const std::size_t bytes = std::max({settings_text.size(), picture_bytes.size(), earlier_bytes.size()});
      if (real_disk) {
        limit.emplace(bytes);
      } else {
        fault.emplace(bytes);
      }
      settings::Settings next = before;
      // The long folder name is there only to make the settings text larger than the allowed
      // number of bytes.
      next.save_folder = std::string(2000, 'x');
      auto saved = settings::write(settings_file, next);
      EXPECT_FALSE(saved);
      // Aims at the existing picture, so it tests replacement; the `save` after it tests a new
      // file, of which no trace may remain.
      auto saved_as = output::save_as(photo(400, 300), in_folder(captures), picture, 1);
      ASSERT_FALSE(saved_as);
      // Searching backwards from position 0 can only match at the start, so this checks the prefix
      // and leaves the system's message open.
      EXPECT_EQ(saved_as.error().text().rfind("Speichern fehlgeschlagen: ", 0), 0u) << saved_as.error().text();
      auto capture = output::save(photo(400, 300), in_folder(captures), 1);
      EXPECT_FALSE(capture);
      // The exact messages are pinned only for the injected fault; for the file-size limit the
      // wording is left open.
      if (!real_disk) {
        EXPECT_EQ(saved.error(), "No space left on device (os error 28)");
        EXPECT_EQ(saved_as.error().text(), "Speichern fehlgeschlagen: No space left on device");
      }
    }
    // Contents and names are both needed: the first three checks find a damaged file, the listing
    // finds one that was added or lost.
    EXPECT_EQ(read_file(settings_file), settings_text);
    EXPECT_EQ(read_bytes(picture), picture_bytes);
    EXPECT_EQ(read_bytes(*earlier), earlier_bytes);
    EXPECT_EQ(listing(), names);
  }
}

}  // namespace
