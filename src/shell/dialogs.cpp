/*
 * Shows the file choosers and message boxes without blocking: each method builds a dialog,
 * connects its "response" signal, shows it and returns at once, so the answer reaches `done` later
 * on the GTK main loop. The callback moves to the heap and belongs to the signal connection, whose
 * destroy notify deletes it when the dialog goes. Both file choosers share one response path. A
 * label that `parent_of` doesn't find gives a dialog without a parent.
 */
#include "shell/app_shell.hpp"

namespace zembra::shell {
namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without a dot: "json" becomes "*.json". A lone "*" stays as it is, since
    // "*.*" would leave out names that have no dot.
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

using PathDone = std::move_only_function<void(std::optional<std::string>)>;

// Takes over the caller's reference to `dialog`, which the response handler drops; a native
// chooser is no widget, so GTK's window list doesn't own it.
void run_file_chooser(GtkFileChooserNative* dialog, PathDone done) {
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        PathDone& done = *static_cast<PathDone*>(data);
        std::optional<std::string> path;
        // Cancelling or closing the chooser leaves `path` empty, and so does an accepted choice
        // that has no local file name.
        if (response == GTK_RESPONSE_ACCEPT) {
          GString_ file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
          if (file) path = file.get();
        }
        // `done` is emptied before it runs, so a further response could not call it twice.
        if (done) std::exchange(done, nullptr)(std::move(path));
        g_object_unref(d);
      }),
      new PathDone(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<PathDone*>(data); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void AppShell::open_dialog(std::string_view parent_label, OpenDialogOptions options,
                           PathDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? "Open" : options.title.c_str(), parent_of(parent_label),
      GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
  if (options.default_path) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), options.default_path->c_str());
  run_file_chooser(dialog, std::move(done));
}

void AppShell::save_dialog(std::string_view parent_label, SaveDialogOptions options,
                           PathDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? "Save" : options.title.c_str(), parent_of(parent_label),
      GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.filters);
  if (options.default_path) {
    std::string proposed = *options.default_path;
    // An absolute "/home/a/x.json" opens the folder "/home/a" with "x.json" typed in, which works
    // for a file that doesn't exist yet. A bare "x.json" only fills in the name.
    if (g_path_is_absolute(proposed.c_str())) {
      GString_ dir(g_path_get_dirname(proposed.c_str()));
      GString_ base(g_path_get_basename(proposed.c_str()));
      gtk_file_chooser_set_current_folder(chooser, dir.get());
      gtk_file_chooser_set_current_name(chooser, base.get());
    } else {
      gtk_file_chooser_set_current_name(chooser, proposed.c_str());
    }
  }
  run_file_chooser(dialog, std::move(done));
}

void AppShell::message_dialog(std::string_view parent_label, MessageDialogOptions options,
                              std::move_only_function<void(bool)> done) {
  GtkMessageType type = options.kind == "warning" ? GTK_MESSAGE_WARNING
                        : options.kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
  // The text goes through "%s" so that a percent sign in it isn't read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(parent_label), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  if (options.cancel_label)
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
  using BoolDone = std::move_only_function<void(bool)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        BoolDone& done = *static_cast<BoolDone*>(data);
        // Only the OK button gives true; Cancel, Escape and closing the window all give false,
        // even when there is no cancel button.
        if (done) std::exchange(done, nullptr)(response == GTK_RESPONSE_ACCEPT);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new BoolDone(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<BoolDone*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
}

}  // namespace zembra::shell
