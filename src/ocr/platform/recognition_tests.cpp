// The real engines on images drawn by the test.
#include "ocr/platform/recognition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ocr/test_images.h"

using namespace dornak::ocr;
using dornak::ocr::testing::Canvas;

namespace {

using Lines = std::vector<std::string>;

TEST(Recognize, GermanTextWithUmlautsLineByLine) {
  Canvas canvas(900, 200);
  canvas.text(20, 20, "Größere Übungen für Käthe und Jürgen");
  canvas.text(20, 70, "Straße 42, Öffnungszeiten ab 9 Uhr");
  canvas.text(20, 120, "The quick brown fox jumps over the lazy dog");
  auto result = platform::recognize(canvas.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->lines, (Lines{"Größere Übungen für Käthe und Jürgen", "Straße 42, Öffnungszeiten ab 9 Uhr",
                                  "The quick brown fox jumps over the lazy dog"}));
  EXPECT_TRUE(result->codes.empty());
}

TEST(Recognize, LightTextOnADarkTheme) {
  Canvas canvas(900, 140);
  canvas.text(20, 20, "Dunkles Thema mit heller Schrift");
  canvas.text(20, 70, "Größe und Übersicht im Fenster");
  for (std::size_t i = 0; i < canvas.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) canvas.rgba[i + c] = static_cast<std::uint8_t>(255 - canvas.rgba[i + c]);
  auto result = platform::recognize(canvas.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->lines, (Lines{"Dunkles Thema mit heller Schrift", "Größe und Übersicht im Fenster"}));
}

TEST(Recognize, TwoColumnsInterleaveByHeight) {
  Canvas canvas(1000, 260);
  canvas.text(20, 20, "Links oben beginnt");
  canvas.text(560, 60, "Rechts etwas tiefer");
  canvas.text(20, 100, "Links in der Mitte");
  canvas.text(560, 140, "Rechts weiter unten");
  canvas.text(20, 180, "Links ganz unten");
  auto result = platform::recognize(canvas.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->lines, (Lines{"Links oben beginnt", "Rechts etwas tiefer", "Links in der Mitte",
                                  "Rechts weiter unten", "Links ganz unten"}));
}

TEST(Recognize, LinesAsTheLayoutOfTheWholeImageFindsThem) {
  // Engines read lines of parts of the image ahead of the layout of the whole: laid out alone, a
  // band of two columns' lines would read as one line each, and cells of a table row far apart
  // as lines of their own.
  Canvas page(1000, 300);
  page.text(20, 10, "Überschrift über beide Spalten der Seite", 28, 0x1a1a1a, true);
  Lines columns = {"Überschrift über beide Spalten der Seite"};
  for (int i = 0; i < 5; ++i) {
    std::string n = std::to_string(i + 1);
    page.text(20, 70 + i * 26, "Links steht der erste Absatz " + n, 16);
    page.text(520, 70 + i * 26, "Rechts folgt der zweite Absatz " + n, 16);
    columns.push_back("Links steht der erste Absatz " + n);
    columns.push_back("Rechts folgt der zweite Absatz " + n);
  }
  auto result = platform::recognize(page.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->lines, columns);

  Canvas table(800, 200);
  const char* rows[][2] = {{"Name", "Wert"}, {"Summe", "120 Euro"}, {"Datum", "3. März"}};
  for (int i = 0; i < 3; ++i) {
    table.text(20, 20 + i * 40, rows[i][0]);
    table.text(300, 20 + i * 40, rows[i][1]);
  }
  result = platform::recognize(table.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->lines, (Lines{"Name Wert", "Summe 120 Euro", "Datum 3. März"}));
}

TEST(Recognize, QrCodeBarCodeAndTextInOnePass) {
  Canvas canvas(900, 420);
  canvas.text(20, 20, "Zahlung bitte bis Montag");
  canvas.qr(20, 80, "https://dornak.example/ä?x=1");
  canvas.code128(400, 120, "DORNAK-2026");
  auto result = platform::recognize(canvas.view());
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_FALSE(result->lines.empty());
  EXPECT_EQ(result->lines.front(), "Zahlung bitte bis Montag");
  auto& codes = result->codes;
  EXPECT_EQ(codes.size(), 2u);
  EXPECT_NE(std::find(codes.begin(), codes.end(), "https://dornak.example/ä?x=1"), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), "DORNAK-2026"), codes.end());
}

