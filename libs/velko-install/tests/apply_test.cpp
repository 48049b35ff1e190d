#include "velko/install/apply.hpp"

#include "velko/install/adopt.hpp"
#include "velko/install/layout.hpp"
#include "velko/install/staging.hpp"
#include "velko/install/state_file.hpp"
#include "velko/platform/fs.hpp"
#include "velko/testing/named_pipe.hpp"
#include "velko/testing/temp_folder.hpp"
#include "printers.hpp"
#include "test_server.hpp"
#include "zip_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace velko::install {
namespace {

namespace fs = std::filesystem;
using manifest::Release;
using manifest::Selection;
using manifest::Unit;
using testing::ContentFolder;
using testing::make_zip;
using testing::read_bytes;
using testing::sha256_hex;
using testing::write_bytes;
using testing::ZipEntry;

constexpr auto kDown = ProgressStage::downloading;
constexpr auto kFin = ProgressStage::finishing;

template <typename T>
std::string error_of(const Result<T>& r)
{
    return r ? std::string("(no error)") : r.error().message();
}

// Records every report; cancels once `cancel_when` says so, given the reports so far.
class RecordingSink final : public ProgressSink {
public:
    std::function<bool(const std::vector<InstallProgress>&)> cancel_when;

    void report(const InstallProgress& progress) override
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(progress);
    }
    bool is_cancelled() override
    {
        std::lock_guard lock(mutex_);
        return cancel_when && cancel_when(reports_);
    }
    std::vector<InstallProgress> reports()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<InstallProgress> reports_;
};

// A folder source that counts the blobs it hands out.
class CountingSource final : public ContentSource {
public:
    explicit CountingSource(fs::path root) : inner_(std::move(root)) {}
    Result<std::optional<Release>> load_channel(std::string_view, std::string_view) override
    {
        return std::optional<Release>();
    }
    // Runs before each download; its error ends that download.
    std::function<Status(const manifest::Blob&)> before;

    Result<Downloaded> download_blob(const manifest::Blob& blob, const fs::path& destination,
                                     const DownloadProgress& progress, const CancelQuery& cancelled) override
    {
        {
            std::lock_guard lock(mutex_);
            ++fetched_[blob.key];
        }
        if (before) TRY(before(blob));
        return inner_.download_blob(blob, destination, progress, cancelled);
    }
    int fetched(const Unit& unit)
    {
        std::lock_guard lock(mutex_);
        return fetched_[unit.blob.key];
    }
    int total()
    {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [key, count] : fetched_) n += count;
        return n;
    }

private:
    FolderSource inner_;
    std::mutex mutex_;
    std::map<std::string, int> fetched_;
};

// For a test server on this machine: no waits between attempts, no proxy from the environment.
HttpConfig loopback_config()
{
    HttpConfig config;
    config.sleep = [](std::chrono::seconds) {};
    config.env = [](const char*) { return std::optional<std::string>(); };
    return config;
}

// A package folder and a content folder side by side in one temporary folder.
class Apply : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(pkg);
        a = content.unit("a", {{"SimObjects/a/model.cfg", "alpha"}, {"SimObjects/a/texture.dds", "alpha texture"}});
        b = content.unit("b", {{"SimObjects/b/model.cfg", "bravo"}});
    }

    Release release(std::vector<Unit> units, std::string version = "1.0.0") const
    {
        Release r;
        r.schema = 1;
        r.addon = "velko-traffic-base";
        r.version = std::move(version);
        r.packageFolder = "velko-traffic-base";
        r.sims = {"msfs2024"};
        r.units = std::move(units);
        return r;
    }

    Result<InstallOutcome> install(const Release& r, ProgressSink& sink, const Selection& selection = {})
    {
        return install_release(r, source, pkg, selection, sink);
    }
    Result<InstallOutcome> install(const Release& r)
    {
        NullSink sink;
        return install(r, sink);
    }

    std::string read(const std::string& rel) const { return read_bytes(pkg / rel); }
    static bool exists(const fs::path& path)
    {
        std::error_code ec;
        return fs::exists(fs::symlink_status(path, ec));
    }
    std::set<std::string> ids_in_state() const
    {
        std::set<std::string> ids;
        const manifest::InstallState state = read_install_state(pkg).value().value();
        for (const auto& [id, unit] : state.units) ids.insert(id);
        return ids;
    }
    fs::path staging() const { return pkg / kStagingFolderName; }
    // Every entry under the temporary folder outside the package folder.
    std::set<std::string> outside_entries() const
    {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (!e.path().string().starts_with(pkg.string())) out.insert(e.path().string());
        return out;
    }

    velko::testing::TempFolder tmp{"velko-apply"};
    fs::path root = tmp.path();
    fs::path pkg = root / "pkg";
    ContentFolder content{root / "content"};
    CountingSource source{root / "content"};
    Unit a, b;
};

TEST_F(Apply, FreshInstallPlacesFilesRecordsStateAndReports)
{
    RecordingSink sink;
    const Release r = release({a, b});
    const auto outcome = install(r, sink);
    ASSERT_TRUE(outcome) << error_of(outcome);
    const uint64_t total = a.blob.size + b.blob.size;
    EXPECT_EQ(*outcome, (InstallOutcome{2, 0, 0, total}));
    EXPECT_EQ(read("SimObjects/a/model.cfg"), "alpha");
    EXPECT_EQ(read("SimObjects/a/texture.dds"), "alpha texture");
    EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
    EXPECT_FALSE(exists(staging()));
    const auto state = read_install_state(pkg).value().value();
    EXPECT_EQ(state.version, "1.0.0");
    EXPECT_FALSE(state.channel);
    EXPECT_EQ(state.units.at("a").files, a.files);
    EXPECT_EQ(state.units.at("b").contentHash, "v1");

    const auto reports = sink.reports();
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.front(), (InstallProgress{0, total, 0, 2, kDown}));
    // The downloading stage ends with both units done and every byte counted.
    std::vector<InstallProgress> finishing;
    for (const auto& p : reports)
        if (p.stage == kFin) finishing.push_back(p);
    EXPECT_EQ(finishing, (std::vector<InstallProgress>{{0, 0, 0, 2, kFin}, {0, 0, 1, 2, kFin}, {0, 0, 2, 2, kFin}}));
    EXPECT_NE(std::find(reports.begin(), reports.end(), InstallProgress{total, total, 2, 2, kDown}), reports.end());
    for (const auto& p : reports) EXPECT_LE(p.doneBytes, p.totalBytes);
}

