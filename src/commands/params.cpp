// Parameter records of the image-carrying commands and the decoding of their "x-params" header.
#include "commands/params.h"

#include <array>

namespace dornak::commands {

namespace {

// Turns parsed JSON nodes into the typed parameter records of the image commands. Each reader
// first views its node as an object's fields, then takes them one at a time and returns the first
// error unchanged, so the position inside it survives. The export record hands its target to
// read_export_target as a nested field reader.
json::Read<double> read_scale(const json::Fields& fields) { return fields.required("scale", json::read_f64); }

}  // namespace

json::Read<ExportTarget> read_export_target(const json::Node& node) {
  auto fields = json::Fields::of(node, "internally tagged enum ExportTarget");
  if (!fields) return tl::unexpected(fields.error());
  auto kind = fields->required("kind", json::read_string);
  if (!kind) return tl::unexpected(kind.error());
  // The tag is compared exactly, and "path" is looked at for "saveAs" alone.
  if (*kind == "copy") return ExportTarget{ExportTarget::Copy{}};
  if (*kind == "save") return ExportTarget{ExportTarget::Save{}};
  if (*kind == "saveAs") {
    auto path = fields->required("path", json::read_path);
    if (!path) return tl::unexpected(path.error());
    return ExportTarget{ExportTarget::SaveAs{std::move(*path)}};
  }
  // The member must exist here, since "kind" was read from it above. The error is placed at the
  // tag's value, not at the enclosing object.
  const json::Node* tag = node.get("kind");
  return json::error_at(*tag, fmt::format("unknown variant `{}`, expected {}", *kind,
                                          json::expected_variants({"copy", "save", "saveAs"})));
}

json::Read<ExportParams> read_export_params(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct ExportParams");
  if (!fields) return tl::unexpected(fields.error());
  // Scale is read before target, so with both missing the error names `scale`.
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
