// The installation, from the remembered update to the restart.
#include "updater/install.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "updater/check.h"
#include "updater/http.h"
#include "updater/records.h"
#include "updater/signature.h"
#include "updater/updates.h"

namespace dornak::updater {
namespace {

// The updater component's own log target (download warnings).
constexpr std::string_view kInstallLogTarget = logging::target<"updater::install">;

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
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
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

namespace fs = std::filesystem;

// The archive while it is checked and unpacked: a file without a name in the system's temporary
// folder, mapped into memory read-only, so that even a large download never sits in the heap,
// and nothing of it is left behind however the program ends, killed included. Where the file
// system has no unnamed files, a named one in a working folder of its own, which goes with the
// object.
class DownloadFile {
 public:
  ~DownloadFile() {
    if (map_ != nullptr) ::munmap(map_, size_);
    if (fd_ >= 0) ::close(fd_);
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  Result<void, UpdaterError> create() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return tl::unexpected(UpdaterError::system(ec));
    fd_ = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return {};
    if (errno != EISDIR && errno != EOPNOTSUPP) return tl::unexpected(UpdaterError::system(errno));
    std::string pattern = (base / "dornak_download_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return tl::unexpected(UpdaterError::system(errno));
    dir_ = pattern;
    fd_ = ::open((dir_ / "update.tar.gz").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return tl::unexpected(UpdaterError::system(errno));
    return {};
  }

  // Appends `bytes` whole; the errno value of a failed write (a full disk, say), else 0.
  int append(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      size_ += static_cast<std::size_t>(n);
    }
    return 0;
  }

  Result<std::span<const std::uint8_t>, UpdaterError> map() {
    if (size_ == 0) return std::span<const std::uint8_t>{};
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return tl::unexpected(UpdaterError::system(errno));
    map_ = p;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p), size_);
  }

 private:
  fs::path dir_;
  int fd_ = -1;
  std::size_t size_ = 0;
  void* map_ = nullptr;
};

std::string too_large_text(std::uint64_t limit) {
  return fmt::format("Der Download ist größer als {} MiB und wird nicht angenommen", limit >> 20);
}

Result<void, UpdaterError> download(const Host& host, const AvailableUpdate& update, DownloadFile& file) {
  if (!update.download_url.starts_with("https:") && !update.context.config.dangerous_insecure_transport_protocol) {
    logging::warn(kInstallLogTarget, "the update download URL {} does not use the `https` protocol",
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
  // The body's end is where the server closes: a Content-Length that is not a number must not cut
  // the download short. A length that is one is checked below.
  request.read_to_close = true;

  if (auto created = file.create(); !created) return created;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  long failed_status = 0;
  std::optional<UpdaterError> refused;
  // The time the download may take, fitted to its size: the announced length once it is known,
  // else what has arrived.
  const Clock& clock = monotonic_clock();
  const auto begun = clock.now();
  request.go_on = [&] {
    const std::uint64_t size = total.value_or(downloaded);
    const auto allowed = update.http.download_base_time +
                         std::chrono::seconds(size / std::max<std::uint64_t>(1, update.http.download_floor_rate));
    if (clock.now() - begun <= allowed) return true;
    refused = UpdaterError::system_message(
        fmt::format("Der Download ist nach {} s nicht fertig und wird abgebrochen", allowed.count()));
    return false;
  };
  auto on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      failed_status = head.status;
      return false;  // the body is not read
    }
    total = announced_length(head.headers);
    if (total && *total > update.http.max_download_bytes) {
      refused = UpdaterError::system_message(too_large_text(update.http.max_download_bytes));
      return false;
    }
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    if (chunk.size() > update.http.max_download_bytes - downloaded) {
      refused = UpdaterError::system_message(too_large_text(update.http.max_download_bytes));
      return false;
    }
    downloaded += chunk.size();
    if (host.emit) {
      if (auto sent = host.emit(kProgressEvent, to_json(Progress{downloaded, total})); !sent) {
        logging::warn(kLogTarget, "Fortschritt nicht gemeldet: {}", sent.error());
      }
    }
    if (const int error = file.append(chunk); error != 0) {
      refused = UpdaterError::system(error);
      return false;
    }
    return true;
  };
  auto head = http_get(request, on_head, on_chunk);
  if (refused) return tl::unexpected(*refused);
  if (!head) {
    HttpError error = head.error();
    if (auto redirected = redirect_failure(error)) return tl::unexpected(UpdaterError::system_message(*redirected));
    if (error.kind == HttpError::Kind::Body) error.url.clear();  // a broken download names no URL
    return tl::unexpected(UpdaterError::transport(error.text()));
  }
  if (failed_status != 0) return tl::unexpected(UpdaterError::download_failed(download_status_message(failed_status)));
  // A body that ended before its announced length was broken off.
  if (total && *total != downloaded) {
    return tl::unexpected(UpdaterError::transport(HttpError{HttpError::Kind::Body, {}, {}}.text()));
  }
  return {};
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
  std::string program_name;
  if (host.program_path) {
    if (auto program = host.program_path()) program_name = program->filename().string();
  }
  // The working folder and the file go when this scope ends, also before the restart.
  std::optional<DownloadFile> file(std::in_place);
  if (auto downloaded = download(host, *update, *file); !downloaded) return failed(downloaded.error());
  auto archive = file->map();
  if (!archive) return failed(archive.error());

  // Nothing is written anywhere before the archive has proved to be the signed release.
  const SignatureCheck check{update->signature, update->version, update->context.config.pubkey,
                             update->context.config.require_signed_version};
  if (auto verified = verify_signature(check, *archive); !verified) return failed(verified.error());

  if (auto replaced = replace_bundle(update->install_path, *archive, program_name, host.bundle_ops); !replaced) {
    return failed(replaced.error());
  }
  file.reset();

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