TEST_F(Apply, UpdateFetchesOnlyTheChangedUnitAndDropsItsOldFiles)
{
    ASSERT_TRUE(install(release({a, b})));
    const Unit a2 = content.unit("a", {{"SimObjects/a/model.cfg", "alpha 2"}}, "v2");
    NullSink sink;
    const auto outcome = update_install(release({a2, b}, "1.1.0"), source, pkg, false, std::nullopt, sink);
    ASSERT_TRUE(outcome) << error_of(outcome);
    EXPECT_EQ(*outcome, (InstallOutcome{1, 0, 1, a2.blob.size}));
    EXPECT_EQ(source.fetched(a2), 1);
    EXPECT_EQ(source.fetched(b), 1); // from the first install only
    EXPECT_EQ(read("SimObjects/a/model.cfg"), "alpha 2");
    EXPECT_FALSE(exists(pkg / "SimObjects/a/texture.dds"));
    EXPECT_EQ(read_install_state(pkg).value()->version, "1.1.0");
}

TEST_F(Apply, UpdateRepairsADamagedUnitAndDropsDeselectedOnes)
{
    Unit c = content.unit("c", {{"Optional/c.cfg", "charlie"}});
    c.set = "extras";
    NullSink quiet;
    ASSERT_TRUE(install(release({a, b, c}), quiet, Selection{std::nullopt, {"extras"}}));
    write_bytes(pkg / "SimObjects/b/model.cfg", "brav");
    NullSink sink;
    const auto outcome = update_install(release({a, b, c}), source, pkg, false, Selection{}, sink);
    ASSERT_TRUE(outcome) << error_of(outcome);
    EXPECT_EQ(*outcome, (InstallOutcome{1, 1, 1, b.blob.size}));
    EXPECT_EQ(source.fetched(b), 2);
    EXPECT_EQ(source.fetched(a), 1);
    EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
    EXPECT_FALSE(exists(pkg / "Optional"));
    EXPECT_EQ(ids_in_state(), (std::set<std::string>{"a", "b"}));
}

// A file that moves to another unit between releases stays in place, whichever of the two units is
// placed first; it goes only when no unit of the new install lists it.
TEST_F(Apply, FileMovingBetweenUnitsSurvivesTheUpdate)
{
    const std::pair<std::string, std::string> p{"SimObjects/p.bin", "shared"};
    const Unit giver = content.unit("giver", {p, {"SimObjects/a1.bin", "one"}});
    const Unit giver2 = content.unit("giver", {{"SimObjects/a1.bin", "one, new"}}, "v2");
    const Unit taker = content.unit("taker", {p});
    Unit optional_taker = taker;
    optional_taker.set = "extras";
    const Unit sharer = content.unit("sharer", {p}); // lists the path too, and stays unchanged

    struct Case {
        const char* what;
        std::vector<Unit> before, after;
        bool kept;
    };
    const Case cases[] = {
        {"taker placed first", {giver}, {taker, giver2}, true},
        {"taker placed last", {giver}, {giver2, taker}, true},
        {"giver left the release", {giver}, {taker}, true},
        {"taker not selected", {giver}, {optional_taker, giver2}, false},
        {"giver left, an unchanged unit lists it", {giver, sharer}, {sharer}, true},
        {"giver replaced, an unchanged unit lists it", {giver, sharer}, {giver2, sharer}, true},
    };
    for (const bool layout : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (layout ? "" : ", no layout files"));
            fs::remove_all(pkg);
            Release before = release(c.before);
            Release after = release(c.after, "1.0.1");
            if (layout) before.packageManifest = after.packageManifest = {{"title", "Velko Traffic"}};
            ASSERT_TRUE(install(before));
            NullSink sink;
            const auto updated = update_install(after, source, pkg, false, std::nullopt, sink);
            EXPECT_TRUE(updated) << error_of(updated);
            EXPECT_EQ(read_install_state(pkg).value()->version, "1.0.1");
            EXPECT_EQ(exists(pkg / p.first), c.kept);
            if (c.kept) {
                EXPECT_EQ(read(p.first), p.second);
            }
            // The next update finds everything in place and fetches nothing.
            const int fetched = source.total();
            const auto again = update_install(after, source, pkg, false, std::nullopt, sink);
            EXPECT_EQ(again ? again->fetched : 99u, 0u) << error_of(again);
            EXPECT_EQ(source.total(), fetched);
        }
    }
}

// An update's layout takes the files it left alone from its install check; a file that a placed
// unit overwrote under a kept unit's path is read again, so the layout matches one written afresh.
TEST_F(Apply, UpdateLayoutMatchesTheFilesOnDisk)
{
    const Unit kept = content.unit("kept", {{"k.txt", "keep"}, {"s.txt", "shared"}});
    const Unit taker = content.unit("taker", {{"s.txt", "shared, and longer now"}});
    const Unit a2 = content.unit("a", {{"SimObjects/a/model.cfg", "alpha 2"}}, "v2");
    Release before = release({a, kept});
    Release after = release({a2, kept, taker}, "1.0.1");
    before.packageManifest = after.packageManifest = {{"title", "Velko Traffic"}};
    ASSERT_TRUE(install(before));
    NullSink sink;
    ASSERT_TRUE(update_install(after, source, pkg, false, std::nullopt, sink));
    const std::string written = read("layout.json");
    ASSERT_TRUE(write_layout(pkg, read_install_state(pkg).value().value(), after.packageManifest));
    EXPECT_EQ(written, read("layout.json"));
    EXPECT_NE(written.find("\"size\": 22"), std::string::npos) << written;
}

