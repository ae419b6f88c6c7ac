// The window layer, built as a module of its own (libkorvu_window.so) that the
// application loads only when it opens a window, so that GTK, WebKitGTK and
// their dependencies are not linked into every start (--serve, the tests).
// Its references to the core resolve against the application's own exported
// symbols when it is loaded.
#include "app/shell/window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <memory>

#include <fmt/format.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/platform/logging.hpp"
#include "app/records/json_text.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/download_names.hpp"
#include "app/shell/plugin_acl.hpp"
#include "app/shell/serve.hpp"

namespace korvu {

namespace {

constexpr const char* kTarget = "webview::window";
constexpr const char* kScheme = "korvu";
constexpr const char* kStartUrl = "korvu://app/index.html";

// Runs `fn` on the GTK main loop (at once when already there).
void run_on_main(std::function<void()> fn) {
    // GLib hands a callback a single pointer and may run it after this function has returned, so
    // the callable is moved to the heap.
    auto* heap = new std::function<void()>(std::move(fn));
    // The null context is the default one, which gtk_main() runs. The last argument deletes the
    // heap copy once the call is over, whether it ran directly or from the queue.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Makes a queued call run once; any other value would repeat it on each turn of the
            // loop.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Builds the script injected into the page. The text is a fmt pattern, so a literal brace in the
// JavaScript must be doubled, and the one single pair receives the key, dumped as JSON to become a
// quoted string literal. The drag threshold adds both axes: a move of 2 across and 1 down gives 3
// and is ignored, while 3 and 1 gives 4 and starts the drag. The second press of a double click
// has detail 2 and never arms a drag.
std::string bridge_script(const std::string& key) {
    // The page's view of the shell: invoke() answers with the command's value or
    // rejects with its error text; listen() registers page-side callbacks that
    // the core's events reach through __emit().
    return fmt::format(R"JS((function () {{
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.korvu) return;
  var port = handlers.korvu;
  var key = {};
  var listeners = new Map();
  var nextId = 1;
  var bridge = {{
    kind: "desktop",
    invoke: function (cmd, args) {{
      // The arguments travel as their own JSON text, read by the core's
      // bounded reader exactly as a request body of the loopback bridge.
      var body = JSON.stringify({{ k: key, c: String(cmd), a: JSON.stringify(args === undefined ? {{}} : args) }});
      return port.postMessage(body).then(function (text) {{
        var env = JSON.parse(text);
        if (env.ok) return env.value;
        throw env.error;
      }});
    }},
    listen: function (event, cb) {{ var id = nextId++; listeners.set(id, {{ event: event, cb: cb }}); return id; }},
    unlisten: function (id) {{ listeners.delete(id); }},
    __emit: function (event, payload) {{
      listeners.forEach(function (l, id) {{
        if (l.event === event) {{ try {{ l.cb({{ event: event, id: id, payload: payload }}); }} catch (e) {{ console.error(e); }} }}
      }});
    }}
  }};
  Object.defineProperty(window, "__KORVU_BRIDGE__", {{ value: Object.freeze(bridge), writable: false, configurable: false }});
  // The window has no decorations: the page marks the empty stretches of its
  // title bar with data-korvu-drag-region ("" drags, "false" opts a group out).
  // A press that moves a few pixels drags the window; a double click toggles
  // the maximised state.
  var dragRegion = function (e) {{
    var el = e.target && e.target.closest ? e.target.closest("[data-korvu-drag-region]") : null;
    return !!el && el.getAttribute("data-korvu-drag-region") !== "false";
  }};
  var press = null;
  document.addEventListener("mousedown", function (e) {{
    press = e.button === 0 && e.detail < 2 && dragRegion(e) ? {{ x: e.screenX, y: e.screenY }} : null;
  }}, true);
  document.addEventListener("mousemove", function (e) {{
    if (!press || (e.buttons & 1) === 0) {{ press = null; return; }}
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < 4) return;
    press = null;
    port.postMessage(JSON.stringify({{ k: key, drag: true }})).catch(function () {{}});
  }}, true);
  document.addEventListener("mouseup", function () {{ press = null; }}, true);
  document.addEventListener("dblclick", function (e) {{
    if (e.button === 0 && dragRegion(e)) bridge.invoke("plugin:window|internal_toggle_maximize", {{ label: "main" }}).catch(function () {{}});
  }}, true);
}})();)JS",
                       Json(key).dump());
}

