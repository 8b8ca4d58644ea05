// The window's browser chrome as the shell trims it: the context menu keeps clipboard and text
// items only, and WebKitGTK's load errors read as the failures the launcher recovers from. The
// menu is checked in a real web view, opened by a right click as the user's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtk_test_support.h"
#include "platform/gtk/history.h"
#include "platform/gtk/load_failure.h"

namespace {

using mh::nav::LoadFailure;

// Broken if Back, Forward, Stop or Reload (or opening and saving links, which navigate or
// download) came back in the menu, or if copying and pasting went with them.
TEST(ContextMenuActions, KeepOnlyClipboardAndTextItems) {
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
                      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI})
    EXPECT_TRUE(mh::gtk::keeps_context_menu_action(action)) << action;
  for (auto action :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
        WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION})
    EXPECT_FALSE(mh::gtk::keeps_context_menu_action(action)) << action;
}

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    actions.push_back(webkit_context_menu_item_is_separator(item) ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                                                  : webkit_context_menu_item_get_stock_action(item));
  }
  return actions;
}

// Broken if a trimmed menu began, ended or stuttered with separators, or kept a navigation item.
TEST(TrimContextMenu, DropsNavigationItemsAndTheSeparatorsLeftOver) {
  MH_REQUIRE_DISPLAY();
  constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, kSeparator,
                      WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
                      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_STOP})
    webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                          : webkit_context_menu_item_new_from_stock_action(action));
  mh::gtk::trim_context_menu(menu);
  EXPECT_EQ(actions_of(menu), (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator,
                                                                    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  g_object_unref(menu);
}

// A right click in a real web view, as the user's: what the menu holds once the shell trimmed it,
// or nullopt when no menu was asked for.
class RightClick : public ::testing::Test {
 protected:
  void SetUp() override {
    MH_REQUIRE_DISPLAY();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // Seen before the shell's handler trims it, read after; the last handler shows nothing.
    g_signal_connect(
        view_, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer self) {
          auto* test = static_cast<RightClick*>(self);
          if (test->menu_) g_object_unref(test->menu_);
          test->menu_ = WEBKIT_CONTEXT_MENU(g_object_ref(menu));
          return FALSE;
        }),
        this);
    mh::gtk::keep_history_to_the_launcher(view_);
    g_signal_connect(
        view_, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }),
        nullptr);
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(view_,
                              "<body style='margin:0'><p id=text style='margin:0;height:40px'>Mã khớp 4821</p>"
                              "<input id=field style='position:absolute;top:100px;left:0;width:200px' value=abc>"
                              "</body>",
                              "https://gw.example/");
    mh_test::wait_for_load(view_);
  }
  void TearDown() override {
    if (menu_) g_object_unref(menu_);
    if (window_) gtk_widget_destroy(window_);
  }

  std::vector<WebKitContextMenuAction> right_click(double x, double y) {
    if (menu_) g_object_unref(menu_);
    menu_ = nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view_))));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 3;
      gdk_event_set_device(event, gdk_seat_get_pointer(seat));
      gtk_widget_event(GTK_WIDGET(view_), event);
      gdk_event_free(event);
    }
    EXPECT_TRUE(mh_test::spin_until([this] { return menu_ != nullptr; }, std::chrono::seconds(10)));
    return menu_ ? actions_of(menu_) : std::vector<WebKitContextMenuAction>{};
  }

  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitContextMenu* menu_ = nullptr;
};

// Broken if the page's menu offers Back, Forward, Stop or Reload (or anything but the clipboard),
// or if copying selected text or pasting into a field was lost.
TEST_F(RightClick, TheMenuHoldsNoNavigationItemsAndKeepsTheClipboard) {
  EXPECT_EQ(right_click(300, 250), std::vector<WebKitContextMenuAction>{});

  ASSERT_TRUE(mh_test::evaluate(view_, "getSelection().selectAllChildren(document.getElementById('text')); true"));
  const auto on_selection = right_click(20, 20);
  EXPECT_NE(std::find(on_selection.begin(), on_selection.end(), WEBKIT_CONTEXT_MENU_ACTION_COPY), on_selection.end());
  for (auto action : on_selection)
    EXPECT_TRUE(mh::gtk::keeps_context_menu_action(action) || action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) << action;

  const auto in_field = right_click(20, 110);
  EXPECT_NE(std::find(in_field.begin(), in_field.end(), WEBKIT_CONTEXT_MENU_ACTION_PASTE), in_field.end());
  for (auto action : in_field)
    EXPECT_TRUE(mh::gtk::keeps_context_menu_action(action) || action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) << action;
}

// Broken if a failure the server's silence caused stayed on the engine's error page, or if the
// launcher took over a stopped load or one of the shell's own refusals.
TEST(ClassifyLoadError, ReadsNetworkAndTlsFailuresApartFromTheRest) {
  struct Case {
    GQuark domain;
    int code;
    LoadFailure expected;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::Network},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadFailure::Network},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadFailure::Network},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, LoadFailure::Other},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::Network},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::Tls},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, LoadFailure::Tls},
      {g_quark_from_static_string("soup-session-error-quark"), 1, LoadFailure::Network},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, LoadFailure::Network},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, LoadFailure::Network},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, LoadFailure::Other},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, LoadFailure::Other},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, LoadFailure::Other},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, LoadFailure::Other},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, LoadFailure::Other},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "failed");
    EXPECT_EQ(mh::gtk::classify_load_error(error), c.expected) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  EXPECT_EQ(mh::gtk::classify_load_error(nullptr), LoadFailure::Other);
}

// A port that nobody listens on: one the system just gave out and took back.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A real load of a server that is not there: what WebKitGTK reports for it must read as Network.
TEST(ClassifyLoadError, ARefusedConnectionOfARealLoadIsANetworkFailure) {
  MH_REQUIRE_DISPLAY();
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  struct Seen {
    bool failed = false;
    LoadFailure failure = LoadFailure::Other;
  } seen;
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* e, gpointer s) {
                     auto* seen = static_cast<Seen*>(s);
                     seen->failed = true;
                     seen->failure = mh::gtk::classify_load_error(e);
                     return TRUE;
                   }),
                   &seen);
  webkit_web_view_load_uri(view, ("http://127.0.0.1:" + std::to_string(closed_port()) + "/").c_str());
  ASSERT_TRUE(mh_test::spin_until([&] { return seen.failed; }, std::chrono::seconds(20)));
  EXPECT_EQ(seen.failure, LoadFailure::Network);
  gtk_widget_destroy(window);
}

}  // namespace

int main(int argc, char** argv) { return mh_test::run_gtk_tests(argc, argv); }
