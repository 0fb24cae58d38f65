// The web engine's process and memory settings for the shell's views.
#include "shell/gtk_engine.h"

#include <string_view>

#include "core/log.h"

namespace dornak::shell {

namespace {

constexpr std::string_view kLogTarget = logging::target<"shell">;

// The views share one web process, so that process ending takes every page with it: each view
// loads its page again, which comes back as it starts (the core holds what it shows).
void web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "abgestürzt"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "Speichergrenze überschritten"
                                                                         : "beendet";
  logging::warn(kLogTarget, "Webprozess {}: Seite wird neu geladen", why);
  webkit_web_view_reload(view);
}

}  // namespace

WebKitWebContext* new_web_context() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitWebView* related, WebKitUserContentManager* content) {
  // Settings of its own either way: a related view would otherwise share the related one's.
  WebKitSettings* settings = webkit_settings_new();
  auto* view = WEBKIT_WEB_VIEW(related != nullptr
                                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  content, "settings", settings, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_ended), nullptr);
  return view;
}

}  // namespace dornak::shell
