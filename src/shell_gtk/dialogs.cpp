/*
 * Shows GTK dialogs without blocking and hands the answer to a callback; only the notice blocks,
 * in its own dialog loop. Each callback travels in a heap object owned by the dialog's response
 * handler: the handler takes the callback out and runs it, and if the handler is dropped first,
 * its destroy function runs the callback with a default. Page dialogs use the same pattern, with a
 * WebKit reference in place of a callback. In automation builds the open folder pickers are also
 * kept in a list, so that a test can read and answer them, and an entry has to leave the list
 * before its picker is released.
 */
#include "shell_gtk/dialogs.hpp"

#include <algorithm>
#include <utility>

namespace shell_gtk::dialogs {

namespace {

// The answer callback of one dialog. It is called once: with the user's answer,
// or with `unanswered` when the dialog goes without one (the window closed), so
// that nobody waits for it forever; it is freed with the dialog's handler.
template <class T>
struct DialogAnswer {
  std::function<void(T)> done;
  // False for a question and nullopt for a folder, the same values that Cancel gives.
  T unanswered;

  // Empties `done`, so whoever takes the callback is the only one to run it: release then finds
  // nothing to call and just frees the object.
  std::function<void(T)> take() { return std::exchange(done, nullptr); }
  // Runs when the signal closure is finalized, whether or not a response came. The callback has to
  // run before the delete, since it lives in the object.
  static void release(gpointer data, GClosure*) {
    auto* self = static_cast<DialogAnswer*>(data);
    if (self->done) self->done(std::move(self->unanswered));
    delete self;
  }
};

#ifdef TAVRIN_AUTOMATION
// The folder pickers still waiting for an answer, oldest first; main thread only.
struct OpenPicker {
  GtkFileChooserNative* chooser;
  // Owned by the chooser's response handler, not by this entry; it is valid only while that
  // handler is connected.
  DialogAnswer<std::optional<std::string>>* pending;
  std::string title;
};
std::vector<OpenPicker>& open_pickers() {
  static std::vector<OpenPicker> pickers;
  return pickers;
}
// Does nothing for a chooser that is not in the list.
void forget_picker(GtkFileChooserNative* chooser) {
  auto& pickers = open_pickers();
  std::erase_if(pickers, [chooser](const OpenPicker& p) { return p.chooser == chooser; });
}

// The message dialogs shown now: visible toplevels, newest last.
std::vector<GtkMessageDialog*> message_dialogs() {
  std::vector<GtkMessageDialog*> out;
  // The caller owns the returned list but not the windows in it, so only the list is freed and the
  // collected pointers hold no reference.
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      out.push_back(GTK_MESSAGE_DIALOG(w->data));
  g_list_free(all);
  return out;
}

// Every dialog here has an OK button; its box holds the others too.
std::vector<GtkButton*> buttons_of(GtkMessageDialog* dialog) {
  std::vector<GtkButton*> out;
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* box = ok ? gtk_widget_get_parent(ok) : nullptr;
  if (!box || !GTK_IS_CONTAINER(box)) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_BUTTON(c->data)) out.push_back(GTK_BUTTON(c->data));
  g_list_free(children);
  return out;
}
#else
void forget_picker(GtkFileChooserNative*) {}
#endif

}  // namespace

void ask(GtkWindow* parent, const lib::MessageDialog& d, std::function<void(bool)> done) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", d.message.c_str());
  if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.empty() ? "OK" : d.ok_label.c_str(), GTK_RESPONSE_OK);
  // Enter cancels unless the user moves to the other button, so a stray key press does not
  // confirm.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // From the connect below on, the handler owns this object; nothing else deletes it.
  auto* pending = new DialogAnswer<bool>{std::move(done), false};
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                          // Taken before the dialog is destroyed, because destroying it drops the
                          // handler, and release would otherwise answer false even after OK. The
                          // callback runs last, when the dialog is already gone, so it may open
                          // another one.
                          auto answer = static_cast<DialogAnswer<bool>*>(data)->take();
                          gtk_widget_destroy(GTK_WIDGET(dlg));
                          // Closing the dialog by its window frame arrives as a response other
                          // than OK, so it counts as false.
                          if (answer) answer(response == GTK_RESPONSE_OK);
                        }),
                        pending, DialogAnswer<bool>::release, static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
}

