/*
 * Hosts the program's front end in a GTK window with a WebKit view, serving its pages from the
 * embedded files under a private scheme and carrying calls from the page to the command handler
 * and back. create_window builds the web context, the view and the window in that order, and run
 * enters the GTK main loop until the window is destroyed. Each page message becomes a PendingCall,
 * routed as refused, as a plugin command (folder dialog or opening an address) or to the program's
 * own handler, and answered once. Progress travels through PageChannel objects the call opens, and
 * their end markers are posted before the answer. GtkWindowOps and DesktopOpener give the shell
 * window and desktop operations, carried out through the main thread.
 */
#include "desktop_host.hpp"

#include "main_queue.hpp"
#include "ready_probe.hpp"

#include "velko/host/bridge.hpp"
#include "velko/host/config.hpp"
#include "velko/host/permissions.hpp"
#include "velko/app/window_ops.hpp"
#include "velko/base/log.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace velko::host {
namespace {

spdlog::logger* host_log() { return &log::get(log::app); }

// One progress channel the page opened for a call: numbers its messages and ends with the marker.
class PageChannel final : public app::ProgressChannel {
public:
    // view_ holds no reference of its own, so the view must outlive the channel and every script
    // it has posted.
    PageChannel(std::uint64_t id, WebKitWebView* view) : id_(id), view_(view) {}

    void send(std::string json_message) override
    {
        std::lock_guard lock(mutex_);
        if (closed_) return; // the command has answered; the page drops late messages anyway
        // Numbers start at 0 and advance only for a message that became a script, so a dropped
        // non-JSON message leaves no gap; after messages 0 and 1, close() passes 2.
        auto script = deliver_script(id_, next_, json_message);
        if (!script) {
            host_log()->error("Progress message on channel {} is not JSON; dropped", id_);
            return;
        }
        ++next_;
        // Posted under the lock, so that the queue's order is the sequence numbers' order.
        post_to_main([view = view_, script = std::move(*script)] { evaluate(view, script); });
    }

    // Idempotent: the first call marks the channel closed and posts the end marker with the next
    // unused number, and later sends and closes do nothing.
    void close()
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        post_to_main([view = view_, script = end_script(id_, next_)] { evaluate(view, script); });
    }

    // The script runs with no cancellable and no completion callback, so its result and any error
    // are ignored.
    static void evaluate(WebKitWebView* view, const std::string& script)
    {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

private:
    std::mutex mutex_;
    const std::uint64_t id_;
    WebKitWebView* const view_;
    std::uint64_t next_ = 0;
    bool closed_ = false;
};

// One call from the page: answered exactly once, after its channels' end markers.
class PendingCall : public std::enable_shared_from_this<PendingCall> {
public:
    // Takes its own references to the reply and the JS context; finish() or the destructor gives
    // them back. The object must be held by a shared_ptr, since answer() calls shared_from_this().
    PendingCall(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))), view_(view)
    {
    }
    ~PendingCall()
    {
        // Reached only when a command never answered: the page's promise resolves empty.
        if (reply_) webkit_script_message_reply_unref(reply_);
        if (context_) g_object_unref(context_);
    }

    // A channel opened after the answer is closed at once, so the page still gets an end marker
    // for it and anything later sent on it is dropped; otherwise it is kept until the answer
    // closes it.
    std::shared_ptr<app::ProgressChannel> open_channel(std::uint64_t id)
    {
        auto channel = std::make_shared<PageChannel>(id, view_);
        std::lock_guard lock(mutex_);
        if (answered_) channel->close();
        else channels_.push_back(channel);
        return channel;
    }

    // From any thread. ok: `payload` is the answer's JSON; otherwise the plain error text.
    void answer(bool ok, std::string payload)
    {
        std::vector<std::shared_ptr<PageChannel>> channels;
        {
            std::lock_guard lock(mutex_);
            // The first answer wins; answered_ also makes any later open_channel() close its
            // channel at once.
            if (answered_) {
                host_log()->error("A command answered twice; the second answer is dropped");
                return;
            }
            answered_ = true;
            channels.swap(channels_);
        }
        // The channels are closed outside this call's lock and before the answer is posted, so
        // each end marker is queued ahead of the reply.
        for (const auto& channel : channels) channel->close();
        std::string text;
        // A failure's text becomes an error reply and a JSON value a value reply; a value that is
        // not JSON reaches the page as an error, not as a value.
        if (!ok) {
            text = reply_error(payload);
        } else if (auto value = reply_value(payload)) {
            text = std::move(*value);
        } else {
            host_log()->error("A command answered a value that is not JSON");
            text = reply_error("The program answered a value that is not JSON");
        }
        // The captured shared_ptr keeps the call alive until finish() runs on the main thread,
        // even after every other owner has let go.
        post_to_main([self = shared_from_this(), text = std::move(text)] { self->finish(text); });
    }

