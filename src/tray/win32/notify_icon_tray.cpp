// The tray on Windows: Shell_NotifyIcon on a hidden window of a thread of
// its own, which runs that window's message loop (so the tray works
// beside any shell). The menu is kept as a list of entries and built
// afresh at each right-click, which is how hidden items stay out of it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "base/log.h"
#include "platform/win32/wide.h"
#include "tray/tray.h"

namespace tray {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;  // the icon's mouse and keyboard events
constexpr UINT kWorkMessage = WM_APP + 2;  // work handed over by other threads
constexpr UINT kIconId = 1;
constexpr wchar_t kClassName[] = L"TolvaneNimboDrovetTray";

// The application icon at `size` px from its embedded PNG (icons hold
// PNG images since Windows Vista).
HICON appIcon(int size) {
  int pick = 16;
  for (int s : {16, 24, 32, 48, 64}) {
    if (s <= size) pick = s;
  }
  const std::string_view png = assets::IconPNG(pick);
  if (png.empty()) return LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                        static_cast<DWORD>(png.size()), TRUE, 0x00030000, size, size,
                                        LR_DEFAULTCOLOR);
  return icon ? icon : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

class NotifyIconTray final : public Tray, public std::enable_shared_from_this<NotifyIconTray> {
 public:
  ~NotifyIconTray() override {
    Quit();
    if (thread_.joinable()) thread_.join();
  }

  base::Status Start(Callbacks callbacks) override {
    callbacks_ = std::move(callbacks);
    std::promise<std::string> started;
    auto result = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    const std::string error = result.get();
    if (!error.empty()) {
      thread_.join();
      return base::Fail("tray: " + error);
    }
    return {};
  }

  void SetIcon() override {
    post([](NotifyIconTray& t) {
      t.icon_ = appIcon(GetSystemMetrics(SM_CXSMICON));
      t.data_.uFlags = NIF_ICON;
      t.data_.hIcon = t.icon_;
      Shell_NotifyIconW(NIM_MODIFY, &t.data_);
    });
  }

  void SetTooltip(std::string_view tooltip) override {
    post([text = platform::win32::Widen(tooltip)](NotifyIconTray& t) {
      t.data_.uFlags = NIF_TIP | NIF_SHOWTIP;
      lstrcpynW(t.data_.szTip, text.c_str(), ARRAYSIZE(t.data_.szTip));
      Shell_NotifyIconW(NIM_MODIFY, &t.data_);
    });
  }

  ItemId Add(const Item& item) override {
    std::lock_guard lock(mu_);
    const ItemId id = static_cast<ItemId>(entries_.size()) + 1;
    entries_.push_back({.id = id, .item = item});
    return id;
  }

  void AddSeparator() override {
    std::lock_guard lock(mu_);
    entries_.push_back({.separator = true});
  }

  void SetTitle(ItemId id, std::string_view title) override {
    edit(id, [&](Entry& e) { e.item.title = title; });
  }
  void SetEnabled(ItemId id, bool enabled) override {
    edit(id, [&](Entry& e) { e.enabled = enabled; });
  }
  void SetChecked(ItemId id, bool checked) override {
    edit(id, [&](Entry& e) { e.item.checked = checked; });
  }
  void SetVisible(ItemId id, bool visible) override {
    edit(id, [&](Entry& e) { e.visible = visible; });
  }

  void Quit() override {
    std::lock_guard lock(mu_);
    if (quit_ || !window_) return;
    quit_ = true;
    PostMessageW(window_, WM_CLOSE, 0, 0);
  }

 private:
  struct Entry {
    ItemId id = 0;
    Item item;
    bool separator = false;
    bool enabled = true;
    bool visible = true;
  };

  template <typename F>
  void edit(ItemId id, F f) {
    std::lock_guard lock(mu_);
    if (id >= 1 && static_cast<std::size_t>(id) <= entries_.size()) f(entries_[static_cast<std::size_t>(id) - 1]);
  }

  void post(std::function<void(NotifyIconTray&)> work) {
    std::lock_guard lock(mu_);
    if (!window_ || quit_) return;
    work_.push_back(std::move(work));
    PostMessageW(window_, kWorkMessage, 0, 0);
  }