class GtkMainWindow;

// State behind the signal handlers. It is an aggregate built from the two references alone; the
// other members take their defaults, and the widgets stay null until the entry point creates them.
struct Shell {
    Dispatcher& dispatcher;
    EventHub& events;
    // Made with the Shell, so it exists before bridge_script() embeds it in the page.
    // on_script_message compares each call against this same value.
    std::string key = make_bridge_key();
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Handle from events.subscribe(), kept so that the entry point can unsubscribe once the main
    // loop has ended.
    std::uint64_t event_subscription = 0;
};

// Gives the setup hook control of the window without exposing GTK. The GTK calls behind the
// setters report no result, so both return an empty string.
class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(GtkWindow* w) : w_(w) {}
    std::string label() const override { return "main"; }
    std::string set_decorations(bool on) override {
        gtk_window_set_decorated(w_, on ? TRUE : FALSE);
        return {};
    }
    std::string maximize() override {
        gtk_window_maximize(w_);
        return {};
    }

private:
    // Borrowed: no reference is taken, and the entry point creates the window before this object.
    GtkWindow* w_;
};

// Hands the window to the window manager for a move while the left button is
// held, starting from where the pointer is now.
void start_window_drag(Shell* shell) {
    GdkWindow* gdk = gtk_widget_get_window(shell->window);
    // A widget has no GdkWindow until it is realized, so there is nothing to move yet.
    if (!gdk) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    // The position is read from the device in root coordinates, as the move call expects, because
    // the page's drag message carries none.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    KORVU_LOG_DEBUG(kTarget, "window move handed to the window manager at {},{}", x, y);
    // Button 1 is the left one. The request comes from a script message rather than a GDK event,
    // so no event timestamp is at hand and GDK_CURRENT_TIME stands in.
    gtk_window_begin_move_drag(GTK_WINDOW(shell->window), 1, x, y, GDK_CURRENT_TIME);
}

// Must run on the main thread, as it creates a JavaScript value. The local reference to that value
// is dropped here, while reply and ctx stay the caller's to release.
void reply_envelope(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& envelope) {
    JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

// On success the text is spliced in as it is, so it must already be valid JSON: "null" gives
// {"ok":true,"value":null}. On failure it is plain words, which the serializer quotes and escapes.
// The page's invoke() returns value or throws error accordingly.
std::string envelope(bool ok, const std::string& text) {
    if (ok) return "{\"ok\":true,\"value\":" + text + "}";
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = text;
    return to_json_text(j);
}

// The answer of a plugin command: the JSON text of its value, or an error.
struct PluginAnswer {
    bool ok;
    std::string text;
};

// Passing nullptr gives the text "null", the answer used by commands that have nothing to report.
PluginAnswer ok_json(const Json& v) { return {true, to_json_text(v)}; }

// Returns as soon as the chooser is shown; done runs later, from the response handler. The page
// gets null on cancel, one path for a single choice, or an array when multiple is set.
void open_dialog(Shell* shell, const Json& options, std::function<void(PluginAnswer)> done) {
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    std::string title = options.value("title", directory ? "Select folder" : "Select file");
    auto* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(shell->window),
                                               directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN,
                                               "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const auto& f : options["filters"]) {
            auto* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", "Files").c_str());
            if (f.contains("extensions") && f["extensions"].is_array()) {
                for (const auto& ext : f["extensions"]) {
                    // An extension comes without its dot: "csv" becomes the pattern "*.csv".
                    // Entries that are not strings are skipped.
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
                }
            }
            // The chooser takes over the new filter, so it is not released here.
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
        }
    }
    // The signal carries one data pointer, so the callback lives on the heap until the response
    // handler deletes it.
    auto* cb = new std::function<void(PluginAnswer)>(std::move(done));
    // The handler is a captureless lambda, as a C callback must be, so the flag travels on the
    // dialog object itself.
    g_object_set_data(G_OBJECT(dialog), "korvu-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* fn = static_cast<std::function<void(PluginAnswer)>*>(data);
                         // Stays null when the user cancels or when no file name comes back.
                         Json value = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "korvu-multiple")) != 0;
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             Json list = Json::array();
                             for (GSList* it = files; it; it = it->next) {
                                 list.push_back(static_cast<char*>(it->data));
                                 // Each name is a separate allocation, copied into the JSON list
                                 // first; the list nodes are freed after the loop.
                                 g_free(it->data);
                             }
                             g_slist_free(files);
                             // With multiple set, even one file arrives as an array: ["/tmp/a"]
                             // rather than "/tmp/a".
                             if (many) value = list;
                             else if (!list.empty()) value = list[0];
                         }
                         (*fn)(ok_json(value));
                         // The callback and the dialog both end with this response, so neither may
                         // be touched afterwards.
                         delete fn;
                         g_object_unref(d);
                     }),
                     cb);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Runs on the main thread.
