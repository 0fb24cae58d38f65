// Interim copies of the capture module's shared types, until its own header is on main.
#pragma once

#include <string>

namespace dornak::capture {

// Value types for capture code: a rectangle, and an error whose factories pair a kind with a
// message that `text` turns into German display text.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct CaptureError {
  enum class Kind { System, Timeout, Unsupported, NoDisplay, NoWindow };
  Kind kind = Kind::System;
  // Stays empty for timeouts and missing displays, whose wording is fixed in `text`.
  std::string message;

  static CaptureError system(std::string m) { return {Kind::System, std::move(m)}; }
  static CaptureError timeout() { return {Kind::Timeout, {}}; }
  static CaptureError unsupported(std::string m) { return {Kind::Unsupported, std::move(m)}; }
  static CaptureError no_display() { return {Kind::NoDisplay, {}}; }

  std::string text() const {
    switch (kind) {
      // Only this kind gets a prefix: `system("Strom weg")` reads "Bildschirmaufnahme: Strom weg".
      case Kind::System: return "Bildschirmaufnahme: " + message;
      case Kind::Timeout: return "Die Bildschirmaufnahme hat nicht rechtzeitig geantwortet";
      case Kind::Unsupported: return message;
      case Kind::NoDisplay: return "Kein Bildschirm gefunden";
      case Kind::NoWindow: return "Kein passendes Fenster gefunden";
    }
    // Reached only by a value outside the enumerators, since every named kind returns above.
    return message;
  }
};

}  // namespace dornak::capture
