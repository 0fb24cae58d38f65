/*
 * Sets up a test environment in which the capture actions run against fakes, and tears it down
 * again. The constructor puts the store, session and services into the shell's state, where the
 * actions look them up. Tests then let background jobs and main-thread tasks run out with `settle`
 * before they check the log or the saved files.
 */
#include "actions/test_support.h"

#include <algorithm>
#include <stdexcept>

#include "windows/windows.h"

namespace dornak::actions::testing {

Rig::Rig(settings::Settings settings) {
  logging::set_sink([this](const logging::Record& record) {
    std::lock_guard lock(log_mutex_);
    logged_.push_back({record.level, std::string(record.target), std::string(record.message)});
  });
  settings.save_folder = save_folder().string();
  store = std::make_shared<settings::Store>(dir.path() / "settings.json", settings);
  source->set_content({{capture::platform::FakeSource::display(0, {0, 0, 1440, 900}, 2)}, {}, {}});
  source->set_pointer({100, 100});
  services->source = source;
  services->clipboard = clipboard;
  services->notifier = notifier;
  services->permissions = permissions;
  // `recognition` is looked up at each call, so a test may set it after construction; while it is
  // empty, recognition succeeds with an empty result.
  services->recognize = [this](const imaging::Image& image) {
    if (recognition) return recognition(image);
    return Result<ocr::Recognition, ocr::OcrError>(ocr::Recognition{});
  };
  shell.state().manage(store);
  shell.state().manage(shots);
  manage_session(shell.state());
  manage_services(shell.state(), services);
  session = shell.state().try_get<Session>();
}

Rig::~Rig() {
  settle(std::chrono::seconds(20));
  // Presenting a window starts a thread that brings the application to the front; it holds the
  // shell until it ends.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!windows::wait_for_bring_to_front(std::chrono::milliseconds(5)) && std::chrono::steady_clock::now() < until) {
    shell.fake_main_thread().drain();
  }
  // The sink captures `this` and writes to members, so it is removed before they are destroyed,
  // but after the waits above so that late records are still kept.
  logging::set_sink(nullptr);
}

void Rig::set_settings(settings::Settings settings) {
  settings.save_folder = save_folder().string();
  // A test that went on with the settings before would pass or fail for the wrong reason.
  if (auto saved = store->set(std::move(settings)); !saved) throw std::runtime_error(saved.error());
}

bool Rig::settle(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    shell.fake_main_thread().drain();
    if (wait_for_jobs(std::chrono::milliseconds(2))) {
      // A main-thread task may have started another job, so only a drain that ran nothing counts
      // as settled; otherwise both are checked again.
      if (shell.fake_main_thread().drain() == 0) return true;
      continue;
    }
    if (std::chrono::steady_clock::now() > until) return false;
  }
}

std::vector<Logged> Rig::logged() const {
  std::lock_guard lock(log_mutex_);
  return logged_;
}

std::vector<Logged> Rig::errors() const {
  std::vector<Logged> out;
  for (auto& record : logged()) {
    if (record.level == logging::Level::Error) out.push_back(record);
  }
  return out;
}

std::vector<std::filesystem::path> Rig::saved_files() const {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception. Directory order is unspecified, hence the sort.
  for (auto& entry : std::filesystem::directory_iterator(save_folder(), error)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Red sits in the lowest byte of `rgba`: 0x80332211 is stored as 0x11, 0x22, 0x33, 0x80.
imaging::Image flat_image(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = rgba & 0xff;
    bytes[i + 1] = (rgba >> 8) & 0xff;
    bytes[i + 2] = (rgba >> 16) & 0xff;
    bytes[i + 3] = (rgba >> 24) & 0xff;
  }
  return imaging::Image::from_rgba(width, height, std::move(bytes));
}

}  // namespace dornak::actions::testing
