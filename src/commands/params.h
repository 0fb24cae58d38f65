// What the commands share in taking their parameters: named arguments, the image-carrying
// commands' raw body with its "x-params" header, and the parameter records of those commands.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/json.h"
#include "core/percent.h"
#include "core/result.h"
#include "shell/call.h"

namespace dornak::commands {

// The call record and its answer belong to the shell's transport; the commands use them by these names.
using shell::Answer;
using shell::Bytes;
using shell::Call;
using shell::Header;
using shell::Responder;

// Error texts of parameter taking.
inline constexpr std::string_view kBytesPayloadText =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
inline constexpr std::string_view kMissingKeyText = "command {} missing required key {}";
inline constexpr std::string_view kInvalidArgsText = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kNoImageDataText = "Bilddaten fehlen";
inline constexpr std::string_view kNoParamsText = "Parameter fehlen";

// Where an exported image goes. JSON: tagged by "kind": "copy", "save", "saveAs" with "path".
struct ExportTarget {
  struct Copy {
    bool operator==(const Copy&) const = default;
  };
  struct Save {
    bool operator==(const Save&) const = default;
  };
  struct SaveAs {
    std::string path;
    bool operator==(const SaveAs&) const = default;
  };
  std::variant<Copy, Save, SaveAs> value;
  bool operator==(const ExportTarget&) const = default;
};

// The "x-params" of "export_image".
struct ExportParams {
  double scale = 1;  // pixels per point of the image
  ExportTarget target;
  bool operator==(const ExportParams&) const = default;
};

// The "x-params" of "recognize_text" and "pin_image".
struct ScaleParams {
  double scale = 1;
  bool operator==(const ScaleParams&) const = default;
};

// Readers by the records' rules: every key required, unknown keys ignored, duplicates refused.
json::Read<ExportTarget> read_export_target(const json::Node& node);
json::Read<ExportParams> read_export_params(const json::Node& node);
json::Read<ScaleParams> read_scale_params(const json::Node& node);

// Takes the named argument `key` of `call` with `read` (a json reader such as json::read_u32).
// Errors come framed as the page receives them: "invalid args `key` for command `name`: …", the
// reader's message without a place in the page's text (only the "x-params" header gets one).
template <class F>
auto argument(const Call& call, std::string_view key, F read)
    -> Result<typename decltype(read(std::declval<const json::Node&>()))::value_type> {
  auto framed = [&](const std::string& message) {
    return fail(fmt::format(fmt::runtime(kInvalidArgsText), key, call.name, message));
  };
  const json::Node* args = call.arguments();
  if (args == nullptr) return framed(fmt::format(fmt::runtime(kBytesPayloadText), call.name, key));
  const json::Node* member = args->is_object() ? args->get(key) : nullptr;
  if (member == nullptr) return framed(fmt::format(fmt::runtime(kMissingKeyText), call.name, key));
  auto value = read(*member);
  if (!value) return framed(value.error().message);
  return std::move(*value);
}

// The body and the "x-params" record of an image-carrying command.
template <class P>
struct RawRequest {
  Bytes body;
  P params;
};

// Reads the "x-params" header of a raw-body call with `read` (read_scale_params or
// read_export_params). Fails with "Bilddaten fehlen", "Parameter fehlen" or the JSON reader's
// message with its position, in that order of checks.
template <class F>
auto raw_request(const Call& call, F read)
    -> Result<RawRequest<typename decltype(read(std::declval<const json::Node&>()))::value_type>> {
  using P = typename decltype(read(std::declval<const json::Node&>()))::value_type;
  const Bytes* body = call.body();
  if (body == nullptr) return fail(std::string(kNoImageDataText));
  const std::string* header = call.header("x-params");
  if (header == nullptr) return fail(std::string(kNoParamsText));
  for (char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return fail(std::string(kNoParamsText));
  }
  auto node = json::parse(percent_decode(*header));
  if (!node) return fail(node.error().text());
  auto params = read(*node);
  if (!params) return fail(params.error().text());
  return RawRequest<P>{*body, std::move(*params)};
}

// The parameters of "recognize_text" and "pin_image".
inline Result<RawRequest<ScaleParams>> raw_request(const Call& call) { return raw_request(call, read_scale_params); }

}  // namespace dornak::commands
