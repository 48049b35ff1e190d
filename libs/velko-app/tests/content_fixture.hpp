#pragma once
// A content source folder for the status tests: releases built from real zip blobs, channel
// pointers, and a loopback HTTP server that publishes the same folder and counts the requests.

#include "../../velko-install/tests/test_server.hpp"
#include "../../velko-install/tests/zip_fixture.hpp"

#include "velko/install/apply.hpp"
#include "velko/install/source.hpp"
#include "velko/manifest/records.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace velko::app::testing {

using install::testing::ContentFolder;
using install::testing::write_bytes;

inline nlohmann::ordered_json unit_json(const manifest::Unit& u)
{
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& f : u.files) files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    nlohmann::ordered_json j = {{"id", u.id}, {"kind", manifest::unit_kind_name(u.kind)}};
    if (u.model) j["model"] = *u.model;
    if (u.set) j["set"] = *u.set;
    j["contentHash"] = u.contentHash;
    j["blob"] = {{"key", u.blob.key}, {"size", u.blob.size}};
    j["files"] = std::move(files);
    return j;
}

inline std::string release_text(const manifest::Release& r)
{
    nlohmann::ordered_json units = nlohmann::ordered_json::array();
    for (const auto& u : r.units) units.push_back(unit_json(u));
    return nlohmann::ordered_json{{"schema", 1},
                                  {"addon", r.addon},
                                  {"version", r.version},
                                  {"packageFolder", r.addon},
                                  {"sims", {"msfs2024", "msfs2020"}},
                                  {"packageManifest", nullptr},
                                  {"units", std::move(units)}}
        .dump();
}

// One unit with one file per (path, content) pair, its kind, model and set as given.
struct UnitSpec {
    std::string id;
    std::vector<std::pair<std::string, std::string>> files;
    manifest::UnitKind kind = manifest::UnitKind::common;
    std::optional<std::string> model;
    std::optional<std::string> set;
    std::string contentHash = "v1";
};

class Publisher {
public:
    explicit Publisher(std::filesystem::path root) : content_(std::move(root)) {}
    const std::filesystem::path& root() const { return content_.root(); }
    std::string source() const { return root().string(); }

    manifest::Release release(const std::string& addon, const std::string& version, const std::vector<UnitSpec>& specs)
    {
        manifest::Release r;
        r.schema = 1;
        r.addon = addon;
        r.version = version;
        r.packageFolder = addon;
        r.sims = {"msfs2024", "msfs2020"};
        for (const UnitSpec& s : specs) {
            manifest::Unit u = content_.unit(s.id, s.files, s.contentHash);
            u.kind = s.kind;
            u.model = s.model;
            u.set = s.set;
            r.units.push_back(std::move(u));
        }
        return r;
    }

    // Writes the release under releases/<addon>/<version>.json and points the channel at it.
    void publish(const manifest::Release& r, const std::string& channel)
    {
        const std::string path = "releases/" + r.addon + "/" + r.version + ".json";
        write_bytes(root() / path, release_text(r));
        point(r.addon, channel, path);
    }

    void point(const std::string& addon, const std::string& channel, const std::string& release_path)
    {
        write_bytes(root() / install::channel_pointer_path(addon, channel),
                    nlohmann::ordered_json{{"release", release_path}}.dump());
    }

    // Installs the release into `folder` through the engine, from this folder source.
    void install(const manifest::Release& r, const std::filesystem::path& folder, const manifest::Selection& selection = {})
    {
        install::FolderSource source(root());
        install::NullSink sink;
        auto outcome = install::install_release(r, source, folder, selection, sink);
        ASSERT_TRUE(outcome) << outcome.error().message();
    }

private:
    ContentFolder content_;
};

// Serves every file under `root` at its relative path; 404 for the rest.
inline void serve_folder(install::testing::TestServer& server, std::filesystem::path root)
{
    server.http().Get(R"(/(.*))", [root](const httplib::Request& req, httplib::Response& res) {
        const auto path = root / req.matches[1].str();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            res.status = 404;
            return;
        }
        res.set_content(install::testing::read_text(path), "application/octet-stream");
    });
}

} // namespace velko::app::testing