  // The tray's thread: window, icon, ready, then the message loop.
  void run(std::promise<std::string>& started) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.lpfnWndProc = &NotifyIconTray::windowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = kClassName;
    RegisterClassExW(&cls);  // a second tray in one process finds it registered
    // A hidden top-level window (not message-only), so that it hears
    // "TaskbarCreated" when Explorer restarts and can put the icon back.
    HWND window = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  cls.hInstance, this);
    if (!window) {
      started.set_value(platform::win32::LastError("create the tray's window").Message());
      return;
    }
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    data_.cbSize = sizeof(data_);
    data_.hWnd = window;
    data_.uID = kIconId;
    data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data_.uCallbackMessage = kIconMessage;
    data_.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    if (!addIcon()) {
      DestroyWindow(window);
      started.set_value("the notification area refused the icon");
      return;
    }
    {
      std::lock_guard lock(mu_);
      window_ = window;
    }
    started.set_value("");
    if (callbacks_.ready) callbacks_.ready();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (icon_) DestroyIcon(icon_);
    if (callbacks_.exit) callbacks_.exit();
  }

  bool addIcon() {
    if (!Shell_NotifyIconW(NIM_ADD, &data_)) return false;
    data_.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data_);
    return true;
  }

  void runWork() {
    std::deque<std::function<void(NotifyIconTray&)>> work;
    {
      std::lock_guard lock(mu_);
      work.swap(work_);
    }
    for (auto& w : work) w(*this);
  }

  // Builds the menu from the entries as they are now.
  HMENU buildMenu(std::optional<ItemId> parent, const std::vector<Entry>& entries) {
    HMENU menu = CreatePopupMenu();
    for (const Entry& e : entries) {
      if (e.separator) {
        if (!parent) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      if (e.item.parent != parent || !e.visible) continue;
      UINT flags = MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED) | (e.item.checked ? MF_CHECKED : 0);
      const std::wstring title = platform::win32::Widen(e.item.title);
      bool hasChildren = false;
      for (const Entry& c : entries) hasChildren |= !c.separator && c.item.parent == e.id && c.visible;
      if (hasChildren) {
        AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(buildMenu(e.id, entries)), title.c_str());
      } else {
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(e.id), title.c_str());
      }
    }
    return menu;
  }

  void showMenu(int x, int y) {
    std::vector<Entry> entries;
    {
      std::lock_guard lock(mu_);
      entries = entries_;
    }
    HMENU menu = buildMenu(std::nullopt, entries);
    // The menu closes when the user clicks elsewhere only when our window
    // is in the foreground (documented for TrackPopupMenu).
    SetForegroundWindow(data_.hWnd);
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, x, y, data_.hWnd, nullptr));
    PostMessageW(data_.hWnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen != 0 && callbacks_.clicked) callbacks_.clicked(static_cast<ItemId>(chosen));
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* t = reinterpret_cast<NotifyIconTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!t) return DefWindowProcW(window, message, wParam, lParam);
    if (message == kWorkMessage) {
      t->runWork();
      return 0;
    }
    if (message == kIconMessage) {
      // Version 4: the event in the low word of lParam, the anchor point
      // in wParam.
      const UINT event = LOWORD(lParam);
      if (event == WM_CONTEXTMENU || event == NIN_SELECT || event == NIN_KEYSELECT) {
        t->showMenu(static_cast<short>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam)));
      }
      return 0;
    }
    if (t->taskbarCreated_ != 0 && message == t->taskbarCreated_) {
      t->addIcon();
      return 0;
    }
    if (message == WM_CLOSE) {
      Shell_NotifyIconW(NIM_DELETE, &t->data_);
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      {
        std::lock_guard lock(t->mu_);
        t->window_ = nullptr;
        t->quit_ = true;
      }
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  Callbacks callbacks_;  // set by Start before the thread runs
  std::thread thread_;
  // The tray's thread only:
  NOTIFYICONDATAW data_{};
  HICON icon_ = nullptr;
  UINT taskbarCreated_ = 0;

  std::mutex mu_;
  HWND window_ = nullptr;         // guarded by mu_: null before the start and after the end
  bool quit_ = false;             // guarded by mu_
  std::vector<Entry> entries_;    // guarded by mu_: the menu, read at each right-click
  std::deque<std::function<void(NotifyIconTray&)>> work_;  // guarded by mu_
};

}  // namespace

bool NeedsWindowLoop() { return false; }

std::shared_ptr<Tray> NewSystemTray(std::string*) { return std::make_shared<NotifyIconTray>(); }

}  // namespace tray