private:
    void finish(const std::string& text)
    {
        // Handed over as text and parsed by the page: WebKit carries an object's keys across in
        // an order of its own.
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
        // Both pointers are nulled as they are released, so the destructor does not release them a
        // second time.
        webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
        g_object_unref(std::exchange(context_, nullptr));
    }

    std::mutex mutex_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    WebKitWebView* const view_;
    std::vector<std::shared_ptr<PageChannel>> channels_;
    bool answered_ = false;
};

// The main window's operations for the shell, in physical pixels. The window may not exist yet.
class GtkWindowOps final : public app::WindowOps {
public:
    // window_ points at DesktopHost::Impl::window rather than at a window, so these operations see
    // the window once create_window() has made it, and before that show() does nothing and the
    // others report nothing or false.
    explicit GtkWindowOps(GtkWindow* const* window) : window_(window) {}

    void show() override
    {
        run_on_main([&] {
            if (*window_) gtk_window_present(*window_);
        });
    }

    std::optional<app::Size> outer_size() override
    {
        std::optional<app::Size> size;
        run_on_main([&] {
            if (GtkWindow* w = *window_) {
                const GdkRectangle frame = outer(w);
                size = physical(w, frame.width, frame.height);
            }
        });
        return size;
    }

    std::optional<app::Size> inner_size() override
    {
        std::optional<app::Size> size;
        run_on_main([&] {
            if (*window_) size = inner(*window_);
        });
        return size;
    }

    std::optional<app::Rect> monitor_work_area() override
    {
        std::optional<app::Rect> area;
        run_on_main([&] {
            // The work area comes in logical pixels and is multiplied by the monitor's scale: at
            // scale 2, a 1920 by 1048 area at (0, 32) becomes 3840 by 2096 at (0, 64). An empty
            // area counts as unknown.
            GdkMonitor* monitor = current_monitor();
            if (!monitor) return;
            GdkRectangle r;
            gdk_monitor_get_workarea(monitor, &r);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            if (r.width <= 0 || r.height <= 0) return;
            area = app::Rect{r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
                             static_cast<std::uint32_t>(r.height * scale)};
        });
        return area;
    }

    bool set_size(app::Size size) override
    {
        bool done = false;
        run_on_main([&] {
            GtkWindow* w = *window_;
            if (!w) return;
            // Physical pixels are divided by the window's scale with integer division and held at
            // 1 or more: 1601 wide at scale 2 asks for 800, and a width of 1 at scale 2 gives 0,
            // raised to 1.
            const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            gtk_window_resize(w, std::max<int>(1, static_cast<int>(size.width) / scale),
                              std::max<int>(1, static_cast<int>(size.height) / scale));
            done = true;
        });
        return done;
    }

    bool center() override
    {
        bool done = false;
        run_on_main([&] {
            // current_monitor() returns null when there is no window, which also guards the
            // dereferences of window_ below.
            GdkMonitor* monitor = current_monitor();
            if (!monitor) return;
            GdkRectangle r;
            gdk_monitor_get_workarea(monitor, &r);
            // The frame is centred, and the window's place is where its frame starts.
            const GdkRectangle frame = outer(*window_);
            // Example: a work area 1920 wide at x 0 and a frame 1000 wide put the window at x 460;
            // a frame wider than the area starts at the area's edge instead of left of it.
            gtk_window_move(*window_, r.x + std::max(0, (r.width - frame.width) / 2),
                            r.y + std::max(0, (r.height - frame.height) / 2));
            done = true;
        });
        return done;
    }

private:
    // Logical to physical by the widget's scale factor, with negative sizes raised to 0; at scale
    // 2, 1000 by 700 reports 2000 by 1400.
    static app::Size physical(GtkWindow* w, int width, int height)
    {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return app::Size{static_cast<std::uint32_t>(std::max(0, width * scale)),
                         static_cast<std::uint32_t>(std::max(0, height * scale))};
    }

