// The real tray: the program under an X server and a session bus of the
// test's own, with a StatusNotifier watcher of the test's own on that bus
// (what a desktop's panel runs). The test reads the menu the program
// exports (com.canonical.dbusmenu) and clicks it as a panel would.
#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "desktop_session.h"
#include "lemonade/client.h"
#include "stack_support.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The introspection data has two uses: GDBus checks incoming calls against it before they reach
// onCall or onGet, and its signatures fix the types those two must return.
constexpr const char* kWatcherXML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// org.kde.StatusNotifierWatcher on the given bus, served by a thread of
// its own; remembers who registered which item.
class Watcher {
 public:
  // Everything that belongs to the bus is created on the new thread, since GDBus delivers an
  // object's calls to the main context that was the thread's default when the object was
  // registered. The constructor blocks on the future until that setup has succeeded or failed, so
  // up() has its final value once the constructor returns.
  explicit Watcher(const std::string& address) {
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_ = std::thread([this, address, &ready] {
      context_ = g_main_context_new();
      // Has to come before the connection and the registration; otherwise the calls would be sent
      // to the global default context, which nobody runs here.
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      bool ok = connection_ != nullptr;
      if (ok) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXML, nullptr);
        static const GDBusInterfaceVTable vtable{&Watcher::onCall, &Watcher::onGet, nullptr, {}};
        // The object is exported before the name is requested, so a program that sees the name
        // appear already finds the object behind it. The registration keeps its own reference to
        // the interface description, which is why node can be released right after.
        ok = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                               this, nullptr, nullptr) != 0;
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ok = ok && reply;
        if (reply) g_variant_unref(reply);
      }
      // Besides the result, this hands context_ and loop_ over to the constructing thread: they
      // are written before set_value and read after get, so they need no lock.
      ready.set_value(ok);
      if (ok) g_main_loop_run(loop_);
      if (connection_) g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    });
    up_ = owned.get();
  }
  ~Watcher() {
    // The quit is queued on the watcher's context and not called from here. If the loop has not
    // yet started to run, the queued call waits for it, whereas a direct quit before the start
    // would be lost and the join would hang.
    if (loop_) g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool up() const { return up_; }

  // The registered item: its owner's bus name and object path.
  std::optional<std::pair<std::string, std::string>> item() {
    // The registration arrives on the watcher's thread while a test polls from its own, so a copy
    // is returned under the lock.
    std::lock_guard lock(mu_);
    return item_;
  }

 private:
  static void onCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    // The pointer given at registration comes back as self, since GDBus takes plain functions.
    auto* w = static_cast<Watcher*>(self);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      // "&s" borrows the string from params, so it is copied below before the call is answered.
      g_variant_get(params, "(&s)", &service);
      // An item names itself by object path (on its own connection) or by
      // bus name (at the usual path).
      std::string name = sender, path = service;
      // From sender :1.7, the service /org/app/Item gives the pair :1.7 and /org/app/Item. The
      // service org.kde.StatusNotifierItem-42-1 gives that name with the path /StatusNotifierItem.
      // A later registration replaces an earlier one.
      if (!path.starts_with("/")) {
        name = service;
        path = "/StatusNotifierItem";
      }
      std::lock_guard lock(w->mu_);
      w->item_ = std::pair{name, path};
    }
    // Reached for the host's registration too. Both methods have no output, so an empty reply
    // completes the call; without one the caller would wait until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* onGet(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                         gpointer self) {
    const std::string_view p(property);
    // A host is reported as present from the start, although no panel runs, so that an item has a
    // reason to register.
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    std::lock_guard lock(static_cast<Watcher*>(self)->mu_);
    const auto& item = static_cast<Watcher*>(self)->item_;
    const char* one = item ? item->first.c_str() : nullptr;
    // With no item yet this is an empty string array, still of the type "as" that the interface
    // promises. The strings are copied into the variant while the lock is held.
    return g_variant_new_strv(one ? &one : nullptr, one ? 1 : 0);
  }

  // Assigned in the constructor's body, when the members below already have their initial values,
  // so the thread never finds them uninitialised.
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool up_ = false;
  std::mutex mu_;
  std::optional<std::pair<std::string, std::string>> item_;  // guarded by mu_
};