void handle_plugin(Shell* shell, const std::string& name, const Json& args, std::function<void(PluginAnswer)> done) {
    // The permission check precedes every branch, so a refused name has no effect on the window.
    // From here on each path must finish through done, directly or by handing it to open_dialog,
    // or the page's promise stays pending.
    if (!plugin_command_allowed(name, "main")) return done({false, fmt::format("Command {} not allowed by ACL", name)});
    GtkWindow* w = GTK_WINDOW(shell->window);
    // Arguments that are not an object become an empty one, so the lookups below fall back to
    // their defaults.
    const Json opts = args.is_object() ? args : Json::object();
    if (name == "plugin:window|minimize") {
        gtk_window_iconify(w);
        return done(ok_json(nullptr));
    }
    // The internal_ name is the one the injected script sends on a double click in the drag
    // region; both names act alike.
    if (name == "plugin:window|toggle_maximize" || name == "plugin:window|internal_toggle_maximize") {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
        return done(ok_json(nullptr));
    }
    if (name == "plugin:window|close") {
        // Asks for a close as the window manager's button would. The destroy signal that follows
        // ends gtk_main().
        gtk_window_close(w);
        return done(ok_json(nullptr));
    }
    if (name == "plugin:window|is_maximized") return done(ok_json(gtk_window_is_maximized(w) == TRUE));
    if (name == "plugin:window|is_decorated") return done(ok_json(gtk_window_get_decorated(w) == TRUE));
    if (name == "plugin:window|is_focused") return done(ok_json(gtk_window_is_active(w) == TRUE));
    if (name == "plugin:window|is_visible") return done(ok_json(gtk_widget_get_visible(shell->window) == TRUE));
    // An untitled window yields a null pointer, which is answered as an empty string.
    if (name == "plugin:window|title") return done(ok_json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    if (name == "plugin:window|set_fullscreen") {
        // A missing value counts as false and leaves fullscreen.
        if (opts.value("value", false)) gtk_window_fullscreen(w);
        else gtk_window_unfullscreen(w);
        return done(ok_json(nullptr));
    }
    if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
        // Subscriptions live in the page's bridge; the core sends every event.
        return done(ok_json(opts.value("handler", 0)));
    }
    if (name == "plugin:dialog|open") {
        // The options may be nested under "options" or given flat; both forms reach the dialog.
        return open_dialog(shell, opts.contains("options") ? opts["options"] : opts, std::move(done));
    }
    if (name == "plugin:dialog|message") {
        std::string text = opts.value("message", "");
        // The fixed "%s" format keeps percent signs in the message from being read as conversions.
        auto* d = gtk_message_dialog_new(w, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
        // Runs a nested main loop until the dialog is dismissed, so other callbacks can run
        // meanwhile and the page's answer waits for the user.
        gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        return done(ok_json(nullptr));
    }
    if (name == "plugin:opener|open_url") {
        std::string url = opts.value("url", "");
        // The address is checked before it is passed to the desktop's default handler.
        if (!opener_url_allowed(url)) return done({false, fmt::format("not allowed to open {}", url)});
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string m = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            return done({false, fmt::format("failed to open {}: {}", url, m)});
        }
        return done(ok_json(nullptr));
    }
    // Reached by names that the permission list admits but no branch above handles.
    done({false, fmt::format("Command {} is not available in this shell", name)});
}

