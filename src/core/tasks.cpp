// Detached task threads with a catch-all at their top.
#include "core/tasks.h"

#include <exception>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace dornak {

bool spawn_task(std::string_view target, std::function<void()> task) {
  try {
    std::thread([target = std::string(target), task = std::move(task)]() {
      try {
        task();
      } catch (const std::exception& e) {
        logging::error(target, "Aufgabe abgebrochen: {}", e.what());
      } catch (...) {
        logging::error(target, "Aufgabe abgebrochen: unbekannter Fehler");
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    logging::error(target, "Aufgabe nicht gestartet: {}", e.what());
    return false;
  }
}

}  // namespace dornak
