// The tray on Linux: a StatusNotifierItem with its menu exported over
// D-Bus by Ayatana AppIndicator (which falls back to the XEmbed tray where
// no StatusNotifier host runs). GTK objects are touched only on the GTK
// main thread, the one that runs the module's loop (the program's main
// thread); other threads hand work over through that loop, which keeps the
// calls in order.
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <map>
#include <mutex>

#include "assets/assets.h"
#include "base/files.h"
#include "base/log.h"
#include "gtkdesktop/module/module_parts.h"

namespace tray {
namespace {

class AppIndicatorTray final : public Tray, public std::enable_shared_from_this<AppIndicatorTray> {
 public:
  base::Status Start(Callbacks callbacks) override {
    if (!gtk_init_check(nullptr, nullptr)) return base::Fail("tray: cannot open the display");
    // The indicator asks for the session bus and watches for the host's
    // name at once, both in the background, and asks the host through the
    // bus it got: when the host's name is seen first (a busy machine), it
    // has no bus to ask through and never registers. With the bus there
    // before it is made, the bus always comes first.
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      base::Error why(std::string("tray: the session bus: ") + (error ? error->message : "unknown error"));
      if (error) g_error_free(error);
      return std::unexpected(why);
    }
    callbacks_ = std::move(callbacks);
    // The indicator takes its icon by name from a folder: the embedded
    // PNG is written to the cache folder at each start.
    const std::string iconDir = iconFolder();
    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    indicator_ = app_indicator_new_with_path("tolvane-nimbo-drovet", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             iconDir.c_str());
    iconDir_ = iconDir;
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(&AppIndicatorTray::onConnection), nullptr);
    app_indicator_set_title(indicator_, "Tolvane Nimbo Drovet");
    app_indicator_set_menu(indicator_, menu_);
    auto self = shared_from_this();
    gtkdesktop::RunOnLoop([self] {
      if (self->callbacks_.ready) self->callbacks_.ready();
    });
    return {};
  }

  void SetIcon() override {
    post([](AppIndicatorTray& t) {
      if (t.iconDir_.empty()) return;
      app_indicator_set_icon_full(t.indicator_, kIconName, "Tolvane Nimbo Drovet");
      app_indicator_set_status(t.indicator_, APP_INDICATOR_STATUS_ACTIVE);
    });
  }

  void SetTooltip(std::string_view tooltip) override {
    post([text = std::string(tooltip)](AppIndicatorTray& t) {
      // The StatusNotifier menu has no tooltip of its own; the title is
      // what hosts show on hover.
      app_indicator_set_title(t.indicator_, text.c_str());
    });
  }

