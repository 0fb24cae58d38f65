// Recognition benchmark. Run it with
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORNAK_FRONTEND=OFF &&
//   cmake --build build-bench --target recognition_bench && build-bench/bench/recognition_bench
//
// Text and code recognition (tesseract deu+eng and ZXing in one pass, on the calling thread) of
//   1. a 1000×600 area of German text, as the recognition action gets it from a selection, and
//   2. a whole 1920×1080 screenshot (windows with text of several sizes, a sidebar, a picture),
// each against decoding the same image from PNG (the reference: what the recognition command
// does before it can start). Figures are medians; the first run, which loads the language models,
// is shown on its own. Also shown: how many of the drawn lines came back exactly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "imaging/platform/images.h"
#include "ocr/platform.h"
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
  const char* entries[] = {"Posteingang", "Entwürfe", "Gesendet", "Archiv", "Papierkorb", "Rechnungen 2026",
                           "Reiseplanung", "Übersetzungen"};
  for (int i = 0; i < 8; ++i) line(24, 60 + i * 34, entries[i], 15);
  for (std::size_t i = 0; i < kProse.size(); ++i) line(300, 60 + static_cast<int>(i) * 24, kProse[i], 15);
  c.noise(1340, 60, 540, 380, 11);
  for (std::size_t i = 0; i < 8; ++i)
    line(1340, 470 + static_cast<int>(i) * 22, kProse[(i * 5) % kProse.size()].substr(0, 52), 13);
  line(300, 1040, "Bereit  ·  22 Nachrichten  ·  zuletzt synchronisiert um 09.41 Uhr", 13);
  return d;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Medians of the wall-clock time and of this thread's processor time, which stays meaningful on
// a machine that is busy with other work.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

Timing median(int runs, const std::function<void()>& f) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    double cpu = thread_cpu_ms();
    f();
    cpus.push_back(thread_cpu_ms() - cpu);
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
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

  double cold = 0;
  if (first) {
    auto start = Clock::now();
    (void)ocr::platform::recognize(decoded);
    cold = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  ocr::Recognition result;
  Timing recognize = median(7, [&] { result = *ocr::platform::recognize(decoded); });

  std::size_t exact = 0;
  std::vector<std::string> missed;
  for (const auto& l : drawn.lines)
    if (std::find(result.lines.begin(), result.lines.end(), l) != result.lines.end())
      ++exact;
    else
      missed.push_back(l);

  std::printf("%s (%u×%u, PNG %zu KB)\n", title, drawn.canvas.width, drawn.canvas.height, png->size() / 1024);
  std::printf("                               wall clock             processor time of the thread\n");
  std::printf("  PNG decoding (reference)   %8.1f ms   1.0×        %8.1f ms   1.0×\n", decode.wall, decode.cpu);
  std::printf("  recognition                %8.1f ms   %6.1f×     %8.1f ms   %6.1f×\n", recognize.wall,
              recognize.wall / decode.wall, recognize.cpu, recognize.cpu / decode.cpu);
  if (first)
    std::printf("  first recognition (models) %8.1f ms   %6.1f×\n", cold, cold / decode.wall);
  std::printf("  lines read exactly         %zu of %zu drawn (%zu recognised)\n", exact, drawn.lines.size(),
              result.lines.size());
  for (std::size_t i = 0; i < missed.size() && i < 3; ++i) std::printf("    not exact: %s\n", missed[i].c_str());
  std::printf("\n");
}

}  // namespace

int main() {
  run("German text area", german_area(), true);
  run("Full screenshot", screenshot(), false);
  std::printf("Aim: the 1000×600 area within 150 ms (one thread, models loaded).\n");
  return 0;
}
