// GTK's file chooser as the save and open dialogs.
#include "shell/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>

namespace dornak::shell {
namespace {

// Both spellings of an extension: GTK 3 compares patterns with case.
std::string pattern_of(const std::string& extension, bool upper) {
  // "png" gives "*.png" or "*.PNG". The ASCII functions ignore the locale and leave the bytes of
  // non-ASCII letters alone.
  std::string out = "*.";
  for (char c : extension) out += upper ? static_cast<char>(g_ascii_toupper(c)) : static_cast<char>(g_ascii_tolower(c));
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* native = gtk_file_filter_new();
    std::string name = filter.name;
    // The patterns are shown behind the name: "Bilder" with png and jpg reads "Bilder (*.png,
    // *.jpg)".
    if (!filter.extensions.empty()) {
      name += " (";
      for (std::size_t i = 0; i < filter.extensions.size(); ++i) {
        if (i > 0) name += ", ";
        name += "*." + filter.extensions[i];
      }
      name += ")";
    }
    gtk_file_filter_set_name(native, name.c_str());
    for (const std::string& extension : filter.extensions) {
      // Taken as it is, since "*.*" would leave out names without a dot.
      if (extension == "*") {
        gtk_file_filter_add_pattern(native, "*");
        continue;
      }
      gtk_file_filter_add_pattern(native, pattern_of(extension, false).c_str());
      gtk_file_filter_add_pattern(native, pattern_of(extension, true).c_str());
    }
    gtk_file_chooser_add_filter(chooser, native);  // takes the filter
  }
}

// A default path: a bare name is proposed as the name; a path opens its folder (when it exists)
// and proposes its name.
void apply_default(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool saving) {
  if (!default_path || default_path->empty()) return;
  const std::filesystem::path path(*default_path);
  // With the error code, a path that cannot be examined counts as no directory instead of
  // throwing.
  std::error_code error;
  // An existing absolute folder is opened with no name proposed. A relative path is not taken as a
  // folder here, so "export" remains a name even if a folder is called that.
  if (path.is_absolute() && std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  // "/tmp/bericht.pdf" opens /tmp and, when saving, proposes "bericht.pdf". If the folder does not
  // exist, the name is still proposed.
  if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  // GTK takes a proposed name for choosers that save, so opening uses just the folder.
  if (saving && path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  // GTK hands over both the list and its strings: each string is copied and then freed, and the
  // list nodes go last.
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    out.emplace_back(static_cast<char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(files);
  return out;
}

// Both kinds of dialog go through `run`, which reports a list of paths, empty when cancelled.
// `save` turns that list into an optional path, while `open` passes it on unchanged.
class GtkDialogs final : public DialogProvider {
 public:
  explicit GtkDialogs(std::function<GtkWindow*(std::string_view)> parent_of) : parent_of_(std::move(parent_of)) {}

  void save(const FileDialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    run(options, GTK_FILE_CHOOSER_ACTION_SAVE, options.title.empty() ? "Sichern unter" : options.title, "_Sichern",
        [done = std::move(done)](std::vector<std::string> paths) {
          if (paths.empty()) {
            done(std::nullopt);
          } else {
            done(paths.front());
          }
        });
  }

  void open(const FileDialogOptions& options, std::function<void(std::vector<std::string>)> done) override {
    const bool folder = options.directory;
    std::string title = options.title;
    if (title.empty()) title = folder ? "Ordner wählen" : "Öffnen";
    run(options, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, title,
        folder ? "_Auswählen" : "_Öffnen", std::move(done));
  }

 private:
  // Holds the callback until the user decides. The flag is set before `done` runs, so a second
  // answer, even one arriving during the callback, is ignored.
  struct Pending {
    std::function<void(std::vector<std::string>)> done;
    bool answered = false;
    void answer(std::vector<std::string> paths) {
      if (answered) return;
      answered = true;
      done(std::move(paths));
    }
  };

  void run(const FileDialogOptions& options, GtkFileChooserAction action, const std::string& title, const char* accept,
           std::function<void(std::vector<std::string>)> done) {
    // No parent label, or none that `parent_of` can resolve, gives a dialog of its own that is not
    // modal.
    GtkWindow* parent = options.parent.empty() ? nullptr : parent_of_(options.parent);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Abbrechen", GTK_RESPONSE_CANCEL,
                                                    accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr ? TRUE : FALSE);
    // When the parent goes, the dialog goes too, and the release of its data below then answers
    // the waiting caller.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // Saving over a file asks first.
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The results are returned as file names, so the choice is kept to files that have a local
    // path.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Multiple choice applies to opening files. A folder picker returns one folder even with
    // `multiple` set.
    gtk_file_chooser_set_select_multiple(chooser,
                                         (options.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN) ? TRUE : FALSE);
    add_filters(chooser, options.filters);
    apply_default(chooser, options.default_path, saving);

    // Answered once: by the response, or with nothing when the dialog goes away with its parent.
    auto* pending = new Pending{std::move(done)};
    // The dialog owns `pending` and deletes it when the object is freed. After a response the
    // empty answer here does nothing. Without one it reports a cancelled dialog, so the caller is
    // not left waiting.
    g_object_set_data_full(G_OBJECT(dialog), "dornak-pending", pending, [](gpointer p) {
      auto* owned = static_cast<Pending*>(p);
      owned->answer({});
      delete owned;
    });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                       auto* state = static_cast<Pending*>(data);
                       std::vector<std::string> paths;
                       // Every other response, such as cancelling or closing the window, leaves
                       // the list empty.
                       if (response == GTK_RESPONSE_ACCEPT) paths = chosen(GTK_FILE_CHOOSER(self));
                       // The paths are read and delivered before the dialog is destroyed. The
                       // other way round, the empty answer on release could come first and the
                       // choice would be lost.
                       state->answer(std::move(paths));
                       gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     pending);
    // Returns without waiting: the answer comes later from the GTK main loop, which must keep
    // running.
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  std::function<GtkWindow*(std::string_view)> parent_of_;
};

}  // namespace

// `parent_of` is kept and asked anew for each dialog with a parent label, so whatever it refers to
// must live as long as the provider.
std::shared_ptr<DialogProvider> gtk_dialogs(std::function<GtkWindow*(std::string_view label)> parent_of) {
  return std::make_shared<GtkDialogs>(std::move(parent_of));
}

}  // namespace dornak::shell