// The initial values are what an item has when the menu leaves the property out: dbusmenu omits
// properties that are at their default, so an item without "enabled" is enabled.
struct MenuItem {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  int toggleState = -1;
  std::vector<MenuItem> children;
};

// Reads one node of the form (id, properties, children) and calls itself for the children, each of
// which comes boxed in a variant of the same form. The node stays the caller's; what is unpacked
// here is released here.
MenuItem parseLayout(GVariant* node) {
  MenuItem item;
  GVariant* props = nullptr;
  GVariantIter* children = nullptr;
  g_variant_get(node, "(i@a{sv}av)", &item.id, &props, &children);
  const char* label = nullptr;
  // The label points into props, so it is copied before props is released at the end.
  if (g_variant_lookup(props, "label", "&s", &label)) item.label = label;
  gboolean flag = TRUE;
  // A lookup writes to flag only when the property exists with the type asked for, so flag may be
  // reused for the next one without a reset.
  if (g_variant_lookup(props, "enabled", "b", &flag)) item.enabled = flag;
  if (g_variant_lookup(props, "visible", "b", &flag)) item.visible = flag;
  gint32 toggle = -1;
  if (g_variant_lookup(props, "toggle-state", "i", &toggle)) item.toggleState = toggle;
  GVariant* child = nullptr;
  // Each step hands over a new reference to the unboxed child, to be released after its subtree
  // has been copied into items.
  while (g_variant_iter_next(children, "v", &child)) {
    item.children.push_back(parseLayout(child));
    g_variant_unref(child);
  }
  g_variant_iter_free(children);
  g_variant_unref(props);
  return item;
}

// Depth-first, labels with their items.
void flatten(const MenuItem& item, std::vector<const MenuItem*>& out) {
  // The list holds pointers into the caller's tree, so the tree must outlive the list and must not
  // change while it is in use. The root itself is the first entry.
  out.push_back(&item);
  for (const auto& c : item.children) flatten(c, out);
}

// Plays the panel's part. The watcher learns where the program's item is, and a second connection
// reads the menu and sends the clicks. A test starts the program itself, once SetUp has the
// watcher in place, then goes through findMenu to the menu's address that layout and the clicks
// need.
class TrayTest : public desktoptest::DesktopSession {
 protected:
  void SetUp() override {
    // First, because it provides the bus whose address the next lines use.
    DesktopSession::SetUp();
    watcher_.emplace(busAddress_);
    // The name must be taken before a program starts, or its item would find no watcher to
    // register with.
    ASSERT_TRUE(watcher_->up());
    bus_conn_ = g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(bus_conn_);
  }
  void TearDown() override {
    // TearDown also runs when an assertion has ended SetUp early, so the connection may still be
    // null.
    if (bus_conn_) g_object_unref(bus_conn_);
    watcher_.reset();
  }

