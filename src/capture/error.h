// CaptureError: the error of every capture and recording operation, with its German display text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/result.h"

namespace dornak::capture {

class CaptureError {
 public:
  enum class Kind : std::uint8_t { System, Timeout, Unsupported, NoDisplay, NoWindow };

  static CaptureError system(std::string message) { return {Kind::System, std::move(message)}; }
  static CaptureError timeout() { return {Kind::Timeout, {}}; }
  static CaptureError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
  static CaptureError no_display() { return {Kind::NoDisplay, {}}; }
  static CaptureError no_window() { return {Kind::NoWindow, {}}; }

  Kind kind() const { return kind_; }
  // The message of `System`, the text of `Unsupported`, else empty.
  const std::string& detail() const { return detail_; }

  // "Bildschirmaufnahme: {message}", "Die Bildschirmaufnahme hat nicht rechtzeitig geantwortet",
  // the text of `Unsupported`, "Kein Bildschirm gefunden", "Kein passendes Fenster gefunden".
  std::string text() const;
  // The variant's name, with the payload in parentheses for System and Unsupported.
  std::string debug() const;

  bool operator==(const CaptureError&) const = default;

 private:
  CaptureError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The message of a system failure that gave no message of its own.
inline constexpr const char* kUnknownFailure = "unbekannter Fehler";

template <class T>
using CaptureResult = Result<T, CaptureError>;

}  // namespace dornak::capture
