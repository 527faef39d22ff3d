/*
 * Hands URLs and files to the desktop's own programs. Both methods return an error text on
 * failure. Revealing checks each path through `reveal_target` first, then asks the file manager
 * over the session bus, and falls back to opening a folder by its URI when there is no bus or the
 * call fails.
 */
#include "shell/app_shell.hpp"

#include "shell/reveal_path.hpp"

namespace zembra::shell {

Status AppShell::open_url(std::string_view url) {
  // GLib sets `error` only when the launch fails, so it is read and freed on that path alone.
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) return {};
  std::string text = "Could not open " + std::string(url) + ": " + error->message;
  g_error_free(error);
  return std::unexpected(text);
}

Status AppShell::reveal_items(const std::vector<std::string>& paths) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  std::string folder;
  for (const std::string& p : paths) {
    auto target = reveal_target(p);
    if (!target) {
      // One bad path ends the whole request before anything is shown; the builder, not yet
      // consumed by `g_variant_new`, has to be cleared here.
      g_variant_builder_clear(&uris);
      return std::unexpected(target.error());
    }
    // The first path's folder serves the fallback: were the items in /a and /b, only /a would
    // open.
    if (folder.empty()) folder = target->folder.string();
    GObjectPtr<GFile> file(g_file_new_for_path(target->item.c_str()));
    GString_ uri(g_file_get_uri(file.get()));
    g_variant_builder_add(&uris, "s", uri.get());
  }
  // The file manager's own interface selects the files; without one, open their folder (a
  // folder always: opening the item itself would launch a file).
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return open_url(GString_(g_filename_to_uri(folder.c_str(), nullptr, nullptr)).get());
  // Asynchronous: success is returned before the file manager answers, so a later failure, the
  // 5000 ms timeout included, reaches only the callback.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the string allocated for the call, freeing it on either outcome.
        std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          g_error_free(error);
          GString_ uri(g_filename_to_uri(folder->c_str(), nullptr, nullptr));
          if (uri) g_app_info_launch_default_for_uri(uri.get(), nullptr, nullptr);
        }
      },
      new std::string(folder));
  g_object_unref(bus);
  return {};
}

}  // namespace zembra::shell