  // Makes one blocking call of at most five seconds. A failure is recorded against the test and
  // null is returned, so callers check the result before unpacking it. A floating params is
  // consumed by the call; the reply belongs to the caller. With a reply type given, an answer of
  // another type counts as an error.
  GVariant* call(const std::string& name, const std::string& path, const char* iface, const char* method,
                 GVariant* params, const GVariantType* reply) {
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_sync(bus_conn_, name.c_str(), path.c_str(), iface, method, params, reply,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return out;
  }

  // The menu as the panel would read it now.
  MenuItem layout(const std::string& name, const std::string& menuPath) {
    // Item 0 is the root, depth -1 asks for the entire tree, and an empty list of names asks for
    // all properties.
    GVariant* reply = call(name, menuPath, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                           G_VARIANT_TYPE("(u(ia{sv}av))"));
    // The empty item has no label and no children, so a poll merely tries again; the failed call
    // has already been recorded by then.
    if (!reply) return {};
    // Child 0 of the reply is the layout's revision, child 1 the root node.
    GVariant* root = g_variant_get_child_value(reply, 1);
    MenuItem menu = parseLayout(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return menu;
  }

  void click(const std::string& name, const std::string& menuPath, int id) {
    // The type is fixed by the dbusmenu Event call: item, kind of event, data, timestamp. The
    // reply only confirms delivery, so tests wait for the effect of a click separately.
    GVariant* reply = call(name, menuPath, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply) g_variant_unref(reply);
  }

  // The item's bus name and its menu's object path, once the program has
  // registered it.
  void findMenu(const std::string& log, std::string& name, std::string& menuPath) {
    // These assertions leave only this method, which is why it returns its results through
    // references and why callers wrap it in ASSERT_NO_FATAL_FAILURE. Without the wrapper a test
    // would go on with empty names.
    ASSERT_TRUE(testsupport::Eventually([&] { return watcher_->item().has_value(); }, 30s))
        << base::ReadFile(log).value_or("");
    std::string itemPath;
    std::tie(name, itemPath) = *watcher_->item();
    GVariant* menuProp = call(name, itemPath, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"));
    ASSERT_TRUE(menuProp);
    GVariant* boxed = nullptr;
    // Properties.Get wraps the value in a variant. The path is copied out of it before both are
    // released.
    g_variant_get(menuProp, "(v)", &boxed);
    menuPath = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(menuProp);
  }

  // The menu's item labelled `label` (up to its colon), clicked.
  void clickLabelled(const std::string& name, const std::string& menuPath, const std::string& label) {
    std::vector<const MenuItem*> all;
    // Read anew for each click, so the id belongs to the menu as it is now. It has to be a named
    // variable because the entries of all point into it.
    const MenuItem menu = layout(name, menuPath);
    flatten(menu, all);
    for (const MenuItem* m : all) {
      // The whole label is compared and the first match is clicked, so this suits entries with a
      // fixed text such as "Settings…" or "Quit".
      if (m->label == label) return click(name, menuPath, m->id);
    }
    ADD_FAILURE() << "no menu item " << label;
  }

  std::optional<Watcher> watcher_;
  GDBusConnection* bus_conn_ = nullptr;
};

TEST_F(TrayTest, MenuShowsTheLiveStackSettingsShowsTheWindowQuitEndsEverything) {
  const auto server = lemonade::New("http://127.0.0.1:13305");
  // The test ends by checking that nothing answers on this port, and it takes the status line for
  // its own server's. Another server there would spoil both.
  if (server->Version(*base::Context::Background())) TND_SKIP_UNLESS_CI("something answers on 13305");
  testsupport::TempDir dir;
  ASSERT_TRUE(base::MakeDirs(dir.Join("local")));
  std::filesystem::create_directory_symlink(
      base::FsPath(base::JoinPath({base::DirName(testsupport::SiblingExecutable("TolvaneNimboDrovet")), "standin"})),
      base::FsPath(dir.Join("local/lemonade_server")));
  const std::string log = dir.Join("local/Tolvane/Openclaw/logs/app.log");
  auto app = startProgram(dir);
  ASSERT_TRUE(app);

  std::string name, menuPath;
  ASSERT_NO_FATAL_FAILURE(findMenu(log, name, menuPath));

  // The status lines are live (no "…") and the server's light is on.
  std::map<std::string, MenuItem> byLabel;
  // Kept beside the map because it holds the full labels, which the failure message and the
  // superset check need.
  std::vector<std::string> labels;
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        const MenuItem menu = layout(name, menuPath);
        std::vector<const MenuItem*> all;
        flatten(menu, all);
        // Both are rebuilt at each try, so what remains afterwards comes from a single reading of
        // the menu.
        byLabel.clear();
        labels.clear();
        for (const MenuItem* m : all) {
          if (m->label.empty()) continue;
          labels.push_back(m->label);
          // "Lemonade: OK · v10.6.0" is stored under "Lemonade". "Quit" has no colon: find gives
          // npos and the entire label becomes the key. The item is copied because menu ends with
          // this call.
          byLabel[m->label.substr(0, m->label.find(':'))] = *m;
        }
        return byLabel.contains("Lemonade") && byLabel["Lemonade"].label.starts_with("Lemonade: OK · v");
      },
      30s))
      << ::testing::PrintToString(labels) << base::ReadFile(log).value_or("");
  EXPECT_THAT(labels, ::testing::IsSupersetOf({"Open Tolvane Nimbo Drovet", "Status", "Switch Model", "Settings…",
                                                "Restart Gateway", "View Logs", "Quit"}));
  // The build folder's bundled Node, with the version its manifest names.
  const auto runtime = nlohmann::json::parse(
      base::ReadFile(base::JoinPath({testsupport::binDir(), "manifest.json"})).value_or("{}"), nullptr, false);
  // The expected version is read from the same manifest, so a new bundled version needs no change
  // here. If the manifest is missing, "{}" takes its place and the expected text ends in "?".
  EXPECT_EQ(byLabel["Node"].label, "Node: OK · " + runtime.value("/node/version"_json_pointer, std::string("?")));
  EXPECT_EQ(byLabel["OpenClaw"].label, "OpenClaw: DOWN · OpenClaw not installed (run wizard)");
  // A status line only informs, so it must not be clickable.
  EXPECT_FALSE(byLabel["Node"].enabled);
  EXPECT_THAT(byLabel["Gateway"].label, HasSubstr("Gateway: DOWN"));
  for (const auto& l : labels) EXPECT_THAT(l, Not(HasSubstr("…:"))) << l;
  EXPECT_THAT(base::ReadFile(log).value_or(""), HasSubstr("tray: registered with the StatusNotifier host"));

