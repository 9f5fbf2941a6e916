// The GTK 3 + WebKitGTK window, in the process that runs it (the window's
// own process; the program reaches it through windowshell's host). GTK
// objects are touched only on the main thread (the one in Run); other
// threads hand work over with g_idle_add.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/background_jobs.h"
#include "base/json.h"
#include "base/log.h"
#include "gtkdesktop/module/module_parts.h"

namespace windowshell {
namespace {

using Json = nlohmann::json;

constexpr const char* kScheme = "tnd";
constexpr const char* kStartPage = "tnd://app/index.html";

// The application icon at the sizes window managers pick from.
GList* appIcons() {
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const std::string_view png = assets::IconPNG(size);
    if (png.empty()) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    }
    g_object_unref(loader);
  }
  return icons;
}

// What the pages need of the engine, and no more. Our pages are a few
// forms and lists: no video, sound, camera, WebGL or 3D. Without a GPU,
// hardware acceleration means software GL (Mesa's llvmpipe), whose shader
// compiling holds back the first picture by a second and more, and whose
// libraries weigh tens of megabytes in both processes; the plain
// software renderer draws these pages at once.
WebKitSettings* pageSettings() {
  return webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE,
      "enable-media-stream", FALSE, "enable-mediasource", FALSE, "enable-encrypted-media", FALSE,
      "enable-2d-canvas-acceleration", FALSE, "enable-page-cache", FALSE, "enable-dns-prefetching", FALSE,
      "enable-site-specific-quirks", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
}

class WebKitShell final : public WindowShell, public std::enable_shared_from_this<WebKitShell> {
 public:
  explicit WebKitShell(Options options) : options_(std::move(options)) {}

  base::Status Run(const shell::WindowOptions& options, const shell::Hooks& hooks,
                   shell::Dispatch dispatch) override {
    if (!gtk_init_check(nullptr, nullptr)) return base::Fail("window shell: cannot open the display");
    dispatch_ = std::move(dispatch);
    hooks_ = hooks;
    windowOptions_ = options;
    makeWindow();

    // Work handed over before the loop runs waits for it, so the start-up
    // hook may call in at once.
    {
      std::lock_guard lock(mu_);
      running_ = true;
    }
    std::thread startup;
    if (hooks_.startup) startup = std::thread([this] { hooks_.startup(shared_from_this()); });
    if (!quitRequested_) gtk_main();
    {
      std::lock_guard lock(mu_);
      running_ = false;
    }
    if (startup.joinable()) startup.join();
    calls_.JoinAll();
    // The last replies and events go out before the window does.
    while (gtk_events_pending()) gtk_main_iteration();
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    if (hooks_.shutdown) hooks_.shutdown();
    return {};
  }

  void Emit(std::string_view name, const std::optional<nlohmann::json>& payload) override {
    std::string script = "window.__tndDeliver && window.__tndDeliver(" + base::WireJSON(Json(name)) + ", " +
                         base::WireJSON(payload.value_or(Json())) + ");";
    onLoop([this, script = std::move(script)] {
      if (!view_) return;  // the window has ended
      if (pageListens_) {
        evaluate(script);
        return;
      }
      // A page still loading hears it once it listens (the tray's
      // "Settings…" that made the page again); a bounded few.
      if (held_.size() == kMostHeld) held_.pop_front();
      held_.push_back(std::move(script));
    });
  }

  void Show() override {
    onLoop([this] {
      if (!window_) return;
      gtk_widget_show(window_);
      gtk_window_present(GTK_WINDOW(window_));
    });
  }

  void Hide() override {
    onLoop([this] {
      if (window_) gtk_widget_hide(window_);
    });
  }

  void Quit() override {
    quitRequested_ = true;
    onLoop([] { gtk_main_quit(); });
  }

  void RequestClose() override {
    onLoop([this] {
      if (window_) gtk_window_close(GTK_WINDOW(window_));
    });
  }