// A file a unit ships whose name looks like a model cache is content: replacing the model it is
// named after leaves it in place.
TEST_F(Apply, ShippedFileWithACacheNameIsNotCleanedAway)
{
    ASSERT_TRUE(install(release({content.unit("m", {{"m/plane.obj", "model"}, {"m/plane.xpmp2.obj", "shipped"}})})));
    write_bytes(pkg / "m/plane.skin.xpmp2.obj", "derived");
    const Unit m2 = content.unit("m", {{"m/plane.obj", "model 2"}, {"m/plane.xpmp2.obj", "shipped"}}, "v2");
    NullSink sink;
    ASSERT_TRUE(update_install(release({m2}, "1.0.1"), source, pkg, false, std::nullopt, sink));
    EXPECT_EQ(read("m/plane.xpmp2.obj"), "shipped");
    EXPECT_FALSE(exists(pkg / "m/plane.skin.xpmp2.obj"));
}

TEST_F(Apply, UpdateNeedsAnInstall)
{
    NullSink sink;
    EXPECT_EQ(error_of(update_install(release({a}), source, pkg, false, std::nullopt, sink)),
              "no install found in this folder");
}

TEST_F(Apply, NoChangeStillRewritesRecordsAndReportsBothStages)
{
    ASSERT_TRUE(install(release({a})));
    RecordingSink sink;
    const auto outcome = install(release({a}, "1.0.1"), sink);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (InstallOutcome{0, 0, 1, 0}));
    EXPECT_EQ(sink.reports(), (std::vector<InstallProgress>{{0, 0, 0, 0, kDown}, {0, 0, 0, 0, kFin}}));
    EXPECT_EQ(read_install_state(pkg).value()->version, "1.0.1");
    EXPECT_FALSE(exists(staging()));
}

TEST_F(Apply, ForcedUnitIsFetchedAgainThoughUnchanged)
{
    ASSERT_TRUE(install(release({a, b})));
    NullSink sink;
    const auto outcome = apply_release(release({a, b}), source, pkg, {}, {"b", "nosuch"}, sink);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (InstallOutcome{1, 0, 1, b.blob.size}));
    EXPECT_EQ(source.fetched(b), 2);
}

TEST_F(Apply, AnotherAddonsFolderIsRefusedBeforeStaging)
{
    ASSERT_TRUE(install(release({a})));
    Release other = release({b});
    other.addon = "velko-traffic-injector";
    NullSink sink;
    EXPECT_EQ(error_of(install(other, sink)),
              fmt::format("{} holds velko-traffic-base, not velko-traffic-injector", pkg.string()));
    EXPECT_FALSE(exists(staging()));
}

TEST_F(Apply, StagedUnitsSurviveAFailureAndAreReused)
{
    ASSERT_TRUE(install(release({}, "0.9.0")));
    // b is moved first and fails on the folder in its way; a stays staged with its marker.
    fs::create_directories(pkg / "SimObjects/b/model.cfg/inner");
    NullSink sink;
    EXPECT_EQ(error_of(install(release({b, a}), sink)), "moving SimObjects/b/model.cfg into place: Is a directory");
    EXPECT_FALSE(exists(pkg / "SimObjects/a"));
    EXPECT_EQ(read_install_state(pkg).value()->version, "0.9.0");
    EXPECT_EQ(read_bytes(staging() / "a.staged"), "v1");
    EXPECT_FALSE(exists(staging() / "b.staged"));

    fs::remove_all(pkg / "SimObjects/b");
    ASSERT_TRUE(install(release({b, a}), sink));
    EXPECT_EQ(source.fetched(a), 1);
    EXPECT_EQ(source.fetched(b), 2);
    EXPECT_EQ(read("SimObjects/a/model.cfg"), "alpha");
    EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
    EXPECT_FALSE(exists(staging()));
}

TEST_F(Apply, ReusedUnitWithATornFileIsFetchedAgain)
{
    // Stage both units, then stop before anything moves.
    RecordingSink stop;
    stop.cancel_when = [](const auto& reports) { return reports.back().stage == kDown && reports.back().doneUnits == 2; };
    ASSERT_TRUE(install(release({a, b}), stop).error().is_cancelled());
    // A power cut can leave a marker whose files never reached the disk.
    write_bytes(staging() / "a/SimObjects/a/model.cfg", "");

    RecordingSink sink;
    ASSERT_TRUE(install(release({a, b}), sink));
    EXPECT_EQ(source.fetched(a), 2);
    EXPECT_EQ(source.fetched(b), 1);
    EXPECT_EQ(read("SimObjects/a/model.cfg"), "alpha");
}

TEST_F(Apply, ChangedContentHashReplacesTheStagedUnit)
{
    RecordingSink stop;
    stop.cancel_when = [](const auto& reports) { return reports.back().stage == kDown && reports.back().doneUnits == 1; };
    ASSERT_TRUE(install(release({a}), stop).error().is_cancelled());
    const Unit a2 = content.unit("a", {{"SimObjects/a/other.cfg", "alpha 2"}}, "v2");
    ASSERT_TRUE(install(release({a2})));
    EXPECT_EQ(read("SimObjects/a/other.cfg"), "alpha 2");
    EXPECT_FALSE(exists(pkg / "SimObjects/a/model.cfg"));
}

// Cancellation at each point it is asked for keeps the package folder and the staging folder; the
// next run reuses whatever was staged completely.
TEST_F(Apply, CancellationKeepsStagingAndTheNextRunReusesIt)
{
    struct Case {
        const char* when;
        std::function<bool(const std::vector<InstallProgress>&, int)> cancel; // reports, queries so far
        int downloads;                                                         // of a, over both runs
        bool reused;
    };
    const Case cases[] = {
        {"before the unit starts", [](const auto&, int) { return true; }, 1, false},
        {"on a download's progress call", [](const auto&, int queries) { return queries >= 2; }, 2, false},
        {"after staging",
         [](const auto& reports, int) { return reports.back().stage == kDown && reports.back().doneUnits == 1; }, 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        fs::remove_all(pkg);
        ASSERT_TRUE(install(release({b})));
        write_bytes(pkg / "SimObjects/b/model.cfg", "user's own edit");
        const int before = source.fetched(a);

        RecordingSink sink;
        int queries = 0;
        sink.cancel_when = [&](const auto& reports) { return c.cancel(reports, ++queries); };
        const auto outcome = install(release({a, b}, "2.0.0"), sink);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), "Cancelled");
        EXPECT_TRUE(exists(staging()));
        EXPECT_FALSE(exists(pkg / "SimObjects/a"));
        EXPECT_EQ(read("SimObjects/b/model.cfg"), "user's own edit");
        EXPECT_EQ(read_install_state(pkg).value()->version, "1.0.0");

        RecordingSink rerun;
        ASSERT_TRUE(install(release({a, b}, "2.0.0"), rerun));
        EXPECT_EQ(source.fetched(a) - before, c.downloads);
        EXPECT_EQ(read("SimObjects/a/model.cfg"), "alpha");
        if (c.reused) { // the reused unit's whole blob is in the first report
            EXPECT_EQ(rerun.reports().at(0), (InstallProgress{a.blob.size, a.blob.size, 0, 1, kDown}));
        }
    }
}