TEST(Recognize, CodesAsFoundEvenTwiceAndBinaryOnesSkipped) {
  Canvas twice(700, 340);
  twice.qr(20, 20, "Gleicher Inhalt");
  twice.qr(380, 20, "Gleicher Inhalt");
  auto result = platform::recognize(twice.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->codes, (Lines{"Gleicher Inhalt", "Gleicher Inhalt"}));

  Canvas binary(340, 340);
  binary.qr_bytes(20, 20, std::string("\x00\x01\xFE\xFF\x80\x90\x00\x7F\xC3", 9));
  result = platform::recognize(binary.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(result->codes.empty());
}

TEST(Recognize, TransparentBackgroundOfAnImageReadsAsPaper) {
  // Black ink of varying coverage on a fully transparent background, straight alpha: with the
  // colour taken as it is, everything would be black.
  Canvas canvas(600, 80);
  canvas.text(20, 20, "Durchsichtiger Hintergrund");
  std::vector<std::uint8_t> rgba(canvas.rgba.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i + 3] = static_cast<std::uint8_t>(255 - canvas.rgba[i]);
  auto image = dornak::imaging::Image::from_rgba(canvas.width, canvas.height, std::move(rgba));
  auto result = platform::recognize(image);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->lines, Lines{"Durchsichtiger Hintergrund"});
}

// The threads of the process but the engine pool's own, which load and release engines in the
// background.
std::size_t threads_but_the_pools() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != platform::kEngineThreadName) ++n;
  }
  return n;
}

std::size_t pools_threads() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator())) -
         threads_but_the_pools();
}

TEST(Recognize, LeavesNoThreadsBehind) {
  Canvas canvas(700, 200);
  canvas.text(20, 20, "Mehrere Zeilen für mehrere Leser");
  canvas.text(20, 60, "und keine Helfer im Hintergrund");
  canvas.text(20, 100, "wenn die Erkennung fertig ist");
  auto before = threads_but_the_pools();
  ASSERT_TRUE(platform::recognize(canvas.view()));
  // OpenMP keeps the threads of a team for reuse: any team would still be there, and so would a
  // line reader that was not joined. A joined thread can still be listed for a moment: the kernel
  // wakes the joiner before it takes the thread out of /proc.
  const auto start = std::chrono::steady_clock::now();
  while (threads_but_the_pools() > before && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads_but_the_pools(), before);
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Before any test has loaded an engine.
const long kResidentAtStart = resident_kib();

bool under_address_sanitizer() {
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libasan") != std::string::npos;
}

TEST(Recognize, EnginesAreReleasedWithTheirMemoryAfterTheHold) {
  // Many lines, so that several engines read them; kept until the hold has passed since the last
  // recognition, then released with their memory, and the pool's threads are gone.
  Canvas canvas(900, 420);
  for (int i = 0; i < 16; ++i) canvas.text(12, 8 + i * 26, "Zeile " + std::to_string(i + 1) + " für die Leser", 16);
  ASSERT_TRUE(platform::recognize(canvas.view()));
  ASSERT_TRUE(platform::recognize(canvas.view()));
  EXPECT_GE(platform::engines_kept(), 2u);
  // Shortened only now: on a slow run (the sanitizers, a loaded machine) the engines of the first
  // recognition would be released while the second one still runs.
  platform::hold_engines_for(std::chrono::milliseconds(300));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((platform::engines_kept() > 0 || pools_threads() > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  platform::hold_engines_for(platform::kEngineHold);
  EXPECT_EQ(platform::engines_kept(), 0u);
  EXPECT_EQ(pools_threads(), 0u);
  // An engine takes 25 to 40 MB; what malloc keeps of them unless asked to give it back is about
  // as much. (The address sanitizer keeps freed memory in its quarantine.)
  if (!under_address_sanitizer()) {
    EXPECT_LT(resident_kib() - kResidentAtStart, 40'000);
  }

  // Loaded again when needed.
  auto again = platform::recognize(canvas.view());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->lines.front(), "Zeile 1 für die Leser");
}

TEST(Recognize, HeadingsOnTintedBarsOfAPageCrop) {
  // Among them white on orange, which a plain grey copy turns into light grey on light grey.
  Lines drawn;
  Canvas page = dornak::ocr::testing::page_with_tinted_bars(drawn);
  auto result = platform::recognize(page.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->lines, drawn);
}

TEST(Recognize, SmallTextKeepsItsFullStops) {
  // 16 px, as on a screen at its normal scale: the full stop is a speck of two or three pixels.
  Lines drawn = {"Bitte prüfen Sie vor der Freigabe, ob alle Änderungen vollständig übernommen wurden.",
                 "Öffnen Sie das Menü oben rechts, um die Einstellungen für Mitteilungen zu ändern.",
                 "Die Schlüssel müssen sicher aufbewahrt und regelmäßig durch neue ersetzt werden.",
                 "Zusätzliche Informationen finden Sie im Handbuch unter dem Abschnitt Fehlerbehebung."};
  Canvas canvas(760, 120);
  for (std::size_t i = 0; i < drawn.size(); ++i) canvas.text(12, 8 + static_cast<int>(i) * 26, drawn[i], 16);
  auto result = platform::recognize(canvas.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->lines, drawn);
}

TEST(Recognize, NothingIsNoFailure) {
  Canvas canvas(640, 360);
  canvas.noise(0, 0, 640, 360, 7);
  auto result = platform::recognize(canvas.view());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, Recognition{});

  EXPECT_EQ(*platform::recognize(platform::RgbaView{}), Recognition{});  // an empty image
}

}  // namespace
