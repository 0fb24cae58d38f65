// Recognition benchmark. Run it with
//
//   bench/run recognition
//
// Text and code recognition (tesseract deu+eng and ZXing in one pass) of
//   1. a 1000×600 area of German text in 16 px, as the recognition action gets it from a selection,
//   2. a crop of a web page with headings on tinted bars, and
//   3. a whole 1920×1080 screenshot (windows with text of several sizes, a sidebar, a picture),
// each with the engines that read lines at once (one for each core, up to 8) against the same
// recognition on one engine, and both against decoding the same image from PNG (what the
// recognition command does before it can start). Times run from the image handed to recognition
// to its text. Figures are medians of runs with the engines loaded; the first run, which loads
// the language models, is shown on its own, and so is a run after the engines were released and
// loaded again in the background during a pause as long as a selection takes (what the hot key
// does). Also shown: how many of the drawn lines came back exactly, blanks aside (recognition
// gives one blank for any gap, and none at a line's ends), and the memory the engines hold.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/platform/images.h"
#include "ocr/platform/recognition.h"
#include "ocr/test_images.h"

using namespace dornak;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> kProse = {
    "Die Übertragung der Daten erfolgt täglich um 18 Uhr über die gesicherte Verbindung.",
    "Bitte prüfen Sie vor der Freigabe, ob alle Änderungen vollständig übernommen wurden.",
    "Für Rückfragen stehen wir Ihnen gerne zur Verfügung; schreiben Sie uns eine Nachricht.",
    "Größere Dateien werden in mehreren Teilen gespeichert und später wieder zusammengefügt.",
    "Der Bericht über das dritte Quartal enthält die Zahlen aus Köln, München und Düsseldorf.",
    "Außerdem wurde die Benutzeroberfläche überarbeitet und an die neuen Richtlinien angepasst.",
    "Öffnen Sie das Menü oben rechts, um die Einstellungen für Mitteilungen zu ändern.",
    "Die Schlüssel müssen sicher aufbewahrt und regelmäßig durch neue ersetzt werden.",
    "Während der Wartung am Sonntag ist der Dienst für etwa zwei Stunden nicht erreichbar.",
    "Alle Teilnehmer erhalten im Anschluss eine Zusammenfassung der wichtigsten Ergebnisse.",
    "Überweisungen, die nach 15 Uhr eingehen, werden erst am nächsten Werktag gebucht.",
    "Ein kurzer Überblick über die Änderungen steht am Ende dieses Dokuments zur Verfügung.",
    "Die Prüfung der Anträge dauert in der Regel zwischen fünf und zehn Arbeitstagen.",
    "Zusätzliche Informationen finden Sie im Handbuch unter dem Abschnitt Fehlerbehebung.",
    "Wir bedanken uns für Ihre Geduld und freuen uns auf die weitere Zusammenarbeit.",
    "Änderungen an der Konfiguration werden erst nach einem Neustart des Programms wirksam.",
    "Die Tabelle zeigt die Verteilung der Anfragen über die Wochentage und Uhrzeiten.",
    "Nähere Angaben zur Größe und zum Gewicht entnehmen Sie bitte dem beiliegenden Blatt.",
    "Über die Schnittstelle lassen sich Aufträge anlegen, ändern und wieder löschen.",
    "Für den Import müssen die Spalten in der richtigen Reihenfolge angeordnet sein.",
    "Die Lösung wurde gemeinsam mit den Kolleginnen und Kollegen aus Zürich entwickelt.",
    "Äußerst wichtig ist, dass die Sicherung vor jeder größeren Änderung erstellt wird.",
};

struct Drawn {
  ocr::testing::Canvas canvas;
  std::vector<std::string> lines;
};

Drawn german_area() {
  Drawn d{ocr::testing::Canvas(1000, 600), {}};
  for (std::size_t i = 0; i < 22; ++i) {
    d.canvas.text(12, 10 + static_cast<int>(i) * 26, kProse[i], 16);
    d.lines.push_back(kProse[i]);
  }
  return d;
}

Drawn screenshot() {
  Drawn d{ocr::testing::Canvas(1920, 1080), {}};
  auto& c = d.canvas;
  auto line = [&](int x, int y, const std::string& text, double size) {
    c.text(x, y, text, size);
    d.lines.push_back(text);
  };
  line(16, 6, "Dateien  Bearbeiten  Ansicht  Verlauf  Lesezeichen  Hilfe", 14);
  // A sidebar of short entries, a main window of prose, and a picture.
  const char* entries[] = {"Posteingang", "Entwürfe",        "Gesendet",     "Archiv",
                           "Papierkorb",  "Rechnungen 2026", "Reiseplanung", "Übersetzungen"};
  for (int i = 0; i < 8; ++i) line(24, 60 + i * 34, entries[i], 15);
  for (std::size_t i = 0; i < kProse.size(); ++i) line(300, 60 + static_cast<int>(i) * 24, kProse[i], 15);
  c.noise(1340, 60, 540, 380, 11);
  for (std::size_t i = 0; i < 8; ++i)
    line(1340, 470 + static_cast<int>(i) * 22, kProse[(i * 5) % kProse.size()].substr(0, 52), 13);
  line(300, 1040, "Bereit  ·  22 Nachrichten  ·  zuletzt synchronisiert um 09.41 Uhr", 13);
  return d;
}

long resident_kib() {
  long kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
  }
  return kib;
}