    // The size without the frame, in physical pixels.
    static app::Size inner(GtkWindow* w)
    {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return physical(w, width, height);
    }

    // The window with its frame, in logical pixels. Before the window is on screen it has no frame
    // yet, so this is the inner size; DesktopHost fits the window again once it is mapped.
    static GdkRectangle outer(GtkWindow* w)
    {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        GdkRectangle frame{};
        if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w))) {
            gdk_window_get_frame_extents(gdk, &frame);
        } else {
            // This fallback leaves x and y at 0; the callers use only the width and height.
            gtk_window_get_size(w, &frame.width, &frame.height);
        }
        return frame;
    }

    // Prefers the monitor holding the window's GdkWindow, then the primary monitor, then the
    // display's first; the GdkWindow exists only once the widget is realized.
    GdkMonitor* current_monitor()
    {
        if (!*window_) return nullptr;
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window_));
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*window_))) return gdk_display_get_monitor_at_window(display, gdk);
        if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
        return gdk_display_get_monitor(display, 0);
    }

    GtkWindow* const* window_;
};

// Opens an address or a file path with the desktop's default handler for its URI.
class DesktopOpener final : public app::Opener {
public:
    Result<void> open(std::string_view path_or_url) override
    {
        std::string target(path_or_url);
        std::string uri;
        // Text with a scheme that does not start with '/' is used as a URI as it stands, such as
        // an https address; anything else is taken as a file name and escaped into a file URI,
        // which GLib refuses for a relative path, and that error is returned.
        if (g_uri_peek_scheme(target.c_str()) != nullptr && !target.starts_with('/')) {
            uri = target;
        } else {
            GError* error = nullptr;
            gchar* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
            if (!file_uri) return take(error);
            uri = file_uri;
            g_free(file_uri);
        }
        // The launch itself goes through run_on_main, and a launch failure becomes the returned
        // error.
        Result<void> result = ok();
        run_on_main([&] {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) result = take(error);
        });
        return result;
    }

private:
    // Copies the message into an Error and frees the GError, which the caller must not use
    // afterwards.
    static Error take(GError* error)
    {
        Error e(error->message);
        g_error_free(error);
        return e;
    }
};

} // namespace

// State shared by the host and its GTK and WebKit callbacks, which receive a pointer to it as
// their data; it lives behind the host's unique_ptr, so that pointer and the window address held
// by window_ops keep pointing at it.
struct DesktopHost::Impl {
    FrontendFiles files;
    HostOptions options;
    CommandHandler handler;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    // Bound to the address of window rather than its value, so it sees the window that
    // create_window() sets later.
    std::shared_ptr<GtkWindowOps> window_ops = std::make_shared<GtkWindowOps>(&window);
    std::shared_ptr<DesktopOpener> opener = std::make_shared<DesktopOpener>();

    Impl(FrontendFiles f, HostOptions o) : files(f), options(o) {}

    void create_context();
    void create_view();
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void run_plugin(const CallRoute& route, std::string_view name, const std::string& args,
                    const std::shared_ptr<PendingCall>& call);
    void pick_folder(const std::string& args, const std::shared_ptr<PendingCall>& call);
    void set_icon();
};

