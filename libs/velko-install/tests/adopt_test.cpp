/*
 * Tests adoption of an existing folder: has_unmanaged_content's verdict for each kind of leftover,
 * an error when a listing breaks part-way, which units adopt_install records and which it skips,
 * the progress it reports while checking, and that cancelling at any point leaves no state file. A
 * local readdir replaces the C library's, so a listing can be made to fail after its folder
 * opened. RecordingSink counts the cancellation questions, so a run can be cancelled at each point
 * in turn.
 */
#include "velko/install/adopt.hpp"

#include "velko/install/program.hpp"
#include "velko/install/state_file.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/testing/temp_folder.hpp"

#include "package_fixture.hpp"
#include "printers.hpp"

#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>

#include <atomic>
#include <mutex>

namespace fs = std::filesystem;
using namespace velko::install;
using velko::manifest::FileEntry;
using velko::manifest::InstallState;
using velko::manifest::Release;
using velko::manifest::Unit;

namespace {
// While set, the calling thread's folder reads fail with this error: a listing that breaks after
// its folder opened can't be made on demand on a local file system.
thread_local int failing_listing = 0;
} // namespace

// Stands in for the C library's in this test program; the platform layer's listing calls it.
extern "C" struct dirent* readdir(DIR* dir)
{
    // Read through a thread_local, so listings on other threads go on normally.
    if (failing_listing != 0) {
        errno = failing_listing;
        return nullptr;
    }
    // The next readdir in lookup order is resolved once, on the first call that gets this far, and
    // later calls pass straight through to it.
    static const auto real = reinterpret_cast<struct dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
    return real(dir);
}

namespace {

using AdoptTest = PackageFolderTest;

// Keeps every report; answers "cancelled" from its `cancel_from`-th question on (1-based).
class RecordingSink final : public ProgressSink {
public:
    // A cancel_from of 0 never cancels; 3 answers false, false, then true from the third question
    // on.
    explicit RecordingSink(uint64_t cancel_from = 0) : cancel_from_(cancel_from) {}
    void report(const InstallProgress& progress) override
    {
        // Reports may come from the checking workers, hence the lock; questions is atomic for the
        // same reason.
        std::lock_guard lock(mutex_);
        reports.push_back(progress);
    }
    bool is_cancelled() override
    {
        const uint64_t n = ++questions;
        return cancel_from_ != 0 && n >= cancel_from_;
    }
    std::vector<InstallProgress> reports;
    std::atomic<uint64_t> questions{0};

private:
    uint64_t cancel_from_;
    std::mutex mutex_;
};

Unit unit(std::string id, std::optional<std::string> set, std::vector<FileEntry> files)
{
    Unit u;
    u.id = std::move(id);
    u.set = std::move(set);
    // The content hash is built from the id, so an adopted unit is expected to carry "hash-<id>".
    u.contentHash = "hash-" + u.id;
    u.blob = {std::string(64, 'b'), 1};
    u.files = std::move(files);
    return u;
}

Release release_of(std::vector<Unit> units)
{
    Release r;
    r.schema = 1;
    r.addon = "velko-traffic-base";
    r.version = "1.2.3";
    r.units = std::move(units);
    return r;
}

TEST_F(AdoptTest, UnmanagedContentIsAnythingButStagingWithoutAState)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::vector<const char*> folders;
        bool expected;
    };
    const Case cases[] = {
        {"empty folder", {}, {}, false},
        {"only the staging folder", {}, {".velko-staging"}, false},
        {"staging folder in other letters", {}, {".Velko-Staging"}, true},
        {"a file", {"models/a.bin"}, {}, true},
        {"an empty sub-folder", {}, {"models"}, true},
        {"a state file beside content", {"velko-install-state.json", "models/a.bin"}, {}, false},
        {"a state 'file' that is a folder", {"models/a.bin"}, {"velko-install-state.json"}, false},
        {"writes of its own files cut off before their rename",
         {"velko-install-state.json.tmp", "layout.json.tmp", "Manifest.JSON.tmp"},
         {".velko-staging"},
         false},
        {"another file of the same ending", {"notes.json.tmp"}, {}, true},
        {"a user's folder named like one of those writes", {"layout.json.tmp/notes.txt"}, {}, true},
        {"a user's empty folder named so", {}, {"velko-install-state.json.tmp"}, true},
    };
    for (const Case& c : cases) {
        const fs::path folder = root / "case";
        // Each case starts from an empty folder, so files left by one case cannot change the next
        // verdict.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const char* f : c.files) write(fs::path("case") / f);
        for (const char* d : c.folders) fs::create_directories(folder / d);
        const auto answer = has_unmanaged_content(folder);
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_EQ(*answer, c.expected) << c.name;
    }
    // A link of such a name is a leftover as a file of it is: uninstall removes it as one.
    fs::remove_all(root / "case");
    fs::create_directories(root / "case");
    // A folder link to root carrying the name of one of the install's cut-off writes; the verdict
    // must not look through it.
    fs::create_directory_symlink(root, root / "case/layout.json.tmp");
    EXPECT_FALSE(*has_unmanaged_content(root / "case"));
    write("plain-file");
    // A plain file and a missing path both answer false rather than an error.
    EXPECT_FALSE(*has_unmanaged_content(root / "plain-file"));
    EXPECT_FALSE(*has_unmanaged_content(root / "nothing-here"));
}

