#pragma once
// What the update tests share: minisign keys made with the minisign tool, and a loopback HTTPS
// update server trusted through a test certificate authority.

#include "test_server.hpp"
#include "velko/install/http.hpp"
#include "velko/update/error.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velko::update::testing {

using install::testing::read_text;
using install::testing::TempDir;
using install::testing::TestServer;
using install::testing::write_text;

inline std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// A passwordless key pair made by the minisign tool; signatures are made by it too.
class SigningKey {
public:
    SigningKey()
    {
        ok_ = run("minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1");
    }
    bool ok() const { return ok_; }
    // The .pub file's text, and its base64 as the build carries it.
    std::string public_key_text() const { return read_text(dir_.path() / "key.pub"); }
    std::string public_key() const { return base64(public_key_text()); }

    // The .minisig text over `bytes`; the trusted comment may hold tabs.
    std::string signature_text(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const
    {
        write_text(dir_.path() / "file", std::string(bytes));
        std::filesystem::remove(dir_.path() / "file.minisig");
        write_text(dir_.path() / "comment", trusted_comment);
        const bool signed_ok = run(std::string("minisign -S ") + (legacy ? "-l " : "") +
                                   "-s key.sec -m file -x file.minisig -t \"$(cat comment)\" >/dev/null 2>&1");
        EXPECT_TRUE(signed_ok);
        return read_text(dir_.path() / "file.minisig");
    }
    std::string sign(std::string_view bytes, const std::string& version, bool legacy = false) const
    {
        return base64(signature_text(bytes, "timestamp:1765000000\tfile:velko-installer-setup.exe\tversion:" + version,
                                     legacy));
    }

private:
    bool run(const std::string& command) const
    {
        return std::system(("cd '" + dir_.path().string() + "' && " + command).c_str()) == 0;
    }
    TempDir dir_;
    bool ok_ = false;
};

// One answer of the update server.
struct Reply {
    int status = 200;
    std::string body;
    bool chunked = false; // no Content-Length
    bool stall = false;   // take the request and answer only as the test ends
};

// A loopback HTTPS server with fixed replies by path, 404 for every other path.
class UpdateServer {
public:
    UpdateServer()
    {
        ready_ = install::testing::make_test_certificates(certs_.path());
        const std::string crt = (certs_.path() / "server.crt").string();
        const std::string key = (certs_.path() / "server.key").string();
        server_ = std::make_unique<TestServer>(std::make_unique<httplib::SSLServer>(crt.c_str(), key.c_str()));
        server_->http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }
    bool ready() const { return ready_; }

    void set(const std::string& path, Reply reply) { set(path, std::vector<Reply>{std::move(reply)}); }
    // One reply per request in turn; the last one answers every request after it.
    void set(const std::string& path, std::vector<Reply> replies)
    {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(replies);
    }
    void start() { server_->start("https"); }
    std::string url() const { return server_->url(); }
    TestServer& server() { return *server_; }

    // An agent that trusts the test authority only; a `proxy` is set as https_proxy.
    std::unique_ptr<install::HttpAgent> agent(const std::string& proxy = "") const
    {
        install::HttpConfig config;
        config.root_certificates = read_text(certs_.path() / "ca.crt");
        config.env = [proxy](const char* name) {
            return std::string_view(name) == "https_proxy" && !proxy.empty() ? std::optional<std::string>(proxy)
                                                                              : std::nullopt;
        };
        config.sleep = [](std::chrono::seconds) {};
        return std::make_unique<install::HttpAgent>(std::move(config));
    }

private:
    void answer(const httplib::Request& req, httplib::Response& res)
    {
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            auto it = replies_.find(req.path);
            if (it == replies_.end() || it->second.empty()) {
                res.status = 404;
                return;
            }
            reply = it->second.front();
            if (it->second.size() > 1) it->second.erase(it->second.begin());
        }
        if (reply.stall) server_->stall();
        res.status = reply.status;
        if (!reply.chunked) {
            res.set_content(reply.body, "application/octet-stream");
            return;
        }
        auto body = std::make_shared<std::string>(reply.body);
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
            // Small pieces, so the client sees several chunks.
            const size_t n = std::min<size_t>(1000, body->size() - offset);
            if (n > 0) sink.write(body->data() + offset, n);
            if (offset + n == body->size()) sink.done();
            return true;
        });
    }

    TempDir certs_;
    bool ready_ = false;
    std::unique_ptr<TestServer> server_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Reply>> replies_;
};

// Log lines as "<level> <target>: <line>".
struct LogCapture {
    std::vector<std::string> lines;
    LogSink sink()
    {
        return [this](LogLevel level, std::string_view target, const std::string& line) {
            lines.push_back(fmt::format("{} {}: {}", level == LogLevel::Info ? "info" : "error", target, line));
        };
    }
};

} // namespace velko::update::testing
