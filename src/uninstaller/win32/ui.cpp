// Windows: message boxes, and the shell's progress dialog (the COM class
// ProgressDialog, interface IProgressDialog) driven from the main thread.
#include <windows.h>
#include <shlobj.h>

#include "platform/win32/wide.h"
#include "uninstaller/ui.h"

namespace uninstaller {
namespace {

class MessageBoxDialogs : public Dialogs {
 public:
  bool Confirm(std::string_view caption, std::string_view text) override {
    // Only the OK button counts as consent; Cancel, closing the box or a failed call all give
    // false.
    return MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
  }
  void Alert(std::string_view caption, std::string_view text) override {
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | MB_ICONWARNING);
  }

 private:
  // Message boxes break lines at "\r\n".
  static std::wstring wide(std::string_view text) {
    std::string crlf;
    // Expects plain "\n" in the text: a "\r\n" passed in would become "\r\r\n".
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return platform::win32::Widen(crlf);
  }
};

// A dialog without its COM object is valid: every call does nothing.
class ShellProgressDialog : public ProgressWindow {
 public:
  ShellProgressDialog() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE means COM was already set up on this thread, and it still needs its own
    // CoUninitialize. A failure such as RPC_E_CHANGED_MODE must not be balanced by one.
    if (init != S_OK && init != S_FALSE) return;
    comInit_ = true;
    if (FAILED(CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IProgressDialog,
                                reinterpret_cast<void**>(&dialog_)))) {
      // Undone at once, so comInit_ stays true only when there is a dialog for Stop to release.
      dialog_ = nullptr;
      CoUninitialize();
      comInit_ = false;
    }
  }
  ~ShellProgressDialog() override { Stop(); }

  void Start(std::string_view title) override {
    if (dialog_ == nullptr || started_) return;
    dialog_->SetTitle(platform::win32::Widen(title).c_str());
    // PROGDLG_NOMINIMIZE | PROGDLG_NOCANCEL
    dialog_->StartProgressDialog(nullptr, nullptr, 0x48, nullptr);
    started_ = true;
  }
  void Set(int percent, std::string_view line1, std::string_view line2) override {
    if (dialog_ == nullptr) return;
    // Expects 0 to 100; a negative percent would turn into a huge unsigned number.
    dialog_->SetProgress64(static_cast<ULONGLONG>(percent), 100);
    dialog_->SetLine(1, platform::win32::Widen(line1).c_str(), FALSE, nullptr);
    dialog_->SetLine(2, platform::win32::Widen(line2).c_str(), FALSE, nullptr);
  }
  // A single-threaded apartment gets its COM calls through window messages, so the owning thread
  // must call this now and then during long work.
  void Pump() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Final: the object is released, so a later Start or Set does nothing. CoUninitialize comes last
  // because the dialog must not be used after it.
  void Stop() override {
    // The destructor calls Stop again; without this guard CoUninitialize would run twice for one
    // initialization.
    if (stopped_) return;
    stopped_ = true;
    if (dialog_ != nullptr) {
      if (started_) dialog_->StopProgressDialog();
      dialog_->Release();
      dialog_ = nullptr;
    }
    if (comInit_) CoUninitialize();
  }

 private:
  IProgressDialog* dialog_ = nullptr;
  bool comInit_ = false;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<Dialogs> NewDialogs() { return std::make_unique<MessageBoxDialogs>(); }

std::unique_ptr<ProgressWindow> NewProgressWindow() { return std::make_unique<ShellProgressDialog>(); }

}  // namespace uninstaller