  // Settings while the window is hidden brings it back.
  ASSERT_TRUE(x_.closeWindow("Tolvane Nimbo Drovet"));
  // Waiting for the window to be unmapped matters: if Settings… were clicked too soon, the check
  // for IsViewable could pass on a window that had never gone away.
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return x_.windowInfo("Tolvane Nimbo Drovet").find("IsUnMapped") != std::string::npos; }))
      << x_.windowInfo("Tolvane Nimbo Drovet");
  click(name, menuPath, byLabel["Settings…"].id);
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return x_.windowInfo("Tolvane Nimbo Drovet").find("IsViewable") != std::string::npos; }, 10s))
      << x_.windowInfo("Tolvane Nimbo Drovet");

  // The page has to be loaded before the figures below are taken, or they would leave out most of
  // what it costs.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return base::ReadFile(log).value_or("").find("window: page loaded") != std::string::npos; }, 30s));
  long web = 0;
  for (const auto& p : testsupport::processesMentioning(dir.path())) {
    // An entry begins with the process id, and atoi stops at the first character after it. The sum
    // is printed for information; no limit is enforced.
    if (p.find("WebKit") != std::string::npos) web += desktoptest::rssKiB(std::atoi(p.c_str()));
  }
  std::printf("program with window and tray: RSS %ld KiB, its WebKit processes %ld KiB\n",
              desktoptest::rssKiB(app->Pid()), web);

  // Quit ends the server, then the program.
  click(name, menuPath, byLabel["Quit"].id);
  // The wait runs on another thread so that this one can step in after 30 seconds. If Quit has no
  // effect, the failure is recorded with the log and the program is terminated, which lets the
  // pending wait finish and get() return.
  auto exited = std::async(std::launch::async, [&] { return testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app"); });
  if (exited.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "Quit did not end the program\n" << base::ReadFile(log).value_or("");
    (void)app->Terminate();
  }
  EXPECT_EQ(exited.get().value_or(-2), 0);
  EXPECT_THAT(base::ReadFile(log).value_or(""), HasSubstr("tray: quit"));
  auto after = server->Version(*base::Context::Background());
  ASSERT_FALSE(after);
  // It is not enough that the call fails: the error has to be the one for a server that is not
  // available.
  EXPECT_TRUE(after.error().Is(lemonade::ErrUnavailable)) << "the server child must stop with us";
  // Processes may need a moment to disappear after the program itself has ended, hence the poll.
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::processesMentioning(dir.path()).empty(); }))
      << ::testing::PrintToString(testsupport::processesMentioning(dir.path()));
}

}  // namespace

