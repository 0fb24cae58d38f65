// CaptureError's texts.
#include "capture/error.h"

#include <fmt/format.h>

namespace dornak::capture {

// Turns an error's kind and detail into display text or a debug form; only System and Unsupported
// make use of the detail.
std::string CaptureError::text() const {
  switch (kind_) {
    case Kind::System: return fmt::format("Bildschirmaufnahme: {}", detail_);
    case Kind::Timeout: return "Die Bildschirmaufnahme hat nicht rechtzeitig geantwortet";
    case Kind::Unsupported: return detail_;
    case Kind::NoDisplay: return "Kein Bildschirm gefunden";
    case Kind::NoWindow: return "Kein passendes Fenster gefunden";
  }
  // Reached only if `kind_` holds no listed value, since each case returns.
  return detail_;
}

std::string CaptureError::debug() const {
  switch (kind_) {
    // `{:?}` quotes and escapes the detail: x becomes System("x").
    case Kind::System: return fmt::format("System({:?})", detail_);
    case Kind::Timeout: return "Timeout";
    case Kind::Unsupported: return fmt::format("Unsupported({:?})", detail_);
    case Kind::NoDisplay: return "NoDisplay";
    case Kind::NoWindow: return "NoWindow";
  }
  return "System";
}

}  // namespace dornak::capture