// A run that goes on from an earlier one counts what the staging folder holds in its first report,
// so from there the byte count grows only by what crosses the network: a transfer rate worked out
// from the reports never takes the staged copy or the partial blob for a burst of traffic.
TEST_F(Apply, FirstReportCountsWhatTheStagingFolderHolds)
{
    const std::string blob = read_bytes(content.root() / manifest::blob_path(b.blob));
    const uint64_t n = blob.size(), half = n / 2;
    std::atomic<bool> ignore_range = false;
    testing::TestServer server;
    server.http().Get("/blobs/.*", [&](const httplib::Request& req, httplib::Response& res) {
        testing::take_over_ranges(req);
        if (ignore_range) res.set_content(blob, "application/octet-stream");
        else testing::serve_with_range(req, res, blob);
    });
    server.start();
    HttpAgent agent(loopback_config());
    HttpSource http(server.url(), agent);

    // A file of the user's outside the package folder, which a link at the blob's name leads to.
    const fs::path outside = root / "outside.zip";
    write_bytes(outside, blob.substr(0, half));
    enum class Disk { nothing, staged, torn, part, whole, longer, pipe, link, hard_link, folder };
    struct Case {
        const char* what;
        Disk disk;
        bool from_folder;
        bool ignore_range;
        std::vector<std::pair<uint64_t, uint64_t>> reports; // the downloading stage's: bytes, units
        size_t sharers = 1; // units of the release, each b's files from b's one blob
    };
    const Case cases[] = {
        {"nothing", Disk::nothing, false, false, {{0, 0}, {0, 0}, {n, 0}, {n, 1}}},
        {"a staged copy", Disk::staged, false, false, {{n, 0}, {n, 1}}},
        {"a staged copy with a torn file", Disk::torn, false, false, {{n, 0}, {n, 0}, {n, 1}}},
        {"half the blob, resumed", Disk::part, false, false, {{half, 0}, {half, 0}, {n, 0}, {n, 1}}},
        {"half the blob, sent again whole", Disk::part, false, true, {{half, 0}, {n, 0}, {n, 1}}},
        {"the whole blob", Disk::whole, false, false, {{n, 0}, {n, 1}}},
        {"a blob file too long", Disk::longer, false, false, {{0, 0}, {0, 0}, {n, 0}, {n, 1}}},
        // Only a file of the program's own is gone on from; a link or a pipe there is replaced,
        // never written through nor waited on.
        {"a link at the blob's name to half the blob", Disk::link, false, false, {{0, 0}, {0, 0}, {n, 0}, {n, 1}}},
        {"a second name of a file elsewhere at the blob's name", Disk::hard_link, false, false,
         {{0, 0}, {0, 0}, {n, 0}, {n, 1}}},
        {"a named pipe at the blob's name", Disk::pipe, false, false, {{0, 0}, {0, 0}, {n, 0}, {n, 1}}},
        {"a named pipe at the blob's name, from a folder", Disk::pipe, true, false, {{0, 0}, {0, 0}, {n, 0}, {n, 1}}},
        {"a folder at the blob's name", Disk::folder, false, false, {{0, 0}, {0, 0}, {n, 0}, {n, 1}}},
        {"half the blob, from a folder", Disk::part, true, false, {{0, 0}, {0, 0}, {n, 0}, {n, 1}}},
        // Only the first unit to fetch the shared blob goes on from its partial file.
        {"half a blob two units share", Disk::part, false, false,
         {{half, 0}, {half, 0}, {n, 0}, {n, 1}, {n, 1}, {2 * n, 1}, {2 * n, 2}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(pkg);
        fs::create_directories(staging());
        if (c.disk == Disk::staged || c.disk == Disk::torn) {
            RecordingSink stop;
            stop.cancel_when = [](const auto& reports) { return reports.back().doneUnits == 1; };
            ASSERT_TRUE(install(release({b}), stop).error().is_cancelled());
            if (c.disk == Disk::torn) write_bytes(staging() / "b/SimObjects/b/model.cfg", "");
        }
        const fs::path blob_file = staging() / (b.blob.key + ".zip");
        if (c.disk == Disk::part) write_bytes(blob_file, blob.substr(0, half));
        if (c.disk == Disk::whole) write_bytes(blob_file, blob);
        if (c.disk == Disk::longer) write_bytes(blob_file, blob + "more");
        if (c.disk == Disk::pipe) velko::testing::make_named_pipe(blob_file);
        if (c.disk == Disk::link) fs::create_symlink(outside, blob_file);
        if (c.disk == Disk::hard_link) fs::create_hard_link(outside, blob_file);
        if (c.disk == Disk::folder) {
            write_bytes(blob_file / "inside", "left");
            fs::create_symlink(outside, blob_file / "link");
        }
        ignore_range = c.ignore_range;

        std::vector<Unit> units = {b};
        for (size_t i = 1; i < c.sharers; ++i) {
            units.push_back(b);
            units.back().id = fmt::format("b{}", i + 1);
        }

        RecordingSink sink;
        const auto outcome = velko::testing::without_waiting_on(blob_file, [&] {
            return install_release(release(units), c.from_folder ? static_cast<ContentSource&>(source) : http, pkg,
                                   {}, sink);
        });
        ASSERT_TRUE(outcome) << error_of(outcome);
        EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
        EXPECT_EQ(read_bytes(outside), blob.substr(0, half));
        std::vector<InstallProgress> expected;
        for (const auto& [bytes, units] : c.reports) expected.push_back({bytes, n * c.sharers, units, c.sharers, kDown});
        std::vector<InstallProgress> downloading;
        for (const auto& p : sink.reports())
            if (p.stage == kDown) downloading.push_back(p);
        EXPECT_EQ(downloading, expected);
    }
}

// A download takes the bytes already in the blob's file on trust. When a blob that was gone on from
// fails its check, those bytes may be somebody else's (a sign-in page's), so it is fetched once
// more from its first byte in the same install; a blob fetched whole that fails is corrupt at once.
TEST_F(Apply, BlobGoneOnFromIsFetchedWholeOnceMoreWhenItFailsItsCheck)
{
    const std::string blob = read_bytes(content.root() / manifest::blob_path(b.blob));
    const uint64_t n = blob.size(), half = n / 2, quarter = n / 4;
    std::string spoiled = blob;
    spoiled[n - 5] ^= 1; // in the second half
    const std::string page(half, 'p');
    enum class Act { serve, spoiled, page, cut };
    struct Case {
        const char* what;
        std::string left; // in the blob's file beforehand
        std::vector<Act> acts; // one a request, the last one repeating
        std::vector<std::string> ranges;
        std::vector<std::pair<uint64_t, uint64_t>> reports; // the downloading stage's: bytes, units
        bool corrupt = false;
    };
    const std::string from_half = fmt::format("bytes={}-", half);
    const Case cases[] = {
        {"a sign-in page left by an earlier run", page, {Act::serve}, {from_half, ""},
         {{half, 0}, {half, 0}, {n, 0}, {0, 0}, {n, 0}, {n, 1}}},
        {"a sign-in page without a length, then the real server", "", {Act::page, Act::serve}, {"", from_half, ""},
         {{0, 0}, {0, 0}, {half, 0}, {half, 0}, {n, 0}, {0, 0}, {n, 0}, {n, 1}}},
        {"a spoiled copy on the server", "", {Act::spoiled}, {""}, {{0, 0}, {0, 0}, {n, 0}}, true},
        {"a spoiled copy on the server, gone on from", blob.substr(0, half), {Act::spoiled}, {from_half, ""},
         {{half, 0}, {half, 0}, {n, 0}, {0, 0}, {n, 0}}, true},
        {"half the blob left", blob.substr(0, half), {Act::serve}, {from_half}, {{half, 0}, {half, 0}, {n, 0}, {n, 1}}},
        {"the whole blob left", blob, {Act::serve}, {fmt::format("bytes={}-", n)}, {{n, 0}, {n, 1}}},
        // The fetch from the first byte, cut and gone on from, fails again: no third fetch.
        {"half the blob left, a spoiled range, then the fetch from the first byte cut", blob.substr(0, half),
         {Act::spoiled, Act::cut, Act::spoiled}, {from_half, "", fmt::format("bytes={}-", quarter)},
         {{half, 0}, {half, 0}, {n, 0}, {0, 0}, {quarter, 0}, {quarter, 0}, {n, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<size_t> requests = 0;
        testing::TestServer server;
        server.http().Get("/blobs/.*", [&](const httplib::Request& req, httplib::Response& res) {
            testing::take_over_ranges(req);
            switch (c.acts[std::min<size_t>(requests++, c.acts.size() - 1)]) {
            case Act::serve: return testing::serve_with_range(req, res, blob);
            case Act::spoiled: return testing::serve_with_range(req, res, spoiled);
            case Act::page: // no length: only the closed connection ends it
                return res.set_content_provider("text/html", [&](size_t, httplib::DataSink& sink) {
                    sink.write(page.data(), page.size());
                    sink.done();
                    return true;
                });
            case Act::cut: // the whole length promised, a quarter sent
                return res.set_content_provider(n, "application/octet-stream",
                                                [&](size_t, size_t, httplib::DataSink& sink) {
                                                    sink.write(blob.data(), quarter);
                                                    return false;
                                                });
            }
        });
        server.http().set_keep_alive_max_count(1);
        server.start();
        HttpAgent agent(loopback_config());
        HttpSource http(server.url(), agent);
        fs::remove_all(pkg);
        const fs::path blob_file = staging() / (b.blob.key + ".zip");
        if (!c.left.empty()) write_bytes(blob_file, c.left);

        RecordingSink sink;
        const auto outcome = install_release(release({b}), http, pkg, {}, sink);
        const std::string corrupt =
            fmt::format("The download of b was corrupt (expected {0} bytes, got {0}). Try again", n);
        EXPECT_EQ(error_of(outcome), c.corrupt ? corrupt : "(no error)");
        std::vector<std::string> ranges;
        for (const auto& seen : server.seen()) ranges.push_back(seen.range);
        EXPECT_EQ(ranges, c.ranges);
        std::vector<InstallProgress> expected;
        for (const auto& [bytes, units] : c.reports) expected.push_back({bytes, n, units, 1, kDown});
        std::vector<InstallProgress> downloading;
        for (const auto& p : sink.reports())
            if (p.stage == kDown) downloading.push_back(p);
        EXPECT_EQ(downloading, expected);
        if (c.corrupt) {
            EXPECT_FALSE(exists(blob_file));
        } else {
            EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
        }
    }
}

// The later unit fails first, while the earlier one is still running: the earlier one's error wins.
TEST_F(Apply, ErrorIsTheEarliestFailingUnitInInstallOrder)
{
    const Unit early = content.unit("early", {{"early.txt", "e"}});
    const Unit late = content.unit("late", {{"late.txt", "l"}});
    std::mutex mutex;
    std::condition_variable changed;
    bool early_started = false, late_failed = false;
    // Bounded waits, so a pool of one worker ends the test instead of hanging it.
    auto wait_for = [&](bool& flag) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return flag; });
    };
    auto set = [&](bool& flag) {
        std::lock_guard lock(mutex);
        flag = true;
        changed.notify_all();
    };
    source.before = [&](const manifest::Blob& blob) -> Status {
        if (blob == early.blob) {
            set(early_started);
            wait_for(late_failed);
            return Error("early failed");
        }
        if (blob == late.blob) {
            wait_for(early_started);
            set(late_failed);
            return Error("late failed");
        }
        return ok();
    };
    NullSink sink;
    EXPECT_EQ(error_of(install(release({a, early, b, late}), sink)), "early failed");
    EXPECT_FALSE(exists(pkg / "SimObjects"));
}

TEST_F(Apply, UnitsSharingABlobAndPathsListedTwiceInstall)
{
    Unit twin = a;
    twin.id = "a-twin";
    Unit twice = b;
    twice.files.push_back(b.files[0]);
    const Release r = release({a, twin, twice});
    ASSERT_TRUE(install(r));
    EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
    EXPECT_EQ(ids_in_state(), (std::set<std::string>{"a", "a-twin", "b"}));
    // And again, as a repair would move it.
    NullSink sink;
    ASSERT_TRUE(apply_release(r, source, pkg, {}, {"b"}, sink));
    EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
}

TEST_F(Apply, MovingIntoPlaceNeverFollowsALinkAtTheDestination)
{
    write_bytes(root / "outside.cfg", "keep me");
    fs::create_directories(pkg / "SimObjects/b");
    fs::create_symlink(root / "outside.cfg", pkg / "SimObjects/b/model.cfg");
    ASSERT_TRUE(install(release({b})));
    EXPECT_FALSE(fs::is_symlink(pkg / "SimObjects/b/model.cfg"));
    EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
    EXPECT_EQ(read_bytes(root / "outside.cfg"), "keep me");
}

// Hostile releases and archives: each fails with its message before anything moves, writes
// nothing outside the package folder and leaves the installed files as they were.
TEST_F(Apply, HostileContentFailsAndChangesNothing)
{
    const std::vector<manifest::FileEntry> one = ContentFolder::listed({{"a.txt", "A"}});
    const std::vector<manifest::FileEntry> two = ContentFolder::listed({{"a.txt", "A"}, {"b.txt", "B"}});
    auto with = [&](std::vector<manifest::FileEntry> files, const std::string& archive) {
        return content.unit_with_archive("u", std::move(files), archive);
    };
    // The same name twice: written as two names and then renamed in place.
    std::string repeated = make_zip({{"a.txt", "A"}, {"q.txt", "B"}});
    for (size_t at; (at = repeated.find("q.txt")) != std::string::npos;) repeated.replace(at, 5, "a.txt");

    struct Case {
        const char* what;
        std::vector<Unit> units;
        std::string message;
    };
    Unit uppercase = with(one, make_zip({{"a.txt", "A"}}));
    for (char& ch : uppercase.blob.key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    write_bytes(content.root() / manifest::blob_path(uppercase.blob), make_zip({{"a.txt", "A"}}));
    Unit longer = with(one, make_zip({{"a.txt", "A"}}));
    const uint64_t real_size = longer.blob.size;
    longer.blob.size += 7;
    Unit wrong_digest = with(one, make_zip({{"a.txt", "A"}}));
    wrong_digest.blob.key = sha256_hex("something else");
    write_bytes(content.root() / manifest::blob_path(wrong_digest.blob), read_bytes(content.root() / manifest::blob_path(longer.blob)));
    Unit unsafe_listed = with(ContentFolder::listed({{"../escape.txt", "A"}}), make_zip({{"../escape.txt", "A"}}));
    Unit absolute_listed = with(ContentFolder::listed({{"/tmp/abs.txt", "A"}}), make_zip({{"/tmp/abs.txt", "A"}}));
    Unit dup_a = with(one, make_zip({{"a.txt", "A"}}));
    Unit dup_b = dup_a;
    const Case cases[] = {
        {"parent entry", {with(one, make_zip({{"../escape.txt", "A"}}))}, "unexpected file ../escape.txt in u"},
        {"absolute entry", {with(one, make_zip({{"/abs.txt", "A"}}))}, "unexpected file /abs.txt in u"},
        {"unlisted entry", {with(one, make_zip({{"b.txt", "B"}}))}, "unexpected file b.txt in u"},
        {"folder entry", {with(one, make_zip({{"d/", ""}}))}, "unexpected file d/ in u"},
        {"repeated entry", {with(two, repeated)}, "unexpected file a.txt in u"},
        {"extra entry", {with(one, make_zip({{"a.txt", "A"}, {"b.txt", "B"}}))}, "u has 2 files, expected 1"},
        {"changed file", {with(one, make_zip({{"a.txt", "Z"}}))}, "a.txt failed verification"},
        {"upper-case key", {uppercase},
         fmt::format("The download of u was corrupt (expected {0} bytes, got {0}). Try again", real_size)},
        {"wrong length", {longer},
         fmt::format("The download of u was corrupt (expected {} bytes, got {}). Try again", real_size + 7, real_size)},
        {"wrong digest", {wrong_digest},
         fmt::format("The download of u was corrupt (expected {0} bytes, got {0}). Try again", real_size)},
        {"unsafe listed path", {unsafe_listed}, "unsafe path in manifest: ../escape.txt"},
        {"absolute listed path", {absolute_listed}, "unsafe path in manifest: /tmp/abs.txt"},
        {"duplicate ids", {dup_a, dup_b}, "unit id \"u\" appears more than once"},
    };
    ASSERT_TRUE(install(release({b})));
    const auto outside = outside_entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Unit> units = c.units;
        units.push_back(b);
        units.back().contentHash = "v2"; // so the installed unit would be replaced
        NullSink sink;
        EXPECT_EQ(error_of(install(release(units, "2.0.0"), sink)), c.message);
        EXPECT_EQ(read("SimObjects/b/model.cfg"), "bravo");
        EXPECT_EQ(read_install_state(pkg).value()->version, "1.0.0");
        EXPECT_EQ(outside_entries(), outside);
        EXPECT_FALSE(exists(pkg / "a.txt"));
        if (c.message.starts_with("The download")) {
            EXPECT_FALSE(exists(staging() / (c.units[0].blob.key + ".zip")));
        }
    }
}

// Every file and folder below `folder` with its bytes (folders as "/"), links as their target.
std::map<std::string, std::string> tree_of(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(e.path(), folder).string();
        if (e.is_symlink()) tree[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory()) tree[rel] = "/";
        else tree[rel] = read_bytes(e.path());
    }
    return tree;
}

// A release that lists one of the program's own files, or a file inside a folder of such a name,
// is refused by a fresh install, an update, a repair and an adoption alike, before anything is
// fetched or written.
TEST_F(Apply, OwnFilePathsAreRefusedOnEveryRoadBeforeAnythingIsWritten)
{
    ASSERT_TRUE(install(release({b})));
    const fs::path fresh = root / "fresh";
    const fs::path foreign = root / "foreign";
    // Which paths count as the program's own is the release check's to say; one shows every road asks it.
    const std::string path = "velko-install-state.json";
    // The foreign folder holds the listed file as listed, so adoption would otherwise take it.
    write_bytes(foreign / path, "own");
    write_bytes(foreign / "SimObjects/b/model.cfg", "bravo");
    Release r = release({b, content.unit("u", {{path, "own"}})}, "2.0.0");
    r.packageManifest = nlohmann::ordered_json::object();
    const std::string refusal = fmt::format("unit u lists {}, a path this app keeps for its own files", path);
    const auto installed = tree_of(pkg);
    const auto foreign_before = tree_of(foreign);
    NullSink sink;
    EXPECT_EQ(error_of(install_release(r, source, fresh, {}, sink)), refusal);
    EXPECT_EQ(error_of(update_install(r, source, pkg, false, std::nullopt, sink)), refusal);
    EXPECT_EQ(error_of(update_install(r, source, pkg, true, std::nullopt, sink)), refusal);
    EXPECT_EQ(error_of(adopt_install(r, foreign, sink)), refusal);
    EXPECT_FALSE(exists(fresh));
    EXPECT_EQ(tree_of(pkg), installed);
    EXPECT_EQ(tree_of(foreign), foreign_before);
    EXPECT_EQ(source.total(), 1);
}

// A link planted at a temporary name the install writes through is removed, not followed: the
// file it names keeps its bytes, and the record and layout files are files of the package folder.
TEST_F(Apply, TemporaryNamesAreNeverFollowed)
{
    Release r = release({a});
    r.packageManifest = nlohmann::ordered_json::parse(R"({"title": "T"})");
    const std::string manifest_text = "{\n  \"title\": \"T\",\n  \"total_package_size\": \"00000000000000000018\"\n}";
    for (const char* name : {"velko-install-state.json", "layout.json", "manifest.json"}) {
        SCOPED_TRACE(name);
        const fs::path outside = root / "outside.json";
        write_bytes(outside, "keep me");
        fs::create_directories(pkg);
        fs::create_symlink(outside, pkg / (std::string(name) + ".tmp"));
        ASSERT_TRUE(install(r));
        EXPECT_EQ(read_bytes(outside), "keep me");
        EXPECT_EQ(platform::link_metadata(pkg / name)->type, platform::EntryType::file);
        EXPECT_FALSE(exists(pkg / (std::string(name) + ".tmp")));
        EXPECT_EQ(read_install_state(pkg).value()->units.at("a").files, a.files);
        EXPECT_EQ(read("manifest.json"), manifest_text);
        EXPECT_NE(read("layout.json").find("\"path\": \"SimObjects/a/texture.dds\""), std::string::npos);
        fs::remove_all(pkg);
    }
}

// An entry listed at 10 bytes that inflates to 16 MiB: unpacking stops just past the listed size.
TEST_F(Apply, EntryInflatingPastItsListedSizeStopsThere)
{
    const Unit bomb = content.unit_with_archive("u", ContentFolder::listed({{"a.bin", "ten bytes!"}}),
                                                make_zip({{"a.bin", std::string(16 << 20, '\0')}}));
    NullSink sink;
    EXPECT_EQ(error_of(install(release({bomb}), sink)), "a.bin failed verification");
    const auto written = fs::file_size(staging() / "u/a.bin");
    EXPECT_LE(written, 10u);
}

// The blob is hashed while it downloads; however a download rewrites its file, the check sees the
// file's final bytes.
TEST_F(Apply, BlobCheckFollowsWhatTheDownloadWrote)
{
    const std::string good = read_bytes(content.root() / manifest::blob_path(b.blob));
    std::string bad = good;
    bad[bad.size() / 2] ^= 1;
    const fs::path blob_file = staging() / (b.blob.key + ".zip");
    // How a step leaves its bytes at the blob's name.
    enum class Put { in_place, anew, as_link, as_pipe, linked_back };
    // Each step writes the file from an offset (truncating it there) and may report a count.
    struct Step {
        std::string bytes;
        uint64_t at;
        std::optional<uint64_t> report;
        Put put = Put::in_place;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string error; // empty when the blob is verified
    };
    const uint64_t n = good.size();
    const std::string corrupt = fmt::format("The download of b was corrupt (expected {0} bytes, got {0}). Try again", n);
    const Case cases[] = {
        {"in one go", {{good, 0, n}}, ""},
        {"restarted from zero", {{bad.substr(0, n / 2), 0, n / 2}, {good, 0, 0}, {"", n, n}}, ""},
        {"resumed", {{good.substr(0, n / 3), 0, n / 3}, {good.substr(n / 3), n / 3, n}}, ""},
        {"rewritten in place unreported", {{bad, 0, n}, {good, 0, std::nullopt}}, ""},
        {"recreated unreported", {{bad, 0, n}, {good, 0, std::nullopt, Put::anew}}, ""},
        {"corrupt", {{bad, 0, n}}, corrupt},
        // The blob's name is the program's own: a link there is never read through, a pipe never waited on.
        {"left as a link to a good copy", {{good, 0, n, Put::as_link}}, "Too many levels of symbolic links"},
        {"left as a named pipe", {{"", 0, n, Put::as_pipe}}, "Not a regular file"},
        {"hashed, then moved away and linked back", {{good, 0, n}, {"", 0, std::nullopt, Put::linked_back}},
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        class Scripted final : public ContentSource {
        public:
            Scripted(const std::vector<Step>& steps, fs::path outside) : steps_(steps), outside_(std::move(outside)) {}
            Result<std::optional<Release>> load_channel(std::string_view, std::string_view) override
            {
                return std::optional<Release>();
            }
            Result<Downloaded> download_blob(const manifest::Blob&, const fs::path& destination,
                                             const DownloadProgress& progress, const CancelQuery&) override
            {
                for (const Step& step : steps_) {
                    if (step.put == Put::linked_back) { // the file as it is, moved away and linked to
                        fs::rename(destination, outside_);
                        fs::create_symlink(outside_, destination);
                        continue;
                    }
                    if (step.put != Put::in_place) fs::remove(destination);
                    std::string bytes = step.at > 0 ? read_bytes(destination).substr(0, step.at) : "";
                    if (step.put == Put::as_link) {
                        write_bytes(outside_, bytes + step.bytes);
                        fs::create_symlink(outside_, destination);
                    } else if (step.put == Put::as_pipe) {
                        velko::testing::make_named_pipe(destination);
                    } else {
                        write_bytes(destination, bytes + step.bytes);
                    }
                    if (step.report) TRY(progress(*step.report));
                }
                return Downloaded{};
            }

        private:
            const std::vector<Step>& steps_;
            fs::path outside_;
        } scripted(c.steps, root / "outside.zip");
        fs::remove_all(pkg);
        NullSink sink;
        const auto outcome = velko::testing::without_waiting_on(
            blob_file, [&] { return install_release(release({b}), scripted, pkg, {}, sink); });
        EXPECT_EQ(error_of(outcome), c.error.empty() ? "(no error)" : c.error);
    }
}

TEST_F(Apply, EntryNamesDecodeByTheirMark)
{
    const Unit u = content.unit_with_archive(
        "u", ContentFolder::listed({{"\xC3\x87.txt", "cp437"}, {"caf\xC3\xA9.txt", "utf8"}}),
        make_zip({{"\x80.txt", "cp437", ZIP_FL_ENC_CP437}, {"caf\xC3\xA9.txt", "utf8", ZIP_FL_ENC_UTF_8}}));
    ASSERT_TRUE(install(release({u})));
    EXPECT_EQ(read("\xC3\x87.txt"), "cp437");
    EXPECT_EQ(read("caf\xC3\xA9.txt"), "utf8");
}

TEST_F(Apply, ProgramFilesCanBeRun)
{
    const Unit u = content.unit("u", {{"velko-zudodovadaduzoz.exe", "program"}, {"Tool.EXE", "program"},
                                      {"exe", "data"}, {"notes.exe.txt", "data"}});
    ASSERT_TRUE(install(release({u})));
    for (const auto& [name, runnable] : {std::pair{"velko-zudodovadaduzoz.exe", true}, {"Tool.EXE", true},
                                          {"exe", false}, {"notes.exe.txt", false}})
        EXPECT_EQ(::access((pkg / name).c_str(), X_OK) == 0, runnable) << name;
}

TEST(ZipNames, Cp437AndUtf8)
{
    struct Case {
        std::string raw;
        bool utf8;
        std::string text;
    };
    const Case cases[] = {
        {"Aircraft/model.cfg", false, "Aircraft/model.cfg"},
        {"\x80\x81\xE1\xFF", false, "\xC3\x87\xC3\xBC\xC3\x9F\xC2\xA0"},            // Çüß and no-break space
        {"\xB0\xDB\xE3", false, "\xE2\x96\x91\xE2\x96\x88\xCF\x80"},                 // ░█π
        {"\xC3\xA9", false, "\xE2\x94\x9C\xE2\x8C\x90"},                             // UTF-8 bytes unmarked: ├⌐
        {"\xC3\xA9", true, "\xC3\xA9"},                                              // é
        {"\xFF", true, "\xEF\xBF\xBD"},                                              // not UTF-8 though marked
    };
    for (const Case& c : cases) EXPECT_EQ(decode_zip_name(c.raw, c.utf8), c.text) << c.raw;
}

TEST(SplitForcedUnits, KeepsOrderInBothLists)
{
    Unit u[4];
    const char* ids[] = {"d", "a", "c", "b"};
    std::vector<const Unit*> units;
    for (int i = 0; i < 4; ++i) {
        u[i].id = ids[i];
        units.push_back(&u[i]);
    }
    const ForcedSplit split = split_forced_units(units, {"c", "d", "x"});
    EXPECT_EQ(split.forced, (std::vector<const Unit*>{&u[0], &u[2]}));
    EXPECT_EQ(split.rest, (std::vector<const Unit*>{&u[1], &u[3]}));
}

TEST(ReportDownloadProgress, CountsRestartsWithoutReportingTheDrop)
{
    RecordingSink sink;
    ProgressCounter counter(sink, kDown, 100, 1);
    counter.add_bytes(40); // another unit's bytes
    uint64_t last = 0;
    for (const uint64_t bytes : {0, 30, 90, 10, 80}) ASSERT_TRUE(report_download_progress(counter, last, bytes));
    EXPECT_EQ(sink.reports(), (std::vector<InstallProgress>{
                                  {40, 100, 0, 1, kDown}, {70, 100, 0, 1, kDown}, {100, 100, 0, 1, kDown},
                                  {100, 100, 0, 1, kDown}, // 120 counted, capped when reported
                              }));
    EXPECT_EQ(counter.snapshot().doneBytes, 100u);
    sink.cancel_when = [](const auto&) { return true; };
    EXPECT_EQ(error_of(report_download_progress(counter, last, 90)), "Cancelled");
    EXPECT_EQ(last, 80u);
}

TEST(CopyAndHash, StreamsEverythingAndHashesIt)
{
    velko::testing::TempFolder tmp{"velko-copy"};
    const fs::path target = tmp.write("copy.bin", "");
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string data(3 * 1'048'576 + 5, 'x');
    size_t at = 0;
    const ByteReader reader = [&](char* buffer, size_t size) -> Result<size_t> {
        const size_t n = std::min<size_t>(size, std::min<size_t>(data.size() - at, 700'000));
        std::copy_n(data.data() + at, n, buffer);
        at += n;
        return n;
    };
    const auto digest = copy_and_hash(reader, fd);
    ::close(fd);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, data.size());
    EXPECT_EQ(digest->sha256, sha256_hex(data));
    EXPECT_EQ(read_bytes(target), data);

    const ByteReader failing = [](char*, size_t) -> Result<size_t> { return Error("CRC error"); };
    EXPECT_EQ(error_of(copy_and_hash(failing, -1)), "CRC error");
}

} // namespace
} // namespace velko::install
