/*
 * Polls the web view every 5 ms with a script that asks whether the selector from
 * VELKO_READY_PROBE matches any element, keeping at most one evaluation in flight through the
 * shared Probe's asking flag. The first true answer prints the timestamp line once, marks the
 * Probe done so the timer removes itself on its next tick, and ends the process at once when
 * VELKO_READY_EXIT is exactly "1".
 */
#include "ready_probe.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velko::host {
namespace {

struct Probe {
    WebKitWebView* view;
    std::string script;
    bool exit_when_ready;
    bool asking = false;
    bool done = false;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* probe = static_cast<Probe*>(data);
    // Cleared first, so the next tick may ask again whether this answer was true, false or an
    // error.
    probe->asking = false;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    // A failed evaluation yields no value and counts as not ready.
    const bool ready = value && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    // The done check keeps a second true answer from printing the line twice.
    if (!ready || probe->done) return;
    probe->done = true;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::fprintf(stderr, "velko-ready %lld\n", static_cast<long long>(now.count()));
    std::fflush(stderr);
    if (probe->exit_when_ready) std::_Exit(0);
}

gboolean ask(gpointer data)
{
    auto* probe = static_cast<Probe*>(data);
    if (probe->done) return G_SOURCE_REMOVE;
    if (!probe->asking) {
        probe->asking = true;
        webkit_web_view_evaluate_javascript(probe->view, probe->script.c_str(), -1, nullptr, nullptr, nullptr,
                                            on_answer, probe);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void watch_ready(WebKitWebView* view)
{
    const char* selector = std::getenv("VELKO_READY_PROBE");
    if (!selector || !*selector) return;
    const char* exit_flag = std::getenv("VELKO_READY_EXIT");
    // The selector passes through JSON so it becomes a quoted, escaped JavaScript string literal.
    auto* probe = new Probe{view,
                            "document.querySelector(" + nlohmann::json(std::string(selector)).dump() + ") !== null",
                            exit_flag && std::strcmp(exit_flag, "1") == 0};
    g_timeout_add(5, ask, probe); // lives as long as the program
}

} // namespace velko::host
