// The GTK glue on a display: what the page's own script can do to the window.
#include "desktop_host.hpp"
#include "main_queue.hpp"

#include "velko/host/config.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdlib.h>

#include <string_view>

namespace velko::host {
namespace {

GtkWindow* program_window()
{
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(node->data));
        if (title && std::string_view(title) == MAIN_WINDOW.title) found = GTK_WINDOW(node->data);
    }
    g_list_free(windows);
    return found;
}

void set_flag(bool* flag) { *flag = true; }

void run_until(const bool& done)
{
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Runs `script` in the page and waits for its result. The page's requests made while it ran reach
// the program before the result does.
void run_in_page(WebKitWebView* view, const char* script)
{
    bool done = false;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer flag) { set_flag(static_cast<bool*>(flag)); }, &done);
    run_until(done);
}

TEST(DesktopWindow, ThePageCannotCloseIt)
{
    // The web view keeps its data under the user's folders; this test's stay in a folder of its own.
    const testing::TempFolder home("velko-window");
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    set_main_thread();
    DesktopHost host(FrontendFiles(frontend_assets()), HostOptions{});
    host.create_window();
    GtkWindow* window = program_window();
    ASSERT_NE(window, nullptr);
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    bool loaded = false;
    g_signal_connect_swapped(view, "load-changed", G_CALLBACK(+[](bool* flag, WebKitLoadEvent event) {
                                 if (event == WEBKIT_LOAD_FINISHED) set_flag(flag);
                             }),
                             &loaded);
    bool destroyed = false;
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(set_flag), &destroyed);
    run_until(loaded);

    run_in_page(view, "window.close(); 1");
    run_in_page(view, "1");
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(program_window(), window);
}

} // namespace
} // namespace velko::host
