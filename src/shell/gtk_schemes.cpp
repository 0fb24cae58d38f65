// The schemes that serve the pages: the embedded assets on the private asset scheme, the pages'
// calls on the ipc scheme, and image pixels in shared memory for the web process extension.
//
// The ipc scheme answers only the web views of this shell while they show the own page, and the
// calling window's label is the one this shell gave the view, never what the page says.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "assets/serve.h"
#include "config/config.h"
#include "core/log.h"
#include "shell/gtk_internal.h"
#include "shell/page_pixels.h"
#include "shell/transport.h"

namespace dornak::shell {

namespace {

// Answers a page's request with the size of `pixels` and the shared memory `fd` (taken) that
// holds them.
void send_pixels(WebKitUserMessage* message, const SharedPixels& pixels, int fd) {
  // The list becomes the owner of `fd`, so the caller must neither close nor use it after this
  // call.
  GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&fd, 1);  // takes `fd`
  // The reply carries width, height and byte count as "(uut)". The count is cast to guint64
  // because g_variant_new reads it as a variadic argument and needs exactly 64 bits for "t". A
  // 1920 × 1080 picture gives (1920, 1080, 8294400).
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(
                   kPixelsMessage, g_variant_new("(uut)", pixels.width, pixels.height, guint64(pixels.rgba.size())),
                   descriptors));
  // The message holds a reference of its own to the list, so this drops only the local one and the
  // descriptor stays open for the reply.
  g_object_unref(descriptors);
}

GBytes* bytes_of(std::vector<std::uint8_t>&& data) {
  // The vector moves to the heap and the GBytes points straight into it, so a large body isn't
  // copied. The free function deletes the vector when the last reference goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(data));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
}

// Copies the text, so the string may go before the bytes do.
GBytes* bytes_of(const std::string& text) { return g_bytes_new(text.data(), text.size()); }

// Answers a scheme request with a status, a content type, extra headers and a body.
void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // `body` belongs to this function from here on: the stream takes its own reference, and the
  // caller's is dropped at the end. Callers therefore pass fresh bytes and don't release them.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  // Replace and not append: `headers` may already name a Content-Type, and the response must not
  // carry two. With a null type, whatever `headers` says stays.
  if (content_type != nullptr) soup_message_headers_replace(soup_headers, "Content-Type", content_type);
  // The response takes ownership of `soup_headers`, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

Result<std::vector<std::uint8_t>> read_all(GInputStream* stream, std::size_t limit) {
  std::vector<std::uint8_t> out;
  // A request without a body may have no stream; that counts as an empty body, not as an error.
  if (stream == nullptr) return out;
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    // Checked before each read, also the one that finds the end, so a body of exactly `limit`
    // bytes passes and one byte more is refused. Since a read adds at most one chunk (1 MiB),
    // `out` never grows further than that beyond the limit.
    if (out.size() > limit) {
      return fail(transport::too_large(limit));
    }
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &error);
    if (n < 0) {
      std::string text = error != nullptr ? error->message : "unbekannter Fehler";
      g_clear_error(&error);
      return fail(transport::unreadable(text));
    }
    if (n == 0) break;
    // A read may return fewer bytes than the chunk holds; only the first `n` are new, the rest is
    // left from earlier rounds.
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, transport::Response response) {
  // Kept in a local so that the pointer from c_str() stays valid throughout the call. An empty
  // type is passed as null, which leaves the header unset.
  const std::string type = std::move(response.content_type);
  finish(request, response.status, type.empty() ? nullptr : type.c_str(), bytes_of(std::move(response.body)),
         response.headers);
}

}  // namespace

// The GLib callbacks, as friends of the shell.
struct SchemeCallbacks {
  static void asset_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve_asset(request);
  }
  static void ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve_ipc(request);
  }
  static gboolean user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    // FALSE leaves messages of other names to further handlers; TRUE claims this one, which
    // `serve_pixels` answers on each of its paths.
    if (std::strcmp(webkit_user_message_get_name(message), kPixelsMessage) != 0) return FALSE;
    window->shell->serve_pixels(*window, message);
    return TRUE;
  }
};

void GtkShell::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  const std::string asset_scheme(config::kAssetScheme);
  const std::string ipc_scheme(config::kIpcScheme);
  for (const std::string& scheme : {asset_scheme, ipc_scheme}) {
    // Secure keeps the engine from treating these schemes as insecure content; CORS-enabled lets a
    // page on the asset scheme send requests to the ipc scheme, which is another origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, asset_scheme.c_str(), SchemeCallbacks::asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, ipc_scheme.c_str(), SchemeCallbacks::ipc_request, this, nullptr);
}