namespace {

// The program's whole tree (it and every process started with its
// environment) in KiB of proportional set size.
long treePssKiB(const testsupport::TempDir& dir) {
  // Proportional size splits a shared page among the processes that map it, so the sum counts it
  // once: 30 KiB shared by three processes adds 10 for each and 30 in all, where resident size
  // would add 90.
  long total = 0;
  for (const auto& p : testsupport::processesMentioning(dir.path())) total += desktoptest::pssKiB(std::atoi(p.c_str()));
  return total;
}

std::vector<std::string> webProcesses(const testsupport::TempDir& dir) {
  // Limited to processes that mention this test's folder, so a browser engine used by something
  // else on the machine is not counted.
  std::vector<std::string> web;
  for (const auto& p : testsupport::processesMentioning(dir.path())) {
    if (p.find("WebKit") != std::string::npos) web.push_back(p);
  }
  return web;
}

// The window's own process (the program's executable as its host).
std::vector<std::string> windowProcesses(const testsupport::TempDir& dir) {
  std::vector<std::string> hosts;
  for (const auto& p : testsupport::processesMentioning(dir.path())) {
    // The host runs the program's own executable, so the argument is what tells the two apart.
    if (p.find("--window-host") != std::string::npos) hosts.push_back(p);
  }
  return hosts;
}

// Whether the process maps a library whose path holds `name`.
bool maps(int pid, std::string_view name) {
  // A process that is gone or cannot be read gives an empty text and therefore false. A negative
  // check thus means something only beside a positive one for the same process.
  return base::ReadFile(fmt::format("/proc/{}/maps", pid)).value_or("").find(name) != std::string::npos;
}

// Pixels that differ between two screenshots.
long pixelsDiffering(const std::string& a, const std::string& b) {
  // compare prints the count on standard error, hence the merged output. It exits with 0 for like
  // and 1 for unlike pictures; anything else is a failure and gives -1, which meets neither "== 0"
  // nor "> 5000", so a failed comparison passes for neither result. The fuzz lets slight
  // differences of colour count as equal.
  auto run = platform::RunCommand(
      {.exe = "/usr/bin/compare", .args = {"-metric", "AE", "-fuzz", "2%", a, b, "null:"}, .merge_stderr = true});
  return run && (run->exit_code == 0 || run->exit_code == 1) ? std::atol(run->output.c_str()) : -1;
}

// Closed to the tray, the window lets its page and the engine's processes
// go after the grace; the tray's Open makes the page again as it was, and
// its Settings… opens the settings page on the page made again.
TEST_F(TrayTest, ClosedToTheTrayTheEngineIsLetGoAndTheTrayBringsThePageBack) {
  const auto server = lemonade::New("http://127.0.0.1:13305");
  if (server->Version(*base::Context::Background())) TND_SKIP_UNLESS_CI("something answers on 13305");
  testsupport::TempDir dir;
  const std::string appDir = dir.Join("local/Tolvane/Openclaw");
  ASSERT_TRUE(base::MakeDirs(appDir + "/config"));
  // Past the warning: the page opens on the wizard.
  ASSERT_TRUE(base::WriteFileAtomic(appDir + "/config/acknowledged.json", R"({"warningVersion": "v1"})"));
  std::filesystem::create_directory_symlink(
      base::FsPath(base::JoinPath({base::DirName(testsupport::SiblingExecutable("TolvaneNimboDrovet")), "standin"})),
      base::FsPath(dir.Join("local/lemonade_server")));
  const std::string log = appDir + "/logs/app.log";
  const auto logText = [&] { return base::ReadFile(log).value_or(""); };
  // Shortens the grace to 1.5 seconds, so the two releases below do not hold up the test.
  auto app = startProgram(dir, {"TND_WINDOW_RELEASE_AFTER_MS=1500"});
  ASSERT_TRUE(app);
  std::string name, menuPath;
  ASSERT_NO_FATAL_FAILURE(findMenu(log, name, menuPath));
  ASSERT_TRUE(testsupport::Eventually([&] { return logText().find("window: page loaded") != std::string::npos; }, 30s))
      << logText();

  // The page as it settles: two screenshots a second apart that agree.
  const std::string before = testsupport::ArtifactPath("tray-before-close.png");
  const std::string settled = testsupport::ArtifactPath("tray-before-close-settled.png");
  // The settled picture is the reference for the reopened page and for the settings page. Taken in
  // the middle of drawing, it would make the first comparison fail and the second one meaningless.
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        if (x_.screenshot(before) < 50) return false;
        std::this_thread::sleep_for(1s);
        return x_.screenshot(settled) > 50 && pixelsDiffering(before, settled) == 0;
      },
      30s));
  const long shownPss = treePssKiB(dir);
  // Shows that there are engine processes to lose. Without this, the later check that none are
  // left would also pass if they had never been found.
  ASSERT_THAT(webProcesses(dir), Not(::testing::IsEmpty()));
  // The engine lives in the window's process, never in the program.
  ASSERT_THAT(windowProcesses(dir), ::testing::SizeIs(1));
  EXPECT_TRUE(maps(std::atoi(windowProcesses(dir)[0].c_str()), "libwebkit2gtk"));
  // Also proves that the program's map can be read, which gives the two negative checks below
  // their weight.
  EXPECT_TRUE(maps(app->Pid(), "tnd-tray.so"));
  EXPECT_FALSE(maps(app->Pid(), "libwebkit2gtk"));
  EXPECT_FALSE(maps(app->Pid(), "tnd-window.so"));

  const auto closeAndWaitForRelease = [&](int nth) {
    // The log only grows, and its length before the closing marks where to search. On the second
    // round the first release's line is still in the file, and a search from the beginning would
    // succeed at once.
    const std::size_t offset = logText().size();
    ASSERT_TRUE(x_.closeWindow("Tolvane Nimbo Drovet"));
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return logText().find("window: the page and its engine let go", offset) != std::string::npos; }, 20s))
        << "release " << nth << ":\n" << logText().substr(offset);
    // The log line comes first and the processes may end a little later, so they get a wait of
    // their own.
    EXPECT_TRUE(testsupport::Eventually([&] { return webProcesses(dir).empty() && windowProcesses(dir).empty(); }, 10s))
        << ::testing::PrintToString(testsupport::processesMentioning(dir.path()));
  };
  // An assertion inside the lambda leaves only the lambda, so the test has to be stopped here.
  ASSERT_NO_FATAL_FAILURE(closeAndWaitForRelease(1));
  // Waited for before the tree is measured, since the figure is meant to show the state after
  // memory has been returned.
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return logText().find("window: idle memory handed back") != std::string::npos; }, 10s))
      << logText();
  std::printf("program tree: shown %ld KiB PSS, in the tray after the release %ld KiB PSS\n", shownPss,
              treePssKiB(dir));

  // Open: the window comes back with the page it showed.
  std::size_t offset = logText().size();
  clickLabelled(name, menuPath, "Open Tolvane Nimbo Drovet");
  // The full wording matters: "window: page loaded" is the beginning of this message as well, so
  // the shorter text could not tell a first load from a repeated one.
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return logText().find("window: page loaded again", offset) != std::string::npos; }, 30s))
      << logText().substr(offset);
  EXPECT_THAT(x_.windowInfo("Tolvane Nimbo Drovet"), HasSubstr("IsViewable"));
  const std::string reopened = testsupport::ArtifactPath("tray-reopened.png");
  // Loading is logged before the last drawing is done, so the picture is taken again until no
  // pixel differs from the reference or the time is up.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return x_.screenshot(reopened) > 50 && pixelsDiffering(settled, reopened) == 0; }, 15s))
      << "the page made again differs from the one closed: " << settled << " " << reopened << " ("
      << pixelsDiffering(settled, reopened) << " pixels)\n" << logText().substr(offset);

  // Settings… on a page that is gone: the page made again opens it.
  ASSERT_NO_FATAL_FAILURE(closeAndWaitForRelease(2));
  // Moved past the first reopening, whose "page loaded again" would otherwise satisfy the wait
  // below.
  offset = logText().size();
  clickLabelled(name, menuPath, "Settings…");
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return logText().find("window: page loaded again", offset) != std::string::npos; }, 30s))
      << logText().substr(offset);
  const std::string settings = testsupport::ArtifactPath("tray-settings-after-release.png");
  const auto settingsShown = [&] {
    // Three things must hold: there is a usable picture, a second one half a second later is the
    // same, and it differs from the page before closing by more than 5000 pixels. Without the
    // second a half-drawn page would pass, without the third the old page would.
    if (x_.screenshot(settings) < 50) return false;
    std::this_thread::sleep_for(500ms);
    const std::string again = settings + ".again.png";
    return x_.screenshot(again) > 50 && pixelsDiffering(settings, again) == 0 &&
           pixelsDiffering(settled, settings) > 5000;
  };
  EXPECT_TRUE(testsupport::Eventually(settingsShown, 20s)) << "no settings page after the tray's Settings…: " << settings;

  // Ends the program from outside, unlike the menu's Quit, and the exit code must be 0 here too.
  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::processesMentioning(dir.path()).empty(); }, 30s))
      << ::testing::PrintToString(testsupport::processesMentioning(dir.path()));
}