namespace {

// Answers every request on the private scheme from the embedded files: a miss fails with a
// not-found error, and a hit gets status 200, its content type and, when serve_address() gives
// one, a Content-Security-Policy header.
void serve_request(WebKitURISchemeRequest* request, gpointer data)
{
    const auto* impl = static_cast<const DesktopHost::Impl*>(data);
    // The address comes still percent-encoded; serve_address() checks its origin and decodes it.
    const char* address = webkit_uri_scheme_request_get_uri(request);
    auto served = serve_address(impl->files, address ? address : "", RELEASE_POLICY);
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = served->body.size();
    // g_bytes_new copies the body, so the stream does not depend on served after this function
    // returns; the stream and the response then hold the only references that remain.
    GBytes* bytes = g_bytes_new(served->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->content_policy) soup_message_headers_append(headers, "Content-Security-Policy", served->content_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    // Response decisions are left to WebKit's default handling. Only a navigation action to an
    // own-origin address or to about:blank is allowed; every other decision, a request for a new
    // window among them, is logged and ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    // Only the program's own pages load in its window; links out go through the opener.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_origin(target) || target == "about:blank")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    host_log()->warn("Navigation to {} refused", clip_for_log(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning null creates no view, so a page that asks for a new window never gets one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer)
{
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    host_log()->warn("New window for {} refused", clip_for_log(uri ? uri : ""));
    return nullptr;
}

// Returning TRUE tells WebKit the reply is taken care of; the PendingCall made in on_message holds
// its own reference until it answers.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    static_cast<DesktopHost::Impl*>(data)->on_message(value, reply);
    return TRUE;
}

WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data)
{
    return static_cast<DesktopHost::Impl*>(data)->view;
}

// Names the program to the automation client and hands it the host's existing view instead of a
// new one.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(PRODUCT_NAME).c_str());
    webkit_application_info_set_version(info, 1, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), data);
}

// WebKit asks for the view's close both for the page's window.close() and for an automation
// client that ends its session, and can't tell which. The page never closes the window (an install
// could be running); an automation client drives the program in the user's place.
void on_view_close(WebKitWebView*, gpointer data)
{
    auto* impl = static_cast<DesktopHost::Impl*>(data);
    if (!impl->options.automation) {
        host_log()->warn("The page asked to close the window; refused");
        return;
    }
    // Destroying the window fires its destroy handler, gtk_main_quit, so run() returns.
    gtk_widget_destroy(GTK_WIDGET(impl->window));
}

// A web view's context menu item that moves through the page's history or loads it again: a
// reload or a step back would drop the page's part of an install that goes on running.
bool is_navigation(WebKitContextMenuItem* item)
{
    switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        return true;
    default:
        return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    // The first pass removes the navigation items; the next node is taken before the current item
    // may be removed.
    for (GList* node = webkit_context_menu_get_items(menu); node;) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        node = node->next;
        if (is_navigation(item)) webkit_context_menu_remove(menu, item);
    }
    // Separators left at either end, or next to each other, separate nothing.
    bool after_item = false;
    for (GList* node = webkit_context_menu_get_items(menu); node;) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        node = node->next;
        const bool separator = webkit_context_menu_item_is_separator(item);
        const bool separator_next =
            node && webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(node->data));
        // Example: Copy, separator, separator, Paste, separator keeps Copy, separator, Paste,
        // because the first separator has another right after it and the last has nothing after
        // it.
        if (separator && (!after_item || !node || separator_next))
            webkit_context_menu_remove(menu, item);
        else
            after_item = !separator;
    }
    // TRUE: nothing is left to offer, so no menu opens.
    return webkit_context_menu_get_n_items(menu) == 0;
}

// Disconnects itself first, so only the first map fits the window again; FALSE lets the map event
// go on to other handlers.
gboolean fit_when_first_mapped(GtkWidget* window, GdkEvent*, gpointer data)
{
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(fit_when_first_mapped), data);
    app::fit_window_to_monitor(*static_cast<DesktopHost::Impl*>(data)->window_ops);
    return FALSE;
}

} // namespace

