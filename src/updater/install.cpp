// The installation, from the remembered update to the restart.
#include "updater/install.h"

#include <atomic>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "updater/check.h"
#include "updater/http.h"
#include "updater/records.h"
#include "updater/signature.h"
#include "updater/updates.h"

namespace dornak::updater {
namespace {

// The updater component's own log target (download warnings).
constexpr std::string_view kComponentTarget = "tarnwick_lib::updater::install";

// One installation at a time in the process.
std::atomic<bool> g_installing{false};

struct InstallingGuard {
  bool owned = false;
  InstallingGuard() : owned(!g_installing.exchange(true)) {}
  ~InstallingGuard() {
    if (owned) g_installing.store(false);
  }
};

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// A Content-Length of decimal digits alone that fits in 64 bits; anything else is no length.
std::optional<std::uint64_t> announced_length(const Headers& headers) {
  const auto value = find_header(headers, "Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto* end = value->data() + value->size();
  const auto [ptr, ec] = std::from_chars(value->data(), end, n);
  if (ec != std::errc() || ptr != end || (*value)[0] == '+' || (*value)[0] == '-') return std::nullopt;
  return n;
}

Result<std::vector<std::uint8_t>, UpdaterError> download(const Host& host, const AvailableUpdate& update) {
  if (!update.download_url.starts_with("https:") && !update.context.config.dangerous_insecure_transport_protocol) {
    logging::warn(kComponentTarget, "the update download URL {} does not use the `https` protocol",
                  update.download_url);
  }
  HttpRequest request;
  request.url = update.download_url;
  request.headers = update.headers;
  if (!find_header(request.headers, "Accept")) request.headers.emplace_back("Accept", "application/octet-stream");
  request.user_agent = updater_user_agent();
  request.settings = update.http;
  request.timeout = update.timeout;
  request.proxy = update.proxy;
  request.no_proxy = update.no_proxy;

  std::vector<std::uint8_t> buffer;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  long failed_status = 0;
  auto on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      failed_status = head.status;
      return false;  // the body is not read
    }
    total = announced_length(head.headers);
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    downloaded += chunk.size();
    if (host.emit) {
      if (auto sent = host.emit(kProgressEvent, to_json(Progress{downloaded, total})); !sent) {
        logging::warn(kLogTarget, "Fortschritt nicht gemeldet: {}", sent.error());
      }
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    return true;
  };
  auto head = http_get(request, on_head, on_chunk);
  if (!head) {
    HttpError error = head.error();
    if (error.kind == HttpError::Kind::Body) error.url.clear();  // a broken download names no URL
    return tl::unexpected(UpdaterError::transport(error.text()));
  }
  if (failed_status != 0) return tl::unexpected(UpdaterError::download_failed(download_status_message(failed_status)));
  return buffer;
}

}  // namespace

std::string download_status_message(long status) {
  return fmt::format("Download request failed with status: {} {}", status, reason_phrase(status));
}

std::string install(const Host& host) {
  if (host.recording_active && host.recording_active()) return std::string(kRecordingActiveText);
  std::optional<AvailableUpdate> update;
  if (host.state) {
    if (auto updates = host.state->try_get<Updates>()) update = updates->found();
  }
  if (!update) return std::string(kNothingToInstallText);

  InstallingGuard guard;
  if (!guard.owned) return std::string(kInstallRunningText);

  auto failed = [](const UpdaterError& error) { return std::string(kInstallFailedLead) + error.text(); };
  auto archive = download(host, *update);
  if (!archive) return failed(archive.error());

  // Nothing is written anywhere before the archive has proved to be the signed release.
  const SignatureCheck check{update->signature, update->version, update->context.config.pubkey,
                             update->context.config.require_signed_version};
  if (auto verified = verify_signature(check, *archive); !verified) return failed(verified.error());

  if (auto replaced = replace_bundle(update->install_path, *archive, host.bundle_ops); !replaced) {
    return failed(replaced.error());
  }
  archive->clear();
  archive->shrink_to_fit();

  if (!host.restart) return fmt::format(fmt::runtime(kRestartFailedText), "kein Neustart eingerichtet");
  auto restarted = host.restart();
  return fmt::format(fmt::runtime(kRestartFailedText),
                     restarted ? std::string("der Neustart kehrte zurück") : restarted.error());
}

Result<json::Json> install_update(const Host& host) { return tl::unexpected(install(host)); }

Result<void> define_install_command(commands::Dispatcher& dispatcher, std::shared_ptr<const Host> host) {
  return dispatcher.define({"install_update", commands::Runs::Task, [host](const commands::Call&, shell::App&) {
                              return commands::answer(install_update(*host));
                            }});
}

}  // namespace dornak::updater
