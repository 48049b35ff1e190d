#pragma once
// A loopback HTTP(S) server for tests that can also misbehave on purpose, and the helpers that
// make a test certificate authority for the TLS cases.

#include "velko/base/error.hpp"
#include "velko/testing/temp_folder.hpp"

#include <httplib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velko::install::testing {

// "ok", or the whole chain of a failure.
template <typename T>
std::string error_of(const Result<T>& r)
{
    return r ? "ok" : r.error().message();
}

struct SeenRequest {
    std::string path;
    std::string range; // the Range header, empty when none was sent
    std::string user_agent;
    std::string accept;
    std::string accept_encoding;
};

class TestServer {
public:
    explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server))
    {
        server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.path, req.get_header_value("Range"), req.get_header_value("User-Agent"),
                             req.get_header_value("Accept"), req.get_header_value("Accept-Encoding")});
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }

    ~TestServer()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    httplib::Server& http() { return *server_; }

    // Binds a free port on 127.0.0.1 and serves on a thread of its own.
    void start(const std::string& scheme = "http")
    {
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() only reaches a server that is already running.
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        url_ = scheme + "://127.0.0.1:" + std::to_string(port_);
    }

    const std::string& url() const { return url_; }
    int port() const { return port_; }

    std::vector<SeenRequest> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // Holds a handler, as a server that has gone silent, until the test ends.
    void stall()
    {
        std::unique_lock lock(mutex_);
        stopped_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string url_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<SeenRequest> seen_;
};

// The first byte a request asks for: what "bytes=N-" names, 0 without a Range header.
inline size_t range_start(const httplib::Request& req)
{
    const std::string range = req.get_header_value("Range");
    if (range.rfind("bytes=", 0) != 0) return 0;
    return std::strtoull(range.c_str() + 6, nullptr, 10);
}

// httplib cuts bodies by the Range header on its own; a test server decides alone what it sends.
inline void take_over_ranges(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

// Answers like a well-behaved file server: 206 from the asked offset, saying so, or 416 past the end.
inline void serve_with_range(const httplib::Request& req, httplib::Response& res, const std::string& content)
{
    take_over_ranges(req);
    const size_t from = range_start(req);
    if (req.has_header("Range") && from >= content.size()) {
        res.status = 416;
        return;
    }
    res.status = req.has_header("Range") ? 206 : 200;
    if (res.status == 206)
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) +
                                            "/" + std::to_string(content.size()));
    res.set_content(content.substr(from), "application/octet-stream");
}

inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A release document with the version given and no units.
inline std::string release_json(const std::string& version)
{
    return R"({"schema":1,"addon":"velko-traffic-base","version":")" + version +
           R"(","packageFolder":"velko-traffic-base","sims":["msfs2024"],"packageManifest":null,"units":[]})";
}

inline std::string gzip(const std::string& text)
{
    z_stream s{};
    deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, text.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

using TempDir = ::velko::testing::TempFolder;

// A certificate authority and a server certificate for 127.0.0.1 it signed, made with the openssl
// tool; `other_ca.crt` is an authority that signed nothing here.
inline bool make_test_certificates(const std::filesystem::path& dir)
{
    const std::string script = "set -e; cd '" + dir.string() + "'\n" + R"(
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key; key other_ca.key; key server.key
openssl req -x509 -new -key ca.key -subj "/CN=Velko Test CA" -days 2 -out ca.crt 2>/dev/null
openssl req -x509 -new -key other_ca.key -subj "/CN=Velko Other CA" -days 2 -out other_ca.crt 2>/dev/null
openssl req -new -key server.key -subj "/CN=127.0.0.1" -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.crt 2>/dev/null
)";
    write_text(dir / "make.sh", script);
    return std::system(("sh '" + (dir / "make.sh").string() + "'").c_str()) == 0;
}

} // namespace velko::install::testing
