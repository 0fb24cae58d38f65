// Benchmark of the editor's drawing in the real web view (the shell's WebKitGTK view, its page
// scheme and policy): on a 5120 × 2880 capture with 200 marks, a pointer-move frame while a mark
// is dragged, the press on a mark that starts a drag and the frame interval on the page, each
// against drawing the bare capture once in the same run. The page is the editor's test page,
// the same one `bench/run editor-chromium` runs in Chromium, built into build-bench/bench/editor-page.
//
//   bench/run editor [--frames N] [page folder]
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/table.h"
#include "shell/gtk_shell.h"

using namespace dornak;
namespace fs = std::filesystem;

namespace {

// The page's files as an asset table, each one brotli stream as the build's packer stores them.
struct PageAssets {
  std::list<std::string> keys;
  std::list<std::vector<std::uint8_t>> streams;
  assets::Table table;
};

bool load_page(const fs::path& folder, PageAssets& out) {
  std::error_code error;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (error || files.empty()) return false;
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024);
    std::size_t size = stream.size();
    if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                               &size, stream.data())) {
      return false;
    }
    stream.resize(size);
    const std::string& key = out.keys.emplace_back("/" + fs::relative(file, folder).generic_string());
    const auto& stored = out.streams.emplace_back(std::move(stream));
    out.table.entries.push_back({key, stored, bytes.size()});
  }
  std::sort(out.table.entries.begin(), out.table.entries.end(),
            [](const assets::Entry& a, const assets::Entry& b) { return a.key < b.key; });
  return out.table.find("/index.html") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run it under scripts/desktop-session.sh\n");
    return 1;
  }
  int frames = 60;
  fs::path folder = DORNAK_EDITOR_PAGE;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = std::max(3, std::atoi(argv[++i]));
    } else {
      folder = argv[i];
    }
  }
  PageAssets page_assets;
  if (!load_page(folder, page_assets)) {
    std::fprintf(stderr, "%s holds no built test page (node tests/editor/build-page.mjs <folder> in frontend/)\n",
                 folder.c_str());
    return 1;
  }

  shell::GtkShell shell(shell::GtkShellOptions{.assets = &page_assets.table});
  // The page shows the capture at a quarter of its size: 1280 × 720 CSS pixels.
  if (!shell.create_window("editor", shell::WindowOptions{.title = "Editor-Zeichentest", .size = {1320, 760}})) {
    return 1;
  }
  const bool ready = shell.spin_until(
      [&] {
        auto state = shell.evaluate_and_wait("editor", "return window.editorTest !== undefined;", 2000);
        return state && *state == "true";
      },
      30000);
  if (!ready) {
    std::fprintf(stderr, "the test page did not start\n");
    return 1;
  }
  constexpr int kWidth = 5120;
  constexpr int kHeight = 2880;
  auto text = shell.evaluate_and_wait("editor",
                                      "return await window.editorTest.bench(" + std::to_string(kWidth) + ", " +
                                          std::to_string(kHeight) + ", " + std::to_string(frames) + ");",
                                      600000);
  if (!text) {
    std::fprintf(stderr, "page: %s\n", text.error().c_str());
    return 1;
  }
  const nlohmann::json r = nlohmann::json::parse(*text);
  const double bare = r["bare"].get<double>();
  auto line = [&](const char* label, const char* key, const std::string& extra = {}) {
    const double v = r[key].get<double>();
    std::printf("%-30s %9.2f ms %7.2f × bare%s\n", label, v, v / bare, extra.c_str());
  };
  auto fixed = [](double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return std::string(buffer);
  };
  std::printf("WebKitGTK %u.%u.%u, capture %d×%d, %d marks, %d drag frames (medians)\n", webkit_get_major_version(),
              webkit_get_minor_version(), webkit_get_micro_version(), kWidth, kHeight, r["marks"].get<int>(), frames);
  std::printf("%-30s %9.2f ms\n", "bare capture draw (reference)", bare);
  line("drag frame", "dragFrame",
       "   (worst " + fixed(r["dragFrameWorst"].get<double>()) + " ms, " +
           std::to_string(r["basePaintsDuringDrag"].get<int>()) + " capture repaints)");
  line("drag frame, a concealment", "concealFrame");
  line("drag frame, a spotlight", "spotlightFrame");
  line("selection frame (select tool)", "marqueeFrame");
  line("press on a mark", "press",
       "   (worst " + fixed(r["pressWorst"].get<double>()) + " ms of " + std::to_string(r["presses"].get<int>()) + ")");
  line("release", "release");
  line("full repaint, one canvas", "fullRepaint");
  std::printf("on the page, frame intervals (one pointer move a frame):\n");
  std::printf("  %-28s %9.2f ms  (%d of %d frames over 20 ms)\n", "one canvas, a small change",
              r["plainFrameGap"].get<double>(), r["plainFramesLate"].get<int>(), frames);
  std::printf("  %-28s %9.2f ms  (%d of %d frames over 20 ms; %.2f × the one canvas)\n", "the editor, dragging a mark",
              r["pageFrameGap"].get<double>(), r["pageFramesLate"].get<int>(), frames,
              r["pageFrameGap"].get<double>() / r["plainFrameGap"].get<double>());
  std::printf("  %-28s %9.2f ms\n", "the editor's paint in a frame", r["pagePaint"].get<double>());
  line("export PNG", "exportPng");
  return 0;
}