void print_load(const char* when) {
  std::printf("load average %s: ", when);
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f)) std::printf("%s", line);
    std::fclose(f);
  }
}

// Lets the pool release its engines at once and waits until it has.
void release_engines() {
  ocr::platform::hold_engines_for(std::chrono::milliseconds(0));
  while (ocr::platform::engines_kept() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Until the memory is handed back: the size no longer falls.
  for (long last = resident_kib(), now = 0;; last = now) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if ((now = resident_kib()) >= last - 1024) break;
  }
  ocr::platform::hold_engines_for(ocr::platform::kEngineHold);
}

double cpu_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Medians of the wall-clock time and of the processor time of the whole process (all engines).
struct Timing {
  double wall = 0;
  double cpu = 0;
};

Timing median(int runs, const std::function<void()>& f) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    double cpu = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    f();
    cpus.push_back(cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// The words of a line joined by single blanks.
std::string words(const std::string& line) {
  std::istringstream in(line);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

void run(const char* title, const Drawn& drawn, bool first) {
  auto image = imaging::Image::from_rgba(drawn.canvas.width, drawn.canvas.height, drawn.canvas.rgba);
  auto png = imaging::platform::encode(image, false, 1);
  if (!png) {
    std::printf("%s: PNG encoding failed\n", title);
    return;
  }
  imaging::Image decoded;
  Timing decode = median(15, [&] { decoded = imaging::platform::decode(*png)->image; });
  auto view = ocr::platform::view_of(decoded);

  double cold = 0, prepared = 0;
  long idle_kib = 0, held_kib = 0, released_kib = 0;
  std::size_t held = 0, ready = 0;
  if (first) {
    idle_kib = resident_kib();
    auto start = Clock::now();
    (void)ocr::platform::detect(view);
    cold = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  ocr::Recognition one, all;
  Timing single = median(5, [&] { one = *ocr::platform::detect(view, 1); });
  Timing parallel = median(7, [&] { all = *ocr::platform::detect(view); });
  if (first) {
    held_kib = resident_kib();
    held = ocr::platform::engines_kept();
    release_engines();
    released_kib = resident_kib();
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) release_engines();
      ocr::platform::warm_up();
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      ready = ocr::platform::engines_kept();
      auto start = Clock::now();
      (void)ocr::platform::detect(view);
      runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    prepared = runs[1];
  }

  std::vector<std::string> read;
  for (const auto& l : all.lines) read.push_back(words(l));
  std::size_t exact = 0, exact_one = 0;
  std::vector<std::string> missed;
  for (const auto& l : drawn.lines) {
    if (std::find(read.begin(), read.end(), words(l)) != read.end())
      ++exact;
    else
      missed.push_back(l);
    for (const auto& r : one.lines)
      if (words(r) == words(l)) {
        ++exact_one;
        break;
      }
  }

  std::printf("%s (%u×%u, PNG %zu KB)\n", title, drawn.canvas.width, drawn.canvas.height, png->size() / 1024);
  std::printf("                                  wall clock                   processor time (all threads)\n");
  std::printf("  PNG decoding (reference)      %8.1f ms                       %8.1f ms\n", decode.wall, decode.cpu);
  std::printf("  recognition, 1 engine         %8.1f ms  %6.1f× PNG           %8.1f ms\n", single.wall,
              single.wall / decode.wall, single.cpu);
  std::printf("  recognition, engines at once  %8.1f ms  %6.1f× PNG  %5.2f× 1 engine  %8.1f ms\n", parallel.wall,
              parallel.wall / decode.wall, parallel.wall / single.wall, parallel.cpu);
  if (first) {
    std::printf("  first recognition (models)    %8.1f ms  %6.1f× PNG  %5.2f× 1 engine\n", cold, cold / decode.wall,
                cold / single.wall);
    std::printf("  loaded during 1 s before      %8.1f ms  %6.1f× PNG  %5.2f× 1 engine   (%zu engines ready)\n",
                prepared, prepared / decode.wall, prepared / single.wall, ready);
    std::printf("  memory: %zu engines kept %.0f MB more than none (%.0f MB an engine); released: %.0f MB\n", held,
                (held_kib - idle_kib) / 1024.0, held ? (held_kib - idle_kib) / 1024.0 / held : 0.0,
                (released_kib - idle_kib) / 1024.0);
  }
  std::printf("  lines read exactly            %zu of %zu drawn (%zu recognised; 1 engine: %zu exact)\n", exact,
              drawn.lines.size(), all.lines.size(), exact_one);
  for (const auto& m : missed) {
    const std::string* nearest = nullptr;
    std::size_t best = SIZE_MAX;
    for (const auto& r : read)
      if (auto d = distance(words(m), r); d < best) best = d, nearest = &r;
    std::printf("    drawn: %s\n    read:  %s\n", m.c_str(), nearest ? nearest->c_str() : "(nothing)");
  }
  std::printf("\n");
}

}  // namespace

int main() {
  std::printf("%u cores; ", std::thread::hardware_concurrency());
  print_load("at the start");
  std::printf("\n");
  run("German text area", german_area(), true);
  Drawn page{ocr::testing::Canvas(1, 1), {}};
  page.canvas = ocr::testing::page_with_tinted_bars(page.lines);
  run("Page crop with tinted bars", page, false);
  run("Full screenshot", screenshot(), false);
  std::printf("Aim: every drawn line exact; the 1000×600 area within 300 ms with the engines at once.\n");
  print_load("at the end");
  return 0;
}
