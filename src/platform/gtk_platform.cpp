/*
 * Carries out desktop services for the rest of the program. Dialogs, page events, exit and restart
 * are handed to the main loop as closures that own copies of their arguments, and the dialog calls
 * block until the answer comes back. A dialog script replaces the native dialogs, and an opener
 * log replaces the launch of an address. Until attach has been called, events are dropped and
 * dialogs have no parent window.
 */
#include "platform/gtk_platform.hpp"

#include <unistd.h>

#include <fstream>

#include "platform/main_thread.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// "*.[mM][pP]4": GTK's glob patterns match case-sensitively.
std::string any_case_pattern(const std::string& extension) {
  std::string out = "*.";
  for (const char c : extension) {
    const auto lower = static_cast<char>(g_ascii_tolower(c));
    const auto upper = static_cast<char>(g_ascii_toupper(c));
    // Digits and dots have no second case and stay bare: "tar.gz" becomes
    // "*.[tT][aA][rR].[gG][zZ]". The ASCII functions also leave the bytes of other UTF-8
    // characters as they are.
    if (lower == upper) {
      out += c;
    } else {
      out += std::string("[") + lower + upper + "]";
    }
  }
  return out;
}

// Must run on the main loop's thread, as it builds and runs GTK widgets. An empty result means the
// user cancelled or closed the dialog.
std::vector<fs::path> run_file_chooser(GtkWindow* parent, const std::string& title,
                                       GtkFileChooserAction action,
                                       const std::vector<runtime::FileFilter>& filters,
                                       bool multiple) {
  const bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent, action, "取消", GTK_RESPONSE_CANCEL,
                                  folder ? "选择" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // The result is read as file names, which a remote location may not have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  std::vector<fs::path> picked;
  // This runs a nested main loop, so other main-loop work goes on while the dialog is open.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next) {
      // The path copies the text, so each name can be freed at once and the list cells after the
      // loop.
      picked.emplace_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(names);
  }
  gtk_widget_destroy(dialog);
  return picked;
}

// The chooser's answer from the main loop; none to be had when the loop dropped the chooser's
// task or the chooser failed.
std::vector<fs::path> file_chooser_answer(
    std::move_only_function<std::vector<fs::path>()> chooser) {
  try {
    return wait_on_main_thread<std::vector<fs::path>>(std::move(chooser));
  } catch (const std::exception&) {
    // An empty list already means a dismissed dialog; the exception keeps the case of no answer
    // apart from it.
    throw runtime::NoDialogAnswer();
  }
}

}  // namespace

GtkPlatform::GtkPlatform(AppFolders folders, const CommandLine& options,
                         std::vector<std::string> argv)
    : folders_(std::move(folders)),
      opener_log_(options.opener_log),
      argv_(std::move(argv)),
      program_(running_executable()) {
  // Whether this object exists is what the dialog methods test to choose between script and GTK.
  if (options.dialog_answers)
    dialog_script_ = std::make_unique<DialogScript>(*options.dialog_answers);
}

// Both pointers are borrowed without taking a reference, so the widgets must outlive the tasks
// that use them.
void GtkPlatform::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
}

std::expected<void, std::string> GtkPlatform::open_url(const std::string& url) {
  if (opener_log_) {
    // The stream is a temporary, so the line is flushed and the file closed before the call
    // returns.
    std::ofstream(*opener_log_, std::ios::app) << url << '\n';
    return {};
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The message belongs to the GError and has to be copied before that is freed.
    std::string text = error ? error->message : "未知错误";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

void GtkPlatform::emit(std::string_view event, const ojson& payload) {
  // Both arguments are written as JSON, so quotes and line breaks in them cannot break the script.
  // A page that has not defined the function ignores the event.
  std::string script = "window.__kivoEmit && window.__kivoEmit(" + dump_json(ojson(event)) + ", " +
                       dump_json(payload) + ");";
  on_main_thread([this, script = std::move(script)] {
    if (!view_)
      return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

std::optional<fs::path> GtkPlatform::pick_folder(const std::string& title) {
  if (dialog_script_)
    return dialog_script_->pick_folder();
  auto picked = file_chooser_answer([this, title] {
    return run_file_chooser(window_, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}, false);
  });
  if (picked.empty())
    return std::nullopt;
  return picked.front();
}

std::vector<fs::path> GtkPlatform::pick_files(const std::string& title,
                                              const std::vector<runtime::FileFilter>& filters,
                                              bool multiple) {
  if (dialog_script_) {
    auto picked = dialog_script_->pick_files();
    // A script may list more files than a single choice allows: two entries then give just the
    // first.
    if (!multiple && picked.size() > 1)
      picked.resize(1);
    return picked;
  }
  return file_chooser_answer([this, title, filters, multiple] {
    return run_file_chooser(window_, title, GTK_FILE_CHOOSER_ACTION_OPEN, filters, multiple);
  });
}

std::optional<std::string> GtkPlatform::message_dialog(const std::string& title,
                                                       const std::string& message,
                                                       const std::vector<std::string>& buttons) {
  if (dialog_script_)
    return dialog_script_->message_dialog();
  // Unlike the file choosers, this lets an exception from the wait reach the caller unchanged.
  return wait_on_main_thread<std::optional<std::string>>(
      [this, title, message, buttons]() -> std::optional<std::string> {
        // The "%s" keeps a percent sign in the title from being read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_NONE, "%s", title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
          gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
        }
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // Button responses are their indexes and GTK's own are negative. With two buttons, 1 gives
        // the second label, while closing the dialog gives a negative value and so no answer.
        if (response < 0 || static_cast<std::size_t>(response) >= buttons.size()) {
          return std::nullopt;
        }
        return buttons[static_cast<std::size_t>(response)];
      });
}

void GtkPlatform::exit(int code) {
  on_main_thread([this, code] {
    // Set before the loop is told to quit, so exit_code() has the value once the loop returns.
    exit_code_ = code;
    gtk_main_quit();
  });
}

void GtkPlatform::restart() {
  on_main_thread([this] {
    std::vector<char*> argv;
    for (auto& argument : argv_)
      argv.push_back(argument.data());
    // execv needs the closing null. It returns just on failure, in which case the message is
    // printed and the running program carries on.
    argv.push_back(nullptr);
    // Descriptors are close-on-exec, so the instance lock is free for the new image.
    ::execv(program_.c_str(), argv.data());
    g_printerr("重新启动失败: %s\n", g_strerror(errno));
  });
}

}  // namespace kivo::platform
