// How the shell's web views use the web engine: one web process for all of them, and the engine's
// memory settings for a program that shows a few small pages of its own.
#pragma once

#include <webkit2/webkit2.h>

namespace dornak::shell {

// The web context of every window: no memory cache and no back-forward cache (each page is loaded
// once and never navigated back to).
WebKitWebContext* new_web_context();

// A web view in the web process of `related` (any view of the shell), or in a new web process when
// `related` is null. A web process of its own costs a view about 70 MB, however small its page.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitWebView* related, WebKitUserContentManager* content);

}  // namespace dornak::shell
