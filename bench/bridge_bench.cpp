// Benchmark of the command bridge in a real web view: JSON round trips per second, and MB/s of
// raw bodies page -> core and core -> page for 1, 4 and 20 MB, each beside a reference measured
// in the same run (the dispatcher called in-process; the same bytes copied in-process).
//
//   bench/run bridge
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "shell/gtk_shell.h"

using namespace dornak;

namespace {

// Divides as a double, so runs shorter than a second keep their fraction; the steady clock never
// steps backwards when the system time is set.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In-process reference for one size: MB/s of copying the bytes into a fresh buffer.
double copy_mb_per_s(std::size_t size) {
  // The size must not be zero, because the check below reads the middle byte. Filling happens
  // before the clock starts, so only the copy is timed.
  std::vector<std::uint8_t> source(size, 7);
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    // Allocating the new buffer is inside the timed span, so the figure is that of a fresh copy,
    // not of a bare memcpy into warm memory.
    std::vector<std::uint8_t> copy(source);
    const double s = seconds_since(start);
    if (copy[size / 2] != 7) return 0;
    // The fastest of the five rounds wins. A megabyte here is 10^6 bytes: 1048576 bytes in 0.001 s
    // give about 1048.6 MB/s.
    best = std::max(best, static_cast<double>(size) / 1e6 / s);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run it under scripts/desktop-session.sh\n");
    return 1;
  }
  shell::GtkShell shell;
  commands::Dispatcher dispatcher{shell::App(shell)};
  shell.set_command_handler(dispatcher.as_command_handler());

  // Shared with the command handlers below, which capture both by reference: one writes the size
  // of the last upload, the other reads whatever bytes the current size has put in place.
  std::size_t received = 0;
  std::vector<std::uint8_t> answer_bytes;
  (void)dispatcher.define({"current_shot", commands::Runs::MainThread, [](const shell::Call&, shell::App&) {
                             return shell::Answer::value({{"id", 1}, {"width", 1920}, {"height", 1080}, {"scale", 2}});
                           }});
  (void)dispatcher.define({"pin_image", commands::Runs::MainThread, [&](const shell::Call& call, shell::App&) {
                             auto request = commands::raw_request(call);
                             if (!request) return shell::Answer::error(request.error());
                             received = request->body.size();
                             return shell::Answer::null();
                           }});
  (void)dispatcher.define({"shot_png", commands::Runs::MainThread, [&](const shell::Call&, shell::App&) {
                             return shell::Answer::bytes(answer_bytes);  // a copy, as the shot store hands out
                           }});

  if (!shell.create_window("editor", shell::WindowOptions{.title = "bench", .size = {400, 300}})) return 1;
  const bool ready = shell.spin_until(
      [&] {
        // The script's result comes back as JSON text, hence the comparison with "true"; a failed
        // evaluation counts as not ready yet and is tried again.
        auto state = shell.evaluate_and_wait("editor", "return !!window[Symbol.for('dornak.bridge')];", 2000);
        return state && *state == "true";
      },
      20000);
  if (!ready) {
    std::fprintf(stderr, "the page did not install its bridge\n");
    return 1;
  }
  // Each script has to return something that parses as JSON. On failure std::exit ends the program
  // at once, without running the destructors of main's locals.
  auto page = [&](const std::string& body) -> nlohmann::json {
    auto text = shell.evaluate_and_wait("editor", body, 120000);
    if (!text) {
      std::fprintf(stderr, "page: %s\n", text.error().c_str());
      std::exit(1);
    }
    return nlohmann::json::parse(*text);
  };

