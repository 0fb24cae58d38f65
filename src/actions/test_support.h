// A capture rig for the unit tests of the actions: the fake shell, fake capture source,
// clipboard, notifier and permissions, a real shot store and settings store in a fresh folder,
// and the records logged meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "capture/platform/fake_source.h"
#include "clipboard/platform/clipboard.h"
#include "core/log.h"
#include "notify/notify.h"
#include "permission/permission.h"
#include "settings/settings.h"
#include "shell/fake_shell.h"
#include "shots/shots.h"
#include "support/scratch.h"

namespace dornak::actions::testing {

struct Logged {
  logging::Level level;
  std::string target;
  std::string message;
};

class Rig {
 public:
  // A display 0 at (0, 0, 1440, 900) with scale 2 under the mouse; the settings as given, the save
  // folder inside the rig's folder.
  explicit Rig(settings::Settings settings = {});
  ~Rig();

  void set_settings(settings::Settings settings);
  settings::Settings settings() const { return store->get(); }

  // Runs the fake main thread until every background job has ended (false after `limit`).
  bool settle(std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::vector<Logged> logged() const;
  std::vector<Logged> errors() const;
  // The files in the save folder, sorted.
  std::vector<std::filesystem::path> saved_files() const;
  std::filesystem::path save_folder() const { return dir.path() / "saved"; }

  dornak::testing::ScratchDir dir{"dornak-actions"};
  shell::FakeShell shell;
  shell::App app{shell};
  std::shared_ptr<capture::platform::FakeSource> source = std::make_shared<capture::platform::FakeSource>();
  std::shared_ptr<clipboard::platform::FakeClipboard> clipboard =
      std::make_shared<clipboard::platform::FakeClipboard>();
  std::shared_ptr<notify::FakeNotifier> notifier = std::make_shared<notify::FakeNotifier>();
  std::shared_ptr<permission::FakePermissions> permissions = std::make_shared<permission::FakePermissions>();
  std::shared_ptr<shots::Shots> shots = std::make_shared<shots::Shots>();
  std::shared_ptr<settings::Store> store;
  std::shared_ptr<Services> services = std::make_shared<Services>();
  std::shared_ptr<Session> session;
  // What recognition answers.
  std::function<Result<ocr::Recognition, ocr::OcrError>(const imaging::Image&)> recognition;

 private:
  mutable std::mutex log_mutex_;
  std::vector<Logged> logged_;
};

// A flat opaque image.
imaging::Image flat_image(std::uint32_t width, std::uint32_t height, std::uint32_t rgba = 0xff3366ccu);

}  // namespace dornak::actions::testing