TEST_F(AdoptTest, ListingThatFailsPartWayIsAnError)
{
    write("case/models/a.bin");
    // Set after the file is written, so only the listing under test fails, and cleared at once so
    // later listings on this thread work.
    failing_listing = EIO;
    const auto answer = has_unmanaged_content(root / "case");
    failing_listing = 0;
    EXPECT_EQ(answer ? "(no error)" : answer.error().message(), "Input/output error");
}

TEST_F(AdoptTest, RecordsExactlyTheUnitsWhoseFilesMatch)
{
    write("a/1.bin", "one");
    write("a/2.bin", "two!");
    write("b/1.bin", "bbbb");
    write("e/1.bin", "eee");
    write("f/1.bin", "fff");
    write("stray.txt", "not in the release");
    FileEntry upper = entry("f/1.bin");
    // Upper-casing the digest makes f differ from its file only in letter case, and f is expected
    // not to be adopted.
    for (char& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const FileEntry damaged = entry("b/1.bin");
    // Written after entry() took the digest, so b keeps its listed size but its content no longer
    // matches.
    write("b/1.bin", "BBBB"); // same length, other content

    // a and e match and d has no files, so these three are recorded; b is damaged, c's file is
    // missing, f's digest is upper-case and g's path leaves the folder, so those four are skipped.
    const Release release = release_of({
        unit("a", "s1", {entry("a/1.bin"), entry("a/2.bin")}),
        unit("b", "s2", {damaged}),
        unit("c", "s3", {{"c/missing.bin", 3, std::string(64, '0')}}),
        unit("d", std::nullopt, {}),
        unit("e", "s1", {entry("e/1.bin")}),
        unit("f", "s5", {upper}),
        unit("g", "s6", {{"../a/1.bin", 3, entry("a/1.bin").sha256}}),
    });

    RecordingSink sink;
    const auto adopted = adopt_install(release, root, sink);
    ASSERT_TRUE(adopted.has_value()) << adopted.error().message();

    EXPECT_EQ(adopted->addon, "velko-traffic-base");
    EXPECT_EQ(adopted->version, "1.2.3");
    EXPECT_FALSE(adopted->selection.models.has_value());
    // Only sets of recorded units count: s1 from a and e, while d has none.
    EXPECT_EQ(adopted->selection.sets, std::set<std::string>{"s1"});
    EXPECT_FALSE(adopted->channel.has_value());
    ASSERT_EQ(adopted->units.size(), 3u);
    EXPECT_EQ(adopted->units.at("a"), (velko::manifest::InstalledUnit{"hash-a", release.units[0].files}));
    EXPECT_TRUE(adopted->units.at("d").files.empty());
    EXPECT_EQ(adopted->units.count("e"), 1u);

    const auto written = read_install_state(root);
    ASSERT_TRUE(written.has_value() && written->has_value());
    EXPECT_EQ(**written, *adopted);
    // Adoption only records; the damaged file and the stray file keep their bytes.
    EXPECT_EQ(read("b/1.bin"), "BBBB");
    EXPECT_EQ(read("stray.txt"), "not in the release");

    // Identical copies elsewhere, reached through links: the program that is started must be the
    // file itself to be taken over, any other file may be a link.
    velko::testing::TempFolder elsewhere{"velko-elsewhere"};
    const std::string program(kInjectorProgram);
    // The program's name is a link here, unlike the data file linked below.
    fs::create_symlink(elsewhere.write("program", "exe bytes"), root / program);
    fs::create_symlink(elsewhere.write("data", "data"), root / "a/linked.bin");
    Release injector = release_of({unit("p", std::nullopt, {entry(program)}), unit("l", std::nullopt, {entry("a/linked.bin")})});
    injector.addon = kInjectorAddon;
    const auto taken = adopt_install(injector, root, sink);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    // The program file reached through a link is not taken over, while the linked data file is.
    EXPECT_EQ(taken->units.count("p"), 0u);
    EXPECT_EQ(taken->units.count("l"), 1u);
}

TEST_F(AdoptTest, ReportsTwicePerUnitInTheCheckingStage)
{
    write("a/1.bin", "one");
    write("b/1.bin", "twotwo");
    const Release release = release_of({unit("a", std::nullopt, {entry("a/1.bin")}),
                                        unit("b", std::nullopt, {{"b/1.bin", 6, std::string(64, 'f')}}),
                                        unit("c", std::nullopt, {})});
    RecordingSink sink;
    ASSERT_TRUE(adopt_install(release, root, sink).has_value());

    // Three bytes of "one" plus b's listed size of 6; b fails its check, yet its bytes still count
    // toward the last report.
    const uint64_t total = 3 + 6;
    // One opening report, then two for each unit.
    ASSERT_EQ(sink.reports.size(), 1 + 2 * release.units.size());
    // In order: done bytes, total bytes, done units, total units, stage.
    EXPECT_EQ(sink.reports.front(), (InstallProgress{0, total, 0, 3, ProgressStage::checking}));
    for (const InstallProgress& p : sink.reports) {
        EXPECT_EQ(p.stage, ProgressStage::checking);
        EXPECT_LE(p.doneBytes, p.totalBytes);
    }
    // Whichever worker finishes last, the report that counts the last unit sees every byte.
    const auto last = std::find_if(sink.reports.begin(), sink.reports.end(),
                                   [](const InstallProgress& p) { return p.doneUnits == 3; });
    ASSERT_NE(last, sink.reports.end());
    EXPECT_EQ(*last, (InstallProgress{total, total, 3, 3, ProgressStage::checking}));
}

TEST_F(AdoptTest, CancellationAtAnyPointWritesNothing)
{
    write("a/1.bin", "one");
    write("a/2.bin", "two");
    write("b/1.bin", "three");
    const Release release = release_of({unit("a", "s", {entry("a/1.bin"), entry("a/2.bin")}),
                                        unit("b", "s", {entry("b/1.bin")}), unit("c", std::nullopt, {})});

    // Before and after each unit, before each file, after the pool and before writing.
    const uint64_t points = (2 + 2) + (2 + 1) + (2 + 0) + 2;
    RecordingSink counting;
    ASSERT_TRUE(adopt_install(release, root, counting).has_value());
    EXPECT_EQ(counting.questions.load(), points);
    // The counting run wrote a state file; removing it lets each cancelled run be checked for
    // writing none.
    ASSERT_TRUE(fs::remove(root / kStateFileName));

    for (uint64_t k = 1; k <= points; ++k) {
        // Cancels from question k on, so each point from the first to the last is hit as the first
        // cancelling one.
        RecordingSink sink(k);
        const auto adopted = adopt_install(release, root, sink);
        ASSERT_FALSE(adopted.has_value()) << "cancelled at question " << k;
        EXPECT_EQ(adopted.error().message(), "Cancelled");
        EXPECT_FALSE(exists(kStateFileName)) << "cancelled at question " << k;
    }
    // Cancelled runs leave content files as they were.
    EXPECT_EQ(read("a/1.bin"), "one");
}

} // namespace