void DesktopHost::Impl::create_context()
{
    // With both folders resolved, the view keeps its site data and cache there; without them,
    // WebKit's default data folders are used.
    const auto folders = web_data_folders(g_get_user_data_dir(), g_get_user_cache_dir());
    if (folders) {
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", folders->data.c_str(), "base-cache-directory", folders->cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } else {
        host_log()->error("failed to resolve the app local data directory, the webview falls back to its default data "
                          "directory: {}",
                          "the user's data folder is not an absolute path");
        context = webkit_web_context_new();
    }
    const std::string scheme(SCHEME);
    // Impl is passed as the scheme handler's data with no destroy notify, so it must outlive the
    // context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // Automation is allowed only when the options ask for it; on_view_close depends on the same
    // flag.
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void DesktopHost::Impl::create_view()
{
    // The content manager is made before the view, which receives it and the context as
    // construction properties.
    content = webkit_user_content_manager_new();
    // The bridge object exists only on the program's own pages.
    const std::string own_pages = std::string(OWN_ORIGIN) + "/*";
    const char* allow[] = {own_pages.c_str(), nullptr};
    const std::string shim(bridge_script());
    // The bridge script goes into the top frame only, at document start, so it is in place before
    // the page's own scripts run, and only on addresses that match the own origin.
    WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler_name(MESSAGE_HANDLER);
    // The reply-capable handler pairs with the detailed signal connected below, through which each
    // message reaches on_message together with a reply object.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler_name).c_str(),
                     G_CALLBACK(on_script_message), this);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Page scripts cannot open windows on their own, and the developer tools are off.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
}

void DesktopHost::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // The call is made before parsing, so even a malformed message is answered through the same
    // reply path.
    auto call = std::make_shared<PendingCall>(reply, jsc_value_get_context(value), view);
    // The bridge script posts the message's JSON text: turning a posted object into text here
    // could run without end on a hostile value.
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto parsed = text ? parse_call(text) : Result<BridgeCall>(Error("invalid bridge message: expected its JSON text"));
    g_free(text);
    if (!parsed) {
        call->answer(false, parsed.error().message());
        return;
    }
    // Whatever page posts, the check goes by the page the view shows now.
    const char* uri = webkit_web_view_get_uri(view);
    // Both labels are the main window's; the third field is true only while the view shows an
    // own-origin address.
    const Caller caller{MAIN_WINDOW.label, MAIN_WINDOW.label, uri != nullptr && is_own_origin(uri)};
    const CallRoute route = route_call(parsed->cmd, caller);
    switch (route.kind) {
    case CallRoute::Kind::refused:
        host_log()->warn("{} (from {})", acl_refusal(clip_for_log(parsed->cmd)), clip_for_log(uri ? uri : "no page"));
        call->answer(false, route.error);
        return;
    case CallRoute::Kind::plugin:
        run_plugin(route, parsed->cmd, parsed->args_json, call);
        return;
    case CallRoute::Kind::own:
        // Until set_command_handler() has supplied a handler, the program's own commands fail with
        // a not-found message.
        if (!handler) {
            call->answer(false, fmt::format("Command {} not found", parsed->cmd));
            return;
        }
        // The reply and channel lambdas each hold the call's shared_ptr, so the call lives as long
        // as the handler keeps them; answer() may be called from any thread.
        handler(
            parsed->cmd, parsed->args_json, [call](bool ok, std::string payload) { call->answer(ok, std::move(payload)); },
            [call](std::uint64_t id) { return call->open_channel(id); });
        return;
    }
}

void DesktopHost::Impl::run_plugin(const CallRoute& route, std::string_view name, const std::string& args,
                                   const std::shared_ptr<PendingCall>& call)
{
    // Two plugin commands are served, dialog open, which picks a folder, and opener open_url; any
    // other routed plugin command is answered as not found.
    if (route.plugin == "dialog" && route.command == "open") {
        pick_folder(args, call);
        return;
    }
    if (route.plugin == "opener" && route.command == "open_url") {
        auto request = parse_open_url(args);
        if (!request) return call->answer(false, request.error().message());
        if (!opener_allows(request->url)) return call->answer(false, opener_refusal(request->url, request->with));
        // A named program is not honoured: the address always goes to the desktop's handler.
        auto opened = opener->open(request->url);
        if (!opened) return call->answer(false, opened.error().message());
        // A successful open answers the JSON value null.
        return call->answer(true, "null");
    }
    call->answer(false, fmt::format("Command {} not found", name));
}

