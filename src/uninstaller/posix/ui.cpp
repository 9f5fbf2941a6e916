// Linux: GTK message dialogs and a small progress window when a display is
// there; otherwise the prompts and progress lines go to the terminal.
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "base/strings.h"
#include "platform/environment.h"
#include "uninstaller/ui.h"

namespace uninstaller {
namespace {

// The static is set once, so GTK is initialised at most once and both factories below choose the
// same kind of interface for the whole run.
bool gtkAvailable() {
  static const bool available = [] {
    // With neither display variable set, GTK is not touched at all. A variable that is set but
    // names no usable display is caught by gtk_init_check.
    if (platform::GetEnvOr("DISPLAY").empty() && platform::GetEnvOr("WAYLAND_DISPLAY").empty()) return false;
    return gtk_init_check(nullptr, nullptr) == TRUE;
  }();
  return available;
}

// There is no GTK main loop here, so windows are drawn and answer only while this runs or a dialog
// is open. FALSE makes an iteration return without waiting for an event.
void pumpGtk() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class GtkDialogs : public Dialogs {
 public:
  bool Confirm(std::string_view caption, std::string_view text) override {
    // Closing the dialog by other means than a button gives another response code, which counts as
    // a no.
    return run(caption, text, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL) == GTK_RESPONSE_OK;
  }
  void Alert(std::string_view caption, std::string_view text) override {
    run(caption, text, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK);
  }

 private:
  static int run(std::string_view caption, std::string_view text, GtkMessageType type, GtkButtonsType buttons) {
    // The text goes in as an argument of "%s", so a percent sign in a path is shown as it is. The
    // copies into std::string supply the ending NUL that a string_view does not promise.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Destroying the dialog takes effect on the screen once events are handled; without this it
    // could linger while the caller works.
    pumpGtk();
    return response;
  }
};

// A non-null window_ means that the window is open, and the label and bar pointers may be used
// only then.
class GtkProgress : public ProgressWindow {
 public:
  void Start(std::string_view title) override {
    // A second Start while the window is open keeps it, title included.
    if (window_ != nullptr) return;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
    gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(GTK_WINDOW(window_), 440, -1);
    gtk_container_set_border_width(GTK_CONTAINER(window_), 18);
    // No way to close it: the uninstall cannot be cancelled half-way.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }),
                     nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    line1_ = gtk_label_new("");
    line2_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(line1_), 0);
    gtk_label_set_xalign(GTK_LABEL(line2_), 0);
    bar_ = gtk_progress_bar_new();
    // Without this the bar would not draw the text that Set gives it.
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar_), TRUE);
    gtk_box_pack_start(GTK_BOX(box), line1_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), line2_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 4);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);
    // Draws the window now, before the caller goes on to other work.
    pumpGtk();
  }
  void Set(int percent, std::string_view line1, std::string_view line2) override {
    if (window_ == nullptr) return;
    gtk_label_set_text(GTK_LABEL(line1_), std::string(line1).c_str());
    gtk_label_set_text(GTK_LABEL(line2_), std::string(line2).c_str());
    // GTK wants a fraction from 0 to 1: 40 becomes 0.4, with "40 %" as the text.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), percent / 100.0);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), (std::to_string(percent) + " %").c_str());
  }
  void Pump() override { pumpGtk(); }
  void Stop() override {
    if (window_ == nullptr) return;
    gtk_widget_destroy(window_);
    // The labels and the bar are destroyed with the window. Clearing this pointer keeps Set away
    // from them and lets Start build a new window.
    window_ = nullptr;
    pumpGtk();
  }
  // Closes a window that the caller left open; after an earlier Stop it does nothing.
  ~GtkProgress() override { Stop(); }

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* line1_ = nullptr;
  GtkWidget* line2_ = nullptr;
  GtkWidget* bar_ = nullptr;
};

class TerminalDialogs : public Dialogs {
 public:
  bool Confirm(std::string_view caption, std::string_view text) override {
    // The precision in "%.*s" bounds the print, as a string_view need not end in NUL.
    std::fprintf(stderr, "\n%.*s\n\n%.*s\n\n[OK/Cancel] Type \"ok\" to go on: ", static_cast<int>(caption.size()),
                 caption.data(), static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    std::string line;
    // End of input counts as Cancel, so a run with no one at the keyboard does not agree by
    // accident.
    if (!std::getline(std::cin, line)) return false;
    const std::string answer = base::ToLowerASCII(line);
    // Any other answer, an empty line included, is a no.
    return answer == "ok" || answer == "y" || answer == "yes";
  }
  void Alert(std::string_view caption, std::string_view text) override {
    std::fprintf(stderr, "\n%.*s\n\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
  }
};

// One line per step; the bar's glide is not printed.
class TerminalProgress : public ProgressWindow {
 public:
  void Start(std::string_view title) override { std::fprintf(stderr, "%.*s\n", static_cast<int>(title.size()), title.data()); }
  void Set(int, std::string_view, std::string_view line2) override {
    // The driver calls this every tick with the same message for long stretches; a line is printed
    // when the message changes.
    if (line2 == last_) return;
    last_ = line2;
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(line2.size()), line2.data());
  }
  void Pump() override {}
  void Stop() override {}

 private:
  // An owned copy, as the view passed to Set may not outlive the call.
  std::string last_;
};

}  // namespace

std::unique_ptr<Dialogs> NewDialogs() {
  if (gtkAvailable()) return std::make_unique<GtkDialogs>();
  return std::make_unique<TerminalDialogs>();
}

std::unique_ptr<ProgressWindow> NewProgressWindow() {
  if (gtkAvailable()) return std::make_unique<GtkProgress>();
  return std::make_unique<TerminalProgress>();
}

}  // namespace uninstaller