  // JSON round trips.
  constexpr int kCalls = 2000;
  (void)page(
      "const b = window[Symbol.for('dornak.bridge')]; for (let i = 0; i < 50; i++) await b.invoke('current_shot'); "
      "return 0;");
  // The clock runs inside the page, so starting the script is not counted. Each call is awaited
  // before the next, so this measures one call at a time: 2000 calls in 0.5 s would be 4000 per
  // second, 0.25 ms each.
  const nlohmann::json json_run = page(
      "const b = window[Symbol.for('dornak.bridge')]; const t = performance.now();"
      "for (let i = 0; i < " +
      std::to_string(kCalls) +
      "; i++) await b.invoke('current_shot');"
      "return (performance.now() - t) / 1000;");
  const double bridge_calls_per_s = kCalls / json_run.get<double>();
  // Reference: the same call through the dispatcher in-process (arguments parsed, answer written).
  std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  constexpr int kDirect = 200000;
  for (int i = 0; i < kDirect; ++i) {
    // Built anew each time because dispatch takes the call by move; building it and parsing its
    // arguments belong to the measured cost.
    shell::Call call;
    call.name = "current_shot";
    call.payload = *json::parse("{}");
    // Adding up the lengths puts the written answers to use; the total also decides the exit code.
    dispatcher.dispatch(std::move(call), [&](shell::Answer a) { sink += json::write_compact(a.json()).size(); });
  }
  const double direct_calls_per_s = kDirect / seconds_since(start);

  std::printf(
      "JSON round trips: %.0f /s through the web view, %.0f /s in-process dispatch (ratio %.4f); %.3f ms each\n",
      bridge_calls_per_s, direct_calls_per_s, bridge_calls_per_s / direct_calls_per_s, 1000.0 / bridge_calls_per_s);

  std::printf("%-8s %14s %14s %16s %12s %12s\n", "size", "page->core", "core->page", "in-process copy", "up/copy",
              "down/copy");
  for (const std::size_t mb : {1, 4, 20}) {
    // Sizes are binary, rates decimal: 4 becomes 4194304 bytes, counted as about 4.19 MB.
    const std::size_t size = mb * 1024 * 1024;
    const int rounds = mb == 20 ? 3 : 6;
    // Must come before the script runs, as shot_png answers with the current contents.
    answer_bytes.assign(size, 42);
    // Each direction gets one untimed call first; up and down are then mean seconds per round, and
    // n sums only the timed downloads.
    const nlohmann::json run = page(
        "const b = window[Symbol.for('dornak.bridge')];"
        "const size = " +
        std::to_string(size) + ", rounds = " + std::to_string(rounds) +
        ";"
        "const body = new Uint8Array(size).fill(42);"
        "const params = encodeURIComponent(JSON.stringify({ scale: 1 }));"
        "await b.invoke('pin_image', body, { headers: { 'x-params': params } });"
        "let t = performance.now();"
        "for (let i = 0; i < rounds; i++) await b.invoke('pin_image', body, { headers: { 'x-params': params } });"
        "const up = (performance.now() - t) / 1000 / rounds;"
        "await b.invoke('shot_png', { id: 1 });"
        "t = performance.now(); let n = 0;"
        "for (let i = 0; i < rounds; i++) n += (await b.invoke('shot_png', { id: 1 })).byteLength;"
        "const down = (performance.now() - t) / 1000 / rounds;"
        "return { up, down, n };");
    // Short transfers would look fast, so sizes are checked first: at 20 MB and 3 rounds n must be
    // 62914560. For uploads only the last one's size is known.
    if (received != size || run["n"].get<std::size_t>() != size * static_cast<std::size_t>(rounds)) {
      std::fprintf(stderr, "wrong sizes at %zu MB\n", mb);
      return 1;
    }
    const double up = static_cast<double>(size) / 1e6 / run["up"].get<double>();
    const double down = static_cast<double>(size) / 1e6 / run["down"].get<double>();
    const double copy = copy_mb_per_s(size);
    std::printf("%-8s %9.1f MB/s %9.1f MB/s %11.1f MB/s %12.4f %12.4f\n", (std::to_string(mb) + " MB").c_str(), up,
                down, copy, up / copy, down / copy);
  }
  return sink == 0 ? 1 : 0;
}