void DesktopHost::Impl::pick_folder(const std::string& args, const std::shared_ptr<PendingCall>& call)
{
    auto request = parse_folder_dialog(args);
    if (!request) return call->answer(false, request.error().message());
    // The dialog is modal for the main window, and the default folder is applied only when it
    // names an existing directory.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request->title.c_str(), window,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!request->default_path.empty() && g_file_test(request->default_path.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->default_path.c_str());
    // A heap copy of the shared_ptr keeps the call alive while the dialog is up; the closure's
    // destroy notify deletes it once the handler is disconnected.
    auto* pending = new std::shared_ptr<PendingCall>(call);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto* owner = static_cast<std::shared_ptr<PendingCall>*>(data);
            std::string answer = "null"; // cancelled
            if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                    // The chosen path is encoded as a JSON string, with invalid UTF-8 replaced
                    // instead of throwing, so /home/u/Games answers "/home/u/Games"; a cancel or
                    // no file answers null, and both count as success.
                    answer = nlohmann::json(std::string(chosen)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    g_free(chosen);
                }
            }
            (*owner)->answer(true, answer);
            // Drops the reference from gtk_file_chooser_native_new, which lets the dialog go and
            // with it the handler and the heap shared_ptr.
            g_object_unref(d);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingCall>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void DesktopHost::Impl::set_icon()
{
    // The window icon is the favicon the front end carries: one artwork for both.
    auto icon = files.lookup("/favicon.ico");
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The icon is decoded from its bytes in memory, in whatever format the pixbuf loader
    // recognises.
    if (icon && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->data()), icon->size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
        // With no favicon, nothing was written and the loader is closed empty, its error ignored;
        // a write or close failure leaves its message in error for the warning.
        if (!icon) gdk_pixbuf_loader_close(loader, nullptr);
        host_log()->warn("failed to load the default window icon from the application icon resource: {}",
                         error ? error->message : "the front end carries no favicon.ico");
    }
    if (error) g_error_free(error);
    g_object_unref(loader);
}

// Stores the files and options only; nothing from GTK or WebKit exists until create_window().
DesktopHost::DesktopHost(FrontendFiles files, HostOptions options) : impl_(std::make_unique<Impl>(files, options)) {}
DesktopHost::~DesktopHost() = default;

// Own commands the page sends before this is called fail as not found.
void DesktopHost::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

void DesktopHost::create_window()
{
    // Order matters: the view needs the context and the content manager, set_icon() needs the
    // window, and the page loads last, after watch_ready() has been given the view.
    Impl& s = *impl_;
    s.create_context();
    s.create_view();
    s.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(s.window, std::string(MAIN_WINDOW.title).c_str());
    // The default and minimum sizes come from MAIN_WINDOW, in GTK's logical pixels.
    gtk_window_set_default_size(s.window, MAIN_WINDOW.width, MAIN_WINDOW.height);
    GdkGeometry hints{};
    hints.min_width = MAIN_WINDOW.min_width;
    hints.min_height = MAIN_WINDOW.min_height;
    gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (MAIN_WINDOW.center) gtk_window_set_position(s.window, GTK_WIN_POS_CENTER);
    s.set_icon();
    gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
    gtk_widget_show(GTK_WIDGET(s.view)); // the window itself stays hidden until shown
    g_signal_connect(s.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The start-up fit ran before the window had a frame; a frame that pushes it past the work
    // area is known only once the window is mapped.
    g_signal_connect(s.window, "map-event", G_CALLBACK(fit_when_first_mapped), &s);
    watch_ready(s.view);
    webkit_web_view_load_uri(s.view, std::string(START_URL).c_str());
}

// Both are shared with the shell; the window operations can be called before the window exists and
// then answer nothing or false.
std::shared_ptr<app::WindowOps> DesktopHost::window_ops() { return impl_->window_ops; }
std::shared_ptr<app::Opener> DesktopHost::opener() { return impl_->opener; }

// Blocks in the GTK main loop until gtk_main_quit, which the window's destroy handler calls.
void DesktopHost::run() { gtk_main(); }

} // namespace velko::host