// Entry for every call from the page. FALSE drops a message without an answer; TRUE means a reply
// was sent or will follow. The checks run from the page's address to the message shape to the key,
// and nothing is acted on before all three pass.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const gchar* uri = webkit_web_view_get_uri(shell->view);
    if (!uri || !g_str_has_prefix(uri, "korvu://")) {
        std::fprintf(stderr, "bridge: dropped a call from a page that is not the application's\n");
        return FALSE;
    }
    char* raw = jsc_value_to_string(value);
    auto parsed = records::parse_json_text(raw ? raw : "");
    g_free(raw);
    // Text that fails to parse becomes a null value, which the object check below then rejects.
    Json message = parsed ? std::move(*parsed) : Json();
    if (!message.is_object() || !message.contains("k") || !message["k"].is_string()) {
        std::fprintf(stderr, "bridge: dropped a malformed call\n");
        return FALSE;
    }
    const std::string presented = message["k"].get<std::string>();
    // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
    // both buffers. Its running time does not depend on where they differ.
    if (presented.size() != shell->key.size() ||
        CRYPTO_memcmp(presented.data(), shell->key.data(), presented.size()) != 0) {
        std::fprintf(stderr, "bridge: dropped a call without the page key\n");
        return FALSE;
    }
    // A drag message has a key but no command name, so it must be handled before the check for
    // "c".
    if (message.value("drag", false) == true) {
        start_window_drag(shell);
        // This reply is sent before the handler returns, so it needs none of the extra references
        // taken further down.
        reply_envelope(reply, jsc_value_get_context(value), envelope(true, "null"));
        return TRUE;
    }
    if (!message.contains("c") || !message["c"].is_string()) {
        std::fprintf(stderr, "bridge: dropped a malformed call\n");
        return FALSE;
    }
    std::string name = message["c"].get<std::string>();
    // The page's bridge sends the arguments as their own JSON text; a value in
    // their place (already bounded by the reader above) is read the same way.
    std::string args_text;
    // Both "a":"{\"x\":1}" and "a":{"x":1} end up as the text {"x":1}. Without "a" the text stays
    // empty, and read_call_arguments decides what that means.
    if (message.contains("a")) args_text = message["a"].is_string() ? message["a"].get<std::string>() : message["a"].dump();
    auto read = read_call_arguments(name, args_text);

    // The answer may come after this handler has returned, so the reply and its context are kept
    // alive by references that the answer releases.
    webkit_script_message_reply_ref(reply);
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    // Must be called exactly once for each message: a second call would release the references
    // again, and no call would leak them. It may be called from any thread, since the JavaScript
    // work moves to the main loop.
    auto answer = [reply, ctx](bool ok, std::string text) {
        run_on_main([reply, ctx, ok, text = std::move(text)] {
            reply_envelope(reply, ctx, envelope(ok, text));
            webkit_script_message_reply_unref(reply);
            g_object_unref(ctx);
        });
    };

    KORVU_LOG_DEBUG(kTarget, "ipc call {}", name);
    // Unreadable arguments are answered rather than dropped, so the page's promise rejects with
    // the reason and the references are released.
    if (!read) {
        answer(false, read.error().message());
        return TRUE;
    }
    Json args = std::move(*read);
    // The prefix alone picks the route: window, dialog and similar commands run here on the main
    // thread, the rest go to the dispatcher.
    if (name.starts_with("plugin:")) {
        handle_plugin(shell, name, args, [answer](PluginAnswer a) { answer(a.ok, std::move(a.text)); });
        return TRUE;
    }
    CommandCall call;
    // The name is moved only now, as the log line and the plugin branch above still read it.
    call.command = std::move(name);
    call.arguments = std::move(args);
    call.window = "main";
    call.reply = [answer](CommandOutcome o) { answer(o.ok, std::move(o.text)); };
    shell->dispatcher.invoke(std::move(call));
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto asset = find_asset(path ? path : "/");
    auto plain = asset ? asset->plain() : std::nullopt;
    if (!plain) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The decompressed bytes are kept for the life of the process.
    GBytes* bytes = g_bytes_new_static(plain->data(), plain->size());
    // The stream holds its own reference to the bytes, so the local one can be dropped at the end.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // No web server stands behind this scheme, so the security and caching headers have to be
    // attached to each response here.
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", asset->cache_control());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void open_externally(const char* uri) {
    std::string_view u(uri ? uri : "");
    if (!(u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") || u.starts_with("tel:")))
        return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        KORVU_LOG_WARN(kTarget, "failed to open {}: {}", uri, error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
}

// A file the page hands over (a CSV, a PDF report) is a blob: or data: URL;
// it is saved, never shown in the view.
bool is_page_file(const gchar* uri) { return uri && (g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:")); }

// Picks where a download goes, without asking the user. TRUE tells WebKit that the decision has
// been made here, also when the download is cancelled.
gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::error_code ec;
    // The home folder is used when no download folder is configured or it does not exist. The
    // error_code overload keeps a failed lookup from throwing through C code.
    std::filesystem::path folder = special && *special && std::filesystem::is_directory(special, ec)
                                       ? std::filesystem::path(special)
                                       : std::filesystem::path(g_get_home_dir());
    const std::filesystem::path target = free_download_path(folder, suggested ? suggested : "");
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!uri) {
        KORVU_LOG_WARN(kTarget, "download not saved: no file URI for {}", target.string());
        webkit_download_cancel(download);
        return TRUE;
    }
    // If a file of that name appears after the path was picked, the download fails instead of
    // replacing it.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    KORVU_LOG_INFO(kTarget, "download saved to {}", target.string());
    return TRUE;
}

// Cancelling a download also ends in this signal, so a missing file URI logs two warnings.
void on_download_failed(WebKitDownload*, GError* error, gpointer) {
    KORVU_LOG_WARN(kTarget, "download failed: {}", error ? error->message : "unknown error");
}

// Connects the handlers to each download as it starts, before WebKit asks for a destination.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves the remaining kind of decision, about responses, to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(req);
    bool ours = uri && g_str_has_prefix(uri, "korvu://");
    if (is_page_file(uri)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Web links leave the application for the system's browser; nothing else
    // is ever loaded into the view.
    if (!ours) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Refuses whatever the page asks for, such as camera or location; TRUE stops any further handling
// of the request.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

// The module's one entry point, found by name when the window is opened.
extern "C" int korvu_window_run_desktop(Dispatcher& dispatcher, EventHub& events, const DesktopOptions& options,
                                        const std::function<void(MainWindow*)>& setup_hook) {
    // Unlike gtk_init, this form returns on a missing display, so the caller gets exit code 1 and
    // the user a hint.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Korvudb could not open a window: no display. Use --serve to open it in a browser.\n");
        return 1;
    }
    auto shell = std::make_unique<Shell>(Shell{dispatcher, events});

    // An ephemeral context keeps website data in memory, so cookies and local storage do not
    // survive the process.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // The scheme must be known to the context before the view loads its first address.
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, shell.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Pages under a custom scheme are not a secure context by default; this grants them the
    // features that browsers reserve for one.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name has to match messageHandlers.korvu in the injected script and the ::korvu detail of
    // the signal below.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "korvu", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::korvu", G_CALLBACK(on_script_message), shell.get());
    std::string script = bridge_script(shell->key);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    // The context and content manager can only be set while the view is constructed, so they are
    // passed as properties here.
    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
    // The variable's presence is what counts: even "0" or an empty value turns the developer tools
    // on.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("KORVUDB_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(shell->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);

    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(shell->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(shell->window), options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    // The mask names the minimum size alone, so the zeroed fields of the geometry are not applied.
    gtk_window_set_geometry_hints(GTK_WINDOW(shell->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_name(shell->window, "main");
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    // Destroying the window is what makes gtk_main() return.
    g_signal_connect(shell->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkMainWindow main_window(GTK_WINDOW(shell->window));
    // The hook runs before the window is shown, so changes such as removing decorations apply from
    // the first frame. The object it receives lives on this stack frame and must not be kept
    // beyond it.
    if (setup_hook) setup_hook(&main_window);

    // Events reach the page from any thread through the main loop.
    Shell* raw = shell.get();
    // The name and payload are inserted as JSON, which makes them JavaScript arguments. The
    // leading test of __KORVU_BRIDGE__ makes an event harmless when the page has no bridge yet.
    shell->event_subscription = events.subscribe([raw](const std::string& name, const Json& payload) {
        std::string js = fmt::format("window.__KORVU_BRIDGE__ && window.__KORVU_BRIDGE__.__emit({}, {});",
                                     Json(name).dump(), to_json_text(payload));
        // The text is captured by value because this callback may have returned before the loop
        // runs it.
        run_on_main([raw, js] {
            webkit_web_view_evaluate_javascript(raw->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        });
    }, "main");

    gtk_widget_show_all(shell->window);
    // Loading comes last, once the handlers, the script and the event subscription are in place.
    webkit_web_view_load_uri(shell->view, kStartUrl);
    gtk_main();
    // Done after the loop ends, so no new events are queued for a view that is gone.
    events.unsubscribe(shell->event_subscription);
    // Callbacks may still be queued on the loop; the shell lives to the end.
    (void)shell.release();
    return 0;
}

}  // namespace korvu