  base::Status OpenURL(std::string_view url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
      base::Error e(std::string("open ") + std::string(url) + ": " + error->message);
      g_error_free(error);
      return std::unexpected(e);
    }
    return {};
  }

  base::Result<std::string> OpenFileDialog(std::string_view title) override {
    std::promise<std::string> chosen;
    auto answer = chosen.get_future();
    if (!onLoop([this, &chosen, t = std::string(title)] {
          GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
              t.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
          std::string path;
          if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              path = file;
              g_free(file);
            }
          }
          g_object_unref(dialog);
          chosen.set_value(path);
        })) {
      return base::Fail("the window is closed");
    }
    return answer.get();
  }

 private:
  static constexpr std::size_t kMostHeld = 64;

  // The window and its page, shown and loading; main thread.
  void makeWindow() {
    // Pages from memory need no cache, and nothing of them is kept on disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, &WebKitShell::serveScheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bridge",
                     G_CALLBACK(&WebKitShell::onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridge", nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", pageSettings(), nullptr));
    g_object_unref(content);
    g_object_unref(context);
    const shell::WindowOptions& options = windowOptions_;
    const GdkRGBA background{options.red / 255.0, options.green / 255.0, options.blue / 255.0,
                             options.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitShell::onLoadChanged), this);
    // Links the pages open (the chat page, the manual) go to the browser,
    // never into this window.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitShell::onDecidePolicy), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    if (GList* icons = appIcons()) {
      gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
      g_list_free_full(icons, g_object_unref);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Keys go to the page from the start: the warning gate is usable
    // without a click.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebKitShell::onDelete), this);
    webkit_web_view_load_uri(view_, kStartPage);
    gtk_widget_show_all(window_);
  }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Hands `f` to the main loop while it runs; false when it does not.
  bool onLoop(std::function<void()> f) {
    std::lock_guard lock(mu_);
    if (!running_) return false;
    gtkdesktop::RunOnLoop(std::move(f));
    return true;
  }

  static void serveScheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<WebKitShell*>(self);
    const assets::Asset* asset = shell->options_.find(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes live as long as the program: no copy, nothing to free.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    const std::string type(asset->contentType.substr(0, asset->contentType.find(';')));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                assets::ContentPolicy("tnd:", shell->options_.connectTo).c_str());
    soup_message_headers_append(headers, "Content-Type", std::string(asset->contentType).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // A page call: {"name": ..., "args": [...]}; answered from a worker
  // thread through the main loop.
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    auto* shell = static_cast<WebKitShell*>(self);
    // Only our own page drives the program: no other document can be in
    // the view (navigation away is refused, frames are barred by the
    // content policy), and a call is refused while one would be.
    const char* showing = webkit_web_view_get_uri(shell->view_);
    if (!showing || !g_str_has_prefix(showing, "tnd:")) {
      base::Logf("window: a call from {} refused", showing ? showing : "(no page)");
      webkit_script_message_reply_return_error_message(reply, "calls come from the program's own page only");
      return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    const Json message = base::ParseJSONOrDiscarded(text ? text : "null");
    g_free(text);
    if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    const std::string name = message["name"];
    const Json args = message.value("args", Json::array());
    if (name == "__show" || name == "__ready") {
      if (name == "__show") shell->Show();
      if (name == "__ready") shell->deliverHeld();
      webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(value)));
      return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    shell->calls_.Run([shell, name, args, reply, context] {
      auto result = shell->dispatch_(name, args);
      const bool ok = result.has_value();
      std::string answer = ok ? base::WireJSON(*result) : result.error().Message();
      gtkdesktop::RunOnLoop([reply, context, ok, answer = std::move(answer)] {
        if (ok) {
          webkit_script_message_reply_return_value(reply, jsc_value_new_from_json(context, answer.c_str()));
        } else {
          webkit_script_message_reply_return_error_message(reply, answer.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
    return TRUE;
  }

  // The page listens now: what was held for it goes, in order.
  void deliverHeld() {
    pageListens_ = true;
    for (const auto& script : held_) evaluate(script);
    held_.clear();
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<WebKitShell*>(self);
    if (shell->hooks_.beforeClose && shell->hooks_.beforeClose()) return TRUE;
    gtk_main_quit();
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<WebKitShell*>(self);
    if (event != WEBKIT_LOAD_FINISHED || shell->loaded_) return;
    shell->loaded_ = true;
    if (shell->hooks_.painted) shell->hooks_.painted();
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_str_has_prefix(uri, "tnd:")) return FALSE;
    // Links out go to the user's browser: web links only, and only when
    // the user clicked one, never because a script asked. A gesture alone
    // is not enough: WebKit runs the program's own scripts (the events it
    // emits) as a gesture, and a script's navigation during one carries it.
    if (uri && IsWebLink(uri) && webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      (void)static_cast<WebKitShell*>(self)->OpenURL(uri);
    } else {
      base::Logf("window: navigation to {} refused", uri ? std::string_view(uri).substr(0, 80) : "(none)");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  Options options_;
  shell::Dispatch dispatch_;  // set by Run before the loop starts
  shell::Hooks hooks_;        // likewise
  shell::WindowOptions windowOptions_;  // likewise
  // Main-thread only:
  GtkWidget* window_ = nullptr;  // null once the loop has ended
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  bool pageListens_ = false;  // the page has said it listens
  std::deque<std::string> held_;  // events for a page not yet listening

  std::mutex mu_;
  bool running_ = false;  // guarded by mu_: the loop takes handed-over work
  std::atomic<bool> quitRequested_{false};
  base::BackgroundJobs calls_;
};

}  // namespace

}  // namespace windowshell

namespace gtkdesktop {

std::shared_ptr<windowshell::WindowShell> NewWebKitShell(const windowshell::Options& options) {
  return std::make_shared<windowshell::WebKitShell>(options);
}

}  // namespace gtkdesktop