// A window whose process dies (a crash of the engine) takes nothing else
// with it: the program and its tray stay, and the tray's Open shows the
// page again in a new one.
TEST_F(TrayTest, AWindowWhoseProcessDiesComesBackFromTheTray) {
  // No server folder is linked and the port is not checked, because nothing below depends on the
  // server's state.
  testsupport::TempDir dir;
  const std::string appDir = dir.Join("local/Tolvane/Openclaw");
  ASSERT_TRUE(base::MakeDirs(appDir + "/config"));
  ASSERT_TRUE(base::WriteFileAtomic(appDir + "/config/acknowledged.json", R"({"warningVersion": "v1"})"));
  const std::string log = appDir + "/logs/app.log";
  const auto logText = [&] { return base::ReadFile(log).value_or(""); };
  auto app = startProgram(dir);
  ASSERT_TRUE(app);
  std::string name, menuPath;
  ASSERT_NO_FATAL_FAILURE(findMenu(log, name, menuPath));
  ASSERT_TRUE(testsupport::Eventually([&] { return logText().find("window: page loaded") != std::string::npos; }, 30s))
      << logText();
  // Exactly one is required, as the kill below takes entry 0 and must hit the window's process.
  ASSERT_THAT(windowProcesses(dir), ::testing::SizeIs(1));

  // Taken before the kill, so the message about it cannot fall in front of the place where the
  // search begins.
  const std::size_t offset = logText().size();
  // SIGKILL cannot be caught, so the window's process gets no chance to report or clean up. The
  // program has to notice the end by itself.
  ASSERT_EQ(::kill(std::atoi(windowProcesses(dir)[0].c_str()), SIGKILL), 0);
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return logText().find("window: its process ended unasked", offset) != std::string::npos; }, 10s))
      << logText().substr(offset);
  EXPECT_TRUE(testsupport::Eventually([&] { return webProcesses(dir).empty(); }, 10s))
      << "the engine's processes end with the window's";
  // Checked after the engine's processes are gone, when the program has already dealt with the
  // loss.
  EXPECT_TRUE(platform::IsProcessRunning(app->Pid())) << logText().substr(offset);

  clickLabelled(name, menuPath, "Open Tolvane Nimbo Drovet");
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return logText().find("window: page loaded again", offset) != std::string::npos; }, 30s))
      << logText().substr(offset);
  // The page's log line and the mapping of the window are separate events, so the window's state
  // is polled.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return x_.windowInfo("Tolvane Nimbo Drovet").find("IsViewable") != std::string::npos; }, 10s));

  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::processesMentioning(dir.path()).empty(); }, 30s))
      << ::testing::PrintToString(testsupport::processesMentioning(dir.path()));
}

}  // namespace
