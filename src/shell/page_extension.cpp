// Loaded by WebKit into the web processes of Dornak's web views: hands the own page the pixels of
// a stored image straight from shared memory, for the selection overlay, whose frozen display
// image would otherwise travel as PNG through the call scheme (13-60 MB/s here) and be decoded
// again in the page.
//
// The page calls window[Symbol.for("dornak.pixels")](id), which resolves with {width, height,
// data} (data: a Uint8ClampedArray of R G B A bytes, the same array for every image of that size)
// or rejects with the core's error text. The request goes to the core as the user message "dornak-pixels" with the id;
// the answer carries the size as parameters and the memory as a file descriptor.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.h"
#include "shell/page_pixels.h"

namespace {

using dornak::shell::kPixelsMessage;

// A request waiting for its answer: the page, and the promise's two functions.
struct Pending {
  WebKitWebPage* page;
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(Pending* pending, JSCValue* resolve_with, const char* reject_with) {
  if (resolve_with != nullptr) {
    JSCValue* result = jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, resolve_with, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  } else {
    JSCValue* result = jsc_value_function_call(pending->reject, G_TYPE_STRING, reject_with, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  g_object_unref(pending->page);
  delete pending;
}

// The page's pixel array, kept for the next image of the same size while images follow each other:
// the first touch of a fresh 60 MB array (a 5K display) costs more than the copy into it. Once none
// came for kKeptArraySeconds, the page alone holds it, and lets it go when it is done with it.
constexpr const char* kKeptArray = "dornak-pixels";
constexpr const char* kKeptArrayHold = "dornak-pixels-hold";
constexpr guint kKeptArraySeconds = 30;

// The script engine collects only as it allocates: a page that has let go of its pixels and then
// idles would hold them for good. It is told that much was let go of.
void collect_garbage_soon(WebKitWebPage* page) {
  // The engine's collection hint takes the main frame's global context, which only the older API
  // gives.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef global = frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
#pragma GCC diagnostic pop
  if (global != nullptr) JSGarbageCollect(global);
}

void hold_kept_array(WebKitWebPage* page) {
  if (const guint hold = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(page), kKeptArrayHold)); hold != 0) {
    g_source_remove(hold);
  }
  const guint hold = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kKeptArraySeconds,
      +[](gpointer data) -> gboolean {
        auto* held = WEBKIT_WEB_PAGE(data);
        g_object_set_data(G_OBJECT(held), kKeptArrayHold, nullptr);
        g_object_set_data(G_OBJECT(held), kKeptArray, nullptr);
        collect_garbage_soon(held);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(page), g_object_unref);
  g_object_set_data(G_OBJECT(page), kKeptArrayHold, GUINT_TO_POINTER(hold));
}

JSCValue* pixel_array(WebKitWebPage* page, JSCContext* context, std::size_t size) {
  hold_kept_array(page);
  auto* kept = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kKeptArray));
  if (kept != nullptr && jsc_value_get_context(kept) == context && jsc_value_typed_array_get_length(kept) == size) {
    return JSC_VALUE(g_object_ref(kept));
  }
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8_CLAMPED, size);
  g_object_set_data_full(G_OBJECT(page), kKeptArray, g_object_ref(array), g_object_unref);
  return array;
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    const std::string text = error != nullptr ? error->message : "keine Antwort";
    g_clear_error(&error);
    settle(pending, nullptr, text.c_str());
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(reply);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    settle(pending, nullptr, g_variant_get_string(parameters, nullptr));  // the core's error text
    g_object_unref(reply);
    return;
  }
  guint32 width = 0;
  guint32 height = 0;
  guint64 size = 0;
  int fd = -1;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uut)")) && descriptors != nullptr &&
      g_unix_fd_list_get_length(descriptors) == 1) {
    g_variant_get(parameters, "(uut)", &width, &height, &size);
    fd = g_unix_fd_list_get(descriptors, 0, nullptr);
  }
  g_object_unref(reply);
  if (fd < 0 || size != guint64(width) * height * 4 || size == 0) {
    if (fd >= 0) close(fd);
    settle(pending, nullptr, "Bilddaten unvollständig");
    return;
  }
  void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  close(fd);
  if (address == MAP_FAILED) {
    settle(pending, nullptr, std::strerror(errno));
    return;
  }
  // Copied into an array of the script engine: an array over memory of its own would need the
  // engine's guard of array memory (the gigacage) switched off.
  JSCContext* context = jsc_value_get_context(pending->resolve);
  JSCValue* buffer = pixel_array(pending->page, context, std::size_t(size));
  gsize length = 0;
  std::memcpy(jsc_value_typed_array_get_data(buffer, &length), address, std::size_t(size));
  munmap(address, size);
  JSCValue* pixels = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* w = jsc_value_new_number(context, width);
  JSCValue* h = jsc_value_new_number(context, height);
  jsc_value_object_set_property(pixels, "width", w);
  jsc_value_object_set_property(pixels, "height", h);
  jsc_value_object_set_property(pixels, "data", buffer);
  settle(pending, pixels, nullptr);
  g_object_unref(w);
  g_object_unref(h);
  g_object_unref(buffer);
  g_object_unref(pixels);
}

// The native half of the page's function: (id, resolve, reject).
void request(guint32 id, JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  auto* pending = new Pending{WEBKIT_WEB_PAGE(g_object_ref(page)), JSC_VALUE(g_object_ref(resolve)),
                              JSC_VALUE(g_object_ref(reject))};
  WebKitUserMessage* message = webkit_user_message_new(kPixelsMessage, g_variant_new_uint32(id));
  webkit_web_page_send_message_to_view(page, message, nullptr, answered, pending);
}

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // The own page only, by the rule of the shell's transport::is_own_page.
  const char* uri = webkit_web_page_get_uri(page);
  if (uri == nullptr) return;
  const std::string_view address = uri, origin = dornak::config::kPageOrigin;
  if (!address.starts_with(origin) || !address.substr(origin.size()).starts_with('/')) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* native = jsc_value_new_function(context, nullptr, G_CALLBACK(request), page, nullptr, G_TYPE_NONE, 3,
                                            G_TYPE_UINT, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(
      context,
      "(native) => Object.defineProperty(window, Symbol.for('dornak.pixels'), { value: (id) => new Promise("
      "(resolve, reject) => native(id, resolve, reject)), enumerable: false, configurable: false, writable: false })",
      -1);
  if (install != nullptr && jsc_value_is_function(install)) {
    JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, native, G_TYPE_NONE);
    if (done != nullptr) g_object_unref(done);
  }
  if (install != nullptr) g_object_unref(install);
  g_object_unref(native);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
                   nullptr);
}