void pick_folder(GtkWindow* parent, const std::string& title, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent,
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  using Folder = std::optional<std::string>;
  auto* pending = new DialogAnswer<Folder>{std::move(done), std::nullopt};
#ifdef TAVRIN_AUTOMATION
  // Added at the end, which keeps the oldest picker in front for answer_folder.
  open_pickers().push_back({chooser, pending, title});
#endif
  g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                          // The entry goes first: the unref below can free both the chooser and
                          // the pending answer it points to.
                          forget_picker(GTK_FILE_CHOOSER_NATIVE(native));
                          auto answer = static_cast<DialogAnswer<Folder>*>(data)->take();
                          Folder chosen;
                          if (response == GTK_RESPONSE_ACCEPT) {
                            GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
                            if (file) {
                              char* path = g_file_get_path(file);
                              // A folder without a local path, such as one on a network mount, is
                              // given by its URI. If both are null the result stays nullopt, as
                              // for a cancel.
                              char* uri = path ? nullptr : g_file_get_uri(file);
                              chosen = path ? std::string(path) : uri ? Folder(uri) : std::nullopt;
                              g_free(path);
                              g_free(uri);
                              g_object_unref(file);
                            }
                          }
                          if (answer) answer(std::move(chosen));
                          // Drops the reference that creating the chooser gave; no window owns a
                          // native chooser, so without this it would leak along with its handler.
                          g_object_unref(native);
                        }),
                        pending, DialogAnswer<Folder>::release, static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

bool script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompts and before-unload questions are left to the web view.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                          type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) gtk_dialog_add_button(GTK_DIALOG(box), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
  // The signal handler returns while the box is still open, so the dialog needs a reference of its
  // own to be answered later. The closure's destroy function gives it back.
  webkit_script_dialog_ref(dialog);
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
        auto* d = static_cast<WebKitScriptDialog*>(data);
        // An alert has no result to set; setting one is valid only for a confirm.
        if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
          webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
        // The page's script waits until this call, so the result has to be set before it.
        webkit_script_dialog_close(d);
        gtk_widget_destroy(GTK_WIDGET(dlg));
      }),
      dialog, +[](gpointer data, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data)); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show_all(box);
  return true;
}

void notice(const std::string& text) {
  // Unlike gtk_init, this returns false when there is no display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tavrin");
  // Runs a nested main loop until the dialog is answered or closed, which is why no application
  // loop is needed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

#ifdef TAVRIN_AUTOMATION
std::vector<Shown> shown() {
  std::vector<Shown> out;
  for (GtkMessageDialog* d : message_dialogs()) {
    Shown s{.kind = "message", .title = "", .text = "", .buttons = {}};
    if (const char* t = gtk_window_get_title(GTK_WINDOW(d))) s.title = t;
    gchar* text = nullptr;
    // g_object_get returns a copy of the text, which is freed below; the title and the labels are
    // borrowed and must not be.
    g_object_get(d, "text", &text, nullptr);
    if (text) s.text = text;
    g_free(text);
    for (GtkButton* b : buttons_of(d))
      if (const char* label = gtk_button_get_label(b)) s.buttons.emplace_back(label);
    out.push_back(std::move(s));
  }
  // Pickers follow all the message dialogs, oldest first, and show no text or buttons.
  for (const auto& p : open_pickers()) out.push_back({.kind = "folder", .title = p.title, .text = "", .buttons = {}});
  return out;
}

std::expected<void, std::string> press(const std::string& label, const std::optional<std::string>& title) {
  for (GtkMessageDialog* d : message_dialogs()) {
    // Without a title every message dialog is searched. With one, an untitled dialog never
    // matches.
    if (title) {
      const char* t = gtk_window_get_title(GTK_WINDOW(d));
      if (!t || *title != t) continue;
    }
    for (GtkButton* b : buttons_of(d))
      if (const char* l = gtk_button_get_label(b); l && label == l) {
        // The click runs the response handler at once, which can destroy the dialog and its
        // buttons. Both vectors then hold stale pointers, so the function returns without touching
        // them again.
        gtk_button_clicked(b);
        return {};
      }
  }
  if (title) return std::unexpected("no open dialog " + *title + " has a button " + label);
  return std::unexpected("no open dialog has a button " + label);
}

std::expected<void, std::string> answer_folder(std::optional<std::string> folder) {
  auto& pickers = open_pickers();
  if (pickers.empty()) return std::unexpected(std::string("no folder dialog is open"));
  // Copied because the erase below destroys the entry. It is removed here by hand, since no
  // response will come to call forget_picker.
  OpenPicker p = pickers.front();
  pickers.erase(pickers.begin());
  // Taken before the unref, or release would answer nullopt in place of `folder`.
  auto answer = p.pending->take();
  // Hidden, the picker sends no response; letting go of it frees its handler.
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(p.chooser));
  g_object_unref(p.chooser);
  if (answer) answer(std::move(folder));
  return {};
}
#endif

}  // namespace shell_gtk::dialogs