  ItemId Add(const Item& item) override {
    const ItemId id = nextId_++;
    post([id, item](AppIndicatorTray& t) {
      GtkWidget* widget = item.checkable ? gtk_check_menu_item_new_with_label(item.title.c_str())
                                         : gtk_menu_item_new_with_label(item.title.c_str());
      gtk_widget_set_tooltip_text(widget, item.tooltip.c_str());
      if (item.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      auto* data = new Activation{&t, id};
      g_signal_connect_data(widget, "activate", G_CALLBACK(&AppIndicatorTray::onActivate), data,
                            [](gpointer d, GClosure*) { delete static_cast<Activation*>(d); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(t.submenuFor(item.parent)), widget);
      gtk_widget_show(widget);
      t.items_[id] = {widget, item.checked};
    });
    return id;
  }

  void AddSeparator() override {
    post([](AppIndicatorTray& t) {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(t.menu_), separator);
      gtk_widget_show(separator);
    });
  }

  void SetTitle(ItemId id, std::string_view title) override {
    post([id, text = std::string(title)](AppIndicatorTray& t) {
      if (GtkWidget* w = t.widget(id); w && text != gtk_menu_item_get_label(GTK_MENU_ITEM(w))) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str());
      }
    });
  }

  void SetEnabled(ItemId id, bool enabled) override {
    post([id, enabled](AppIndicatorTray& t) {
      if (GtkWidget* w = t.widget(id); w && gtk_widget_get_sensitive(w) != enabled) {
        gtk_widget_set_sensitive(w, enabled);
      }
    });
  }

  void SetChecked(ItemId id, bool checked) override {
    post([id, checked](AppIndicatorTray& t) {
      auto it = t.items_.find(id);
      if (it == t.items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return;
      it->second.checked = checked;
      t.applyCheck(it->second);
    });
  }

  void SetVisible(ItemId id, bool visible) override {
    post([id, visible](AppIndicatorTray& t) {
      if (GtkWidget* w = t.widget(id); w && gtk_widget_get_visible(w) != visible) {
        gtk_widget_set_visible(w, visible);
      }
    });
  }

  void Quit() override {
    if (quit_.exchange(true)) return;
    post([](AppIndicatorTray& t) {
      app_indicator_set_status(t.indicator_, APP_INDICATOR_STATUS_PASSIVE);
      if (t.callbacks_.exit) t.callbacks_.exit();
    });
  }

  ~AppIndicatorTray() override {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
  }

 private:
  static constexpr const char* kIconName = "tolvane-nimbo-drovet";

  struct Entry {
    GtkWidget* widget = nullptr;
    bool checked = false;  // the tick the controller asked for
  };
  struct Activation {
    AppIndicatorTray* tray;
    ItemId id;
  };

  void post(std::function<void(AppIndicatorTray&)> work) {
    auto self = shared_from_this();
    gtkdesktop::RunOnLoop([self, work = std::move(work)] { work(*self); });
  }

  GtkWidget* widget(ItemId id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.widget;
  }

  // The menu an item goes into: the top menu, or its parent's submenu
  // (made when the parent gets its first child).
  GtkWidget* submenuFor(const std::optional<ItemId>& parent) {
    if (!parent) return GTK_WIDGET(menu_);
    GtkWidget* owner = widget(*parent);
    if (!owner) return GTK_WIDGET(menu_);
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(owner));
    if (!sub) {
      sub = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(owner), sub);
    }
    return sub;
  }

  // Setting a check item's state activates it; that must not read as a
  // click, so the handler is told to stand aside.
  void applyCheck(const Entry& e) {
    GtkCheckMenuItem* check = GTK_CHECK_MENU_ITEM(e.widget);
    if (gtk_check_menu_item_get_active(check) == e.checked) return;
    settingCheck_ = true;
    gtk_check_menu_item_set_active(check, e.checked);
    settingCheck_ = false;
  }

  static void onActivate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    AppIndicatorTray& t = *a->tray;
    if (t.settingCheck_) return;
    // A click toggles a check item by itself; the tick stays what the
    // controller last set until it decides otherwise.
    if (auto it = t.items_.find(a->id); it != t.items_.end() && GTK_IS_CHECK_MENU_ITEM(it->second.widget)) {
      t.applyCheck(it->second);
    }
    if (t.callbacks_.clicked) t.callbacks_.clicked(a->id);
  }

  static void onConnection(AppIndicator*, gboolean connected, gpointer) {
    if (connected) {
      base::Logf("tray: registered with the StatusNotifier host");
    } else {
      base::Logf("tray: no StatusNotifier host; using the XEmbed tray where there is one");
    }
  }

  // The user's cache folder (never a shared temporary folder), holding
  // the icon as "<name>.png"; "" when it cannot be written.
  static std::string iconFolder() {
    const std::string dir = base::JoinPath({g_get_user_cache_dir(), "tolvane-nimbo-drovet", "icons"});
    const std::string png = base::JoinPath({dir, std::string(kIconName) + ".png"});
    if (auto written = base::WriteFileAtomic(png, assets::IconPNG(64), base::FileAccess::kShared); !written) {
      base::Logf("tray: icon not written: {}", written.error());
      return "";
    }
    return dir;
  }

  Callbacks callbacks_;  // set by Start before the loop runs
  std::atomic<ItemId> nextId_{1};
  std::atomic<bool> quit_{false};
  // GTK main thread only:
  GDBusConnection* bus_ = nullptr;  // held for the tray's life
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::string iconDir_;
  std::map<ItemId, Entry> items_;
  bool settingCheck_ = false;
};

}  // namespace

}  // namespace tray

namespace gtkdesktop {

std::shared_ptr<tray::Tray> NewAppIndicatorTray() { return std::make_shared<tray::AppIndicatorTray>(); }

}  // namespace gtkdesktop