void GtkShell::serve_pixels_to(Window& window) {
  // The handler keeps the address of `window`, so the record must stay where it is for as long as
  // the view can emit the signal.
  g_signal_connect(window.view, "user-message-received", G_CALLBACK(SchemeCallbacks::user_message), &window);
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = assets::serve(*options_.assets, path != nullptr ? path : "", options_.policy);
  if (!asset) {
    logging::error(kLogTarget, "{}", asset.error());
    finish(request, 500, "text/plain", bytes_of(asset.error()), {});
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (asset->policy) headers.emplace_back("Content-Security-Policy", *asset->policy);
  const std::string type = asset->content_type;
  finish(request, 200, type.c_str(), bytes_of(std::move(asset->body)), headers);
}

void GtkShell::serve_pixels(Window& window, WebKitUserMessage* message) {
  const auto refuse = [&](const std::string& text) {
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(kPixelsMessage, g_variant_new_string(text.c_str())));
  };
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The type is checked before g_variant_get_uint32 below, which requires a uint32 variant.
  if (!is_own_page(webkit_web_view_get_uri(window.view)) || parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT32)) {
    refuse(std::string(transport::kForeignCallerText));
    return;
  }
  if (!pixel_source_) {
    refuse("Keine Bilddaten");
    return;
  }
  // The label comes from the window record, so the message chooses only the number, not the window
  // it is asked for.
  auto pixels = pixel_source_(window.label, g_variant_get_uint32(parameters));
  if (!pixels) {
    refuse(pixels.error());
    return;
  }
  const std::size_t size = pixels->rgba.size();
  // Widened to size_t before multiplying, so the product isn't computed in a narrower type. An
  // empty picture is refused too, as mmap can't map zero bytes.
  if (size == 0 || size != std::size_t(pixels->width) * pixels->height * 4) {
    refuse("Bilddaten unvollständig");
    return;
  }
  // The image's own shared memory, opened anew for reading only: the page's process can map it but
  // not change the stored image.
  if (pixels->fd >= 0) {
    // Opening through /proc makes a new open file description with its own read-only mode; dup
    // would share the existing one and its access mode. If the open fails, the copy below takes
    // over.
    const std::string own = "/proc/self/fd/" + std::to_string(pixels->fd);
    const int reading = ::open(own.c_str(), O_RDONLY | O_CLOEXEC);
    if (reading >= 0) {
      send_pixels(message, *pixels, reading);
      return;
    }
  }
  // Else a copy in shared memory of its own, which lives on in the message alone.
  const int copy = memfd_create("dornak-pixels", MFD_CLOEXEC);
  void* mapped = MAP_FAILED;
  // A new memfd has length zero, and touching mapped pages beyond its end would raise SIGBUS, so
  // it gets its size first.
  if (copy >= 0 && ftruncate(copy, static_cast<off_t>(size)) == 0) {
    mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, copy, 0);
  }
  if (mapped == MAP_FAILED) {
    // One branch for a failed memfd_create, ftruncate or mmap. The text is taken before `close`,
    // which may overwrite errno.
    const std::string text = std::strerror(errno);
    if (copy >= 0) ::close(copy);
    refuse(text);
    return;
  }
  std::memcpy(mapped, pixels->rgba.data(), size);
  // Only the mapping goes; the bytes stay in the memfd, whose descriptor `send_pixels` takes over.
  munmap(mapped, size);
  send_pixels(message, *pixels, copy);
}

void GtkShell::serve_ipc(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = view != nullptr ? find(view) : nullptr;
  if (window == nullptr || !is_own_page(webkit_web_view_get_uri(view))) {
    logging::warn(kLogTarget, "{}: {}", transport::kForeignCallerText, webkit_uri_scheme_request_get_uri(request));
    finish(request, transport::foreign_caller());
    return;
  }
  transport::Request incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method != nullptr ? method : "";
  // Methods that need no call are answered here, before headers and body are read.
  if (auto answered = transport::answer_without_call(incoming.method)) {
    finish(request, std::move(*answered));
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  incoming.path = path != nullptr ? path : "";
  incoming.window = window->label;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* header_name = nullptr;
    const char* header_value = nullptr;
    while (soup_message_headers_iter_next(&iter, &header_name, &header_value)) {
      incoming.headers.push_back(Header{header_name, header_value});
    }
    // Yields the bare type without its parameters: "application/json; charset=utf-8" becomes
    // "application/json". It must be known before the body is read, since the limit depends on it.
    if (const char* type = soup_message_headers_get_content_type(headers, nullptr)) incoming.content_type = type;
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A failed or oversized read isn't answered here: the error travels in `incoming.body` to
  // `to_call`.
  incoming.body = read_all(stream, transport::body_limit(incoming.content_type));
  if (stream != nullptr) g_object_unref(stream);

  // The answer may come after this function has returned, so the request is kept alive until
  // `respond` releases it.
  g_object_ref(request);
  // Shared by all copies of `respond`: the first answer counts and later ones do nothing, so the
  // request is finished and released no more than once.
  auto answered = std::make_shared<bool>(false);
  Responder respond = [request, answered](Answer answer) {
    if (*answered) return;
    *answered = true;
    // No response for an answer that is none: the process is ending.
    if (auto response = transport::to_response(std::move(answer))) finish(request, std::move(*response));
    g_object_unref(request);
  };

  auto call = transport::to_call(std::move(incoming));
  // A refusal takes the same `respond` as a routed call, so the reference taken above is released
  // here as well.
  if (auto* refused = std::get_if<Answer>(&call)) {
    respond(std::move(*refused));
    return;
  }
  router_.route(std::move(std::get<Call>(call)), respond);
}

}  // namespace dornak::shell
