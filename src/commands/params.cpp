// Parameter records of the image-carrying commands and the decoding of their "x-params" header.
#include "commands/params.h"

#include <array>

namespace dornak::commands {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

json::Read<double> read_scale(const json::Fields& fields) { return fields.required("scale", json::read_f64); }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = at(i);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b < 0x80) {
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence; a broken one becomes one U+FFFD.
    std::size_t good = 1;
    while (good < len && i + good < n) {
      const unsigned char c = at(i + good);
      const bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += good;
  }
  return out;
}

std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const int hi = hex_value(value[i + 1]);
      const int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(value[i]);
  }
  return utf8_lossy(bytes);
}

json::Read<ExportTarget> read_export_target(const json::Node& node) {
  auto fields = json::Fields::of(node, "internally tagged enum ExportTarget");
  if (!fields) return tl::unexpected(fields.error());
  auto kind = fields->required("kind", json::read_string);
  if (!kind) return tl::unexpected(kind.error());
  if (*kind == "copy") return ExportTarget{ExportTarget::Copy{}};
  if (*kind == "save") return ExportTarget{ExportTarget::Save{}};
  if (*kind == "saveAs") {
    auto path = fields->required("path", json::read_path);
    if (!path) return tl::unexpected(path.error());
    return ExportTarget{ExportTarget::SaveAs{std::move(*path)}};
  }
  const json::Node* tag = node.get("kind");
  return json::error_at(*tag, fmt::format("unknown variant `{}`, expected {}", *kind,
                                          json::expected_variants({"copy", "save", "saveAs"})));
}

json::Read<ExportParams> read_export_params(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct ExportParams");
  if (!fields) return tl::unexpected(fields.error());
  auto scale = read_scale(*fields);
  if (!scale) return tl::unexpected(scale.error());
  auto target = fields->required("target", read_export_target);
  if (!target) return tl::unexpected(target.error());
  return ExportParams{*scale, std::move(*target)};
}

json::Read<ScaleParams> read_scale_params(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct ScaleParams");
  if (!fields) return tl::unexpected(fields.error());
  auto scale = read_scale(*fields);
  if (!scale) return tl::unexpected(scale.error());
  return ScaleParams{*scale};
}

}  // namespace dornak::commands
