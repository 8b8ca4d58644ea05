// Preloaded into a WebKitGTK program (LD_PRELOAD) so the start-up benchmark sees when its first page
// finished loading without any change to the program. It wraps webkit_web_view_load_uri and
// webkit_web_view_load_request: the first call is written as a "requested NS" line and hooks that
// view's "load-changed", whose first commit and first finish follow as "committed NS" and
// "finished NS" (CLOCK_MONOTONIC), all to the descriptor named by MH_BENCH_MARKER_FD. The client and the bare program
// get the same hook, so it costs both alike.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static int marker_fd = -1;

__attribute__((constructor)) static void read_marker_fd(void) {
  const char* text = getenv("MH_BENCH_MARKER_FD");
  if (text && *text) marker_fd = atoi(text);
  // The web and network processes must not carry the hook (nor its pages) into their own counts.
  unsetenv("LD_PRELOAD");
  unsetenv("MH_BENCH_MARKER_FD");
}

static void mark(const char* what) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  int length = snprintf(line, sizeof line, "%s %lld\n", what, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  if (marker_fd >= 0 && length > 0) (void)!write(marker_fd, line, (size_t)length);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  static gboolean committed = FALSE, finished = FALSE;
  if (event == WEBKIT_LOAD_COMMITTED && !committed) {
    committed = TRUE;
    mark("committed");
  } else if (event == WEBKIT_LOAD_FINISHED && !finished) {
    finished = TRUE;
    mark("finished");
  }
}

static void hook_first_view(WebKitWebView* view) {
  static gboolean hooked = FALSE;
  if (!hooked && marker_fd >= 0) {
    hooked = TRUE;
    mark("requested");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  }
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*real)(WebKitWebView*, const gchar*) = NULL;
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  hook_first_view(view);
  real(view, uri);
}

void webkit_web_view_load_request(WebKitWebView* view, WebKitURIRequest* request) {
  static void (*real)(WebKitWebView*, WebKitURIRequest*) = NULL;
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "webkit_web_view_load_request");
  hook_first_view(view);
  real(view, request);
}
