/*
 * Tests run_app_update, which downloads the pending offer, checks its signature, writes the
 * installer into a new folder under the temp root, starts it through an InstallerLauncher and then
 * calls the exit hook. The replaced global operator new records the largest single allocation, so
 * a test can bound how far the download buffer grows. with_flags rewrites an archive built by
 * make_zip to set header flag bits. InstallTest wires a local server, a signing key, a recording
 * launcher, a temp root and a SYSTEMROOT lookup into the InstallContext. offer() publishes bytes
 * and stores the matching OfferedUpdate; each test then calls install() and checks launches, exit
 * codes, progress messages, log lines and what is left on disk.
 */
#include "velko/update/app_update.hpp"

#include "update_fixture.hpp"
#include "zip_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
// The largest single allocation since the last reset: how far a download buffer grew.
std::atomic<size_t> largest_allocation{0};
} // namespace

// Replaces allocation for the whole test binary and keeps a lock-free running maximum. On failure
// compare_exchange_weak reloads seen, so the loop ends once size no longer exceeds the stored
// value or the store succeeds. A zero-byte request asks malloc for one byte, so it still gets a
// usable pointer.
void* operator new(size_t size)
{
    size_t seen = largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The compiler pairs operator new with delete, not with the free inside it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is routed to free as well, so every allocation made by the malloc above is
// released the same way.
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace velko::update {
namespace {

namespace fs = std::filesystem;
using install::testing::make_zip;
using install::testing::ZipEntry;
using ::testing::ElementsAre;
using testing::LogCapture;
using testing::Reply;
using testing::SigningKey;
using testing::UpdateServer;

// The sentences install() returns to the user, one for each class of failure: signature, transport
// and installation.
const std::string kSignature = "The update failed its signature check and was not installed.";
const std::string kTransport = "The update couldn't be downloaded. Check your connection and try again.";
const std::string kInstall = "The update couldn't be installed. Try again, or download the installer from the website.";

// Records each launch command instead of starting a process. With refuse set it still records the
// command, then returns an error, so a test can follow the launch-failure path.
class FakeLauncher : public InstallerLauncher {
public:
    Status start(const LaunchCommand& command) override
    {
        started.push_back(command);
        return refuse ? Status(Error("permission denied")) : ok();
    }
    std::vector<LaunchCommand> started;
    bool refuse = false;
};

// Lists everything below folder recursively. Tests expect it empty to show that a failed install
// left no file or folder in the temp root.
std::vector<fs::path> entries(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path());
    return out;
}

// `zip` written again with `flags` added to the headers of the entries named `only` (all when
// empty). With the data-descriptor flag the local headers leave the CRC and compressed size to a
// descriptor after the data, as Info-ZIP does when it writes to a pipe.
std::string with_flags(const std::string& zip, uint16_t flags, std::string_view only = {})
{
    // Reads a little-endian value of width bytes starting at at, building it from the highest byte
    // down. at() throws if an offset runs past the data.
    const auto get = [](std::string_view bytes, size_t at, int width) {
        uint32_t v = 0;
        for (int i = width; i-- > 0;) v = v << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
        return v;
    };
    // Writes v back little-endian, lowest byte first, over width existing bytes.
    const auto put = [](std::string& bytes, size_t at, uint32_t v, int width) {
        for (int i = 0; i < width; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<char>(v >> (8 * i));
    };
    // The end-of-central-directory record is searched from the back. Its entry count at offset 10
    // and central directory offset at 16 drive the loop.
    const size_t end = zip.rfind("PK\x05\x06");
    std::string locals;
    std::string centrals;
    for (size_t at = get(zip, end + 16, 4), n = get(zip, end + 10, 2); n-- > 0;) {
        // A central header is 46 fixed bytes plus the name, extra and comment lengths stored at
        // 28, 30 and 32.
        std::string central = zip.substr(at, 46 + get(zip, at + 28, 2) + get(zip, at + 30, 2) + get(zip, at + 32, 2));
        at += central.size();
        const size_t offset = get(central, 42, 4);
        // The local header is 30 fixed bytes plus its own name and extra lengths at 26 and 28,
        // which need not equal the central ones.
        std::string local = zip.substr(offset, 30 + get(zip, offset + 26, 2) + get(zip, offset + 28, 2));
        // The data length comes from the central compressed size at 20, because the local copy is
        // zeroed below.
        std::string data = zip.substr(offset + local.size(), get(central, 20, 4));
        // The entry's name is compared as it appears in the central header; with only empty every
        // entry matches.
        if (only.empty() || central.substr(46, get(central, 28, 2)) == only) {
            // The general-purpose flags sit at offset 6 in the local header and 8 in the central
            // one; both copies get the same bits.
            put(local, 6, get(local, 6, 2) | flags, 2);
            put(central, 8, get(central, 8, 2) | flags, 2);
            // Bit 8 is the data-descriptor flag. The 16 bytes appended after the data are a
            // signature plus the central CRC and both sizes.
            if (flags & 8) {
                data += "PK\x07\x08" + central.substr(16, 12); // CRC, compressed and full size
                put(local, 14, 0, 4);
                put(local, 18, 0, 4);
            }
        }
        // Appended descriptors shift every later entry, so each central header is pointed at where
        // its local record now starts in the output.
        put(central, 42, static_cast<uint32_t>(locals.size()), 4);
        locals += local + data;
        centrals += central;
    }
    std::string tail = zip.substr(end);
    // The end record's central directory size (offset 12) and offset (16) are set to the new
    // layout. With two entries each gaining a 16-byte descriptor, the directory moves 32 bytes
    // later.
    put(tail, 12, static_cast<uint32_t>(centrals.size()), 4);
    put(tail, 16, static_cast<uint32_t>(locals.size()), 4);
    return locals + centrals + tail;
}

class InstallTest : public ::testing::Test {
protected:
    // context.exit records codes instead of ending the process. context.env answers only
    // SYSTEMROOT, from system_root, so a test can reset it to reach the fallback path.
    void SetUp() override
    {
        ASSERT_TRUE(server.ready() && key.ok());
        server.start();
        agent = server.agent();
        env.agent = agent.get();
        env.log = log.sink();
        context.launcher = &launcher;
        context.exit = [this](int code) { exits.push_back(code); };
        context.temp_root = temp.path();
        context.env = [this](const char* name) {
            return std::string(name) == "SYSTEMROOT" ? system_root : std::optional<std::string>();
        };
    }

    // Publishes `bytes` under /setup with the signature given and makes it the pending offer.
    void offer(const std::string& bytes, const std::string& signature, Reply reply = {})
    {
        reply.body = bytes;
        server.set("/setup", reply);
        OfferedUpdate o;
        o.version = "1.0.2";
        o.current_version = "1.0.1";
        o.download_url = server.url() + "/setup";
        o.signature = signature;
        o.timeout = std::chrono::seconds(30);
        o.settings = {key.public_key(), true};
        o.app_name = "Velko Installer";
        // The path ending in a backslash and the word with embedded quotes exercise argument
        // quoting in both the exe and the msiexec command lines.
        o.program_args = {"/opt/velko/velko-installer", "--app-channel", "beta", "C:\\Program Files\\a b\\", "say \"hi\""};
        pending.store(o);
    }
    // Signs the exact bytes for version 1.0.2, matching o.version, so the default offer passes the
    // signature check.
    void offer(const std::string& bytes, Reply reply = {}) { offer(bytes, key.sign(bytes, "1.0.2"), reply); }

    std::optional<std::string> install()
    {
        // Returns nullopt on success, or the sentence for the user; each progress JSON message is
        // appended to progress.
        return run_app_update(pending, env, context, [this](const std::string& json) { progress.push_back(json); });
    }

    UpdateServer server;
    SigningKey key;
    std::unique_ptr<install::HttpAgent> agent;
    AppUpdateEnv env;
    LogCapture log;
    PendingUpdate pending;
    FakeLauncher launcher;
    std::vector<int> exits;
    std::vector<std::string> progress;
    testing::TempDir temp;
    InstallContext context;
    std::optional<std::string> system_root = "C:\\Windows";
};

// A body beginning with MZ is run directly with /P /UPDATE /R /ARGS, followed by the program
// arguments without the first. Arguments holding spaces or quotes are wrapped in quotes, with
// inner quotes escaped and a final backslash doubled. The file goes in a folder named after the
// version with mode 0700. The third Reply field leaves out the length, as the progress check below
// relies on.
TEST_F(InstallTest, NsisInstallerStartsInPassiveModeWithTheProgramsArguments)
{
    const std::string bytes = "MZ" + std::string(4000, 'n');
    offer(bytes, Reply{200, "", true});
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_THAT(exits, ElementsAre(0));
    ASSERT_EQ(launcher.started.size(), 1u);
    const LaunchCommand& command = launcher.started[0];
    const fs::path program = command.program;
    EXPECT_EQ(program.parent_path().parent_path(), temp.path());
    EXPECT_TRUE(program.parent_path().filename().string().starts_with("velko-installer-1.0.2-"));
    EXPECT_EQ(program.filename(), "velko-installer-1.0.2-setup.exe");
    EXPECT_EQ(command.parameters, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--app-channel", "beta",
                                                            R"("C:\Program Files\a b\\")", R"("say \"hi\"")"}));
    EXPECT_EQ(testing::read_text(program), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(program.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without Content-Length every message has a null total; one message per chunk, none after.
    ASSERT_GE(progress.size(), 2u);
    // 4002 is the two MZ bytes plus the 4000 filler bytes: the whole body, still with a null
    // total.
    EXPECT_EQ(progress.back(), R"({"downloaded":4002,"total":null})");
    EXPECT_THAT(progress.front(), ::testing::StartsWith(R"({"downloaded":)"));
    EXPECT_THAT(log.lines, ElementsAre("info velko_installer::app_update: Downloading and installing app update 1.0.2"));
    EXPECT_EQ(server.server().seen().back().accept, "application/octet-stream");
    // The offer stays for another attempt.
    EXPECT_TRUE(pending.clone());
}

// These leading bytes select the msiexec path, under SYSTEMROOT's System32. LAUNCHAPPARGS holds
// all arguments in one quoted property value, each inner quote doubled. With the length known, one
// progress message reports 11 of 11 bytes.
TEST_F(InstallTest, MsiPackageGoesThroughMsiexec)
{
    const std::string bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi";
    offer(bytes);
    EXPECT_EQ(install(), std::nullopt);
    ASSERT_EQ(launcher.started.size(), 1u);
    const LaunchCommand& command = launcher.started[0];
    EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
    ASSERT_EQ(command.parameters.size(), 6u);
    EXPECT_EQ(fs::path(command.parameters[1]).filename(), "velko-installer-1.0.2-setup.msi");
    EXPECT_EQ(testing::read_text(command.parameters[1]), bytes);
    EXPECT_EQ(command.parameters,
              (std::vector<std::string>{"/i", command.parameters[1], "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                                        R"(LAUNCHAPPARGS="--app-channel beta ""C:\Program Files\a b\\"" ""say \""hi\""""")"}));
    EXPECT_EQ(progress, (std::vector<std::string>{R"({"downloaded":11,"total":11})"}));

    // Without SYSTEMROOT the bare msiexec.exe is launched. The offer stayed pending, so install()
    // runs again without a new offer().
    system_root.reset();
    launcher.started.clear();
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(launcher.started.at(0).program, "msiexec.exe");
}

// The archive is unpacked with its folder tree. The installer is found in a subfolder despite the
// uppercase .EXE and a space in its name, and it is launched in exe mode, as /ARGS at index 3
// shows.
TEST_F(InstallTest, ZippedInstallerIsUnpackedIntoItsFolder)
{
    offer(make_zip({{"docs/", ""}, {"docs/readme.txt", "read me"}, {"bin/Velko Setup.EXE", "MZ zipped"}}));
    EXPECT_EQ(install(), std::nullopt);
    ASSERT_EQ(launcher.started.size(), 1u);
    const fs::path program = launcher.started[0].program;
    EXPECT_EQ(program.filename(), "Velko Setup.EXE");
    EXPECT_EQ(testing::read_text(program), "MZ zipped");
    EXPECT_EQ(testing::read_text(program.parent_path().parent_path() / "docs/readme.txt"), "read me");
    EXPECT_EQ(launcher.started[0].parameters.at(3), "/ARGS");

    launcher.started.clear();
    offer(make_zip({{"setup.msi", "package"}}));
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(launcher.started.at(0).parameters.at(0), "/i");

    // Written to a pipe: the CRC and sizes come after each entry's data.
    launcher.started.clear();
    // With flag 8 on every entry the sizes follow the data, yet the 3002-byte installer is read
    // out whole.
    offer(with_flags(make_zip({{"docs/readme.txt", "read me"}, {"setup.exe", "MZ" + std::string(3000, 's')}}), 8));
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(testing::read_text(launcher.started.at(0).program), "MZ" + std::string(3000, 's'));
}

TEST_F(InstallTest, TheRealLauncherStartsTheUnpackedInstaller)
{
    // On this platform a zip can carry a runnable stand-in installer that reports its arguments.
    offer(make_zip({{"setup.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n"}}));
    // A null launcher makes run_app_update start the file itself. Here that runs setup.exe as a
    // shell script, which writes its arguments one per line and renames the file, so the file's
    // appearance means it is complete.
    context.launcher = nullptr;
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_THAT(exits, ElementsAre(0));
    // The temp root holds only the one unpack folder, so the first directory entry is it.
    const fs::path args = fs::directory_iterator(temp.path())->path() / "setup.exe.args";
    // Polls up to 1000 times at 10 ms, about ten seconds, because the started process runs on its
    // own.
    for (int i = 0; i < 1000 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_text(args), "/P\n/UPDATE\n/R\n/ARGS\n--app-channel\nbeta\n\"C:\\Program Files\\a b\\\\\"\n"
                                        "\"say \\\"hi\\\"\"\n");
}

TEST_F(InstallTest, FailuresStartNothingAndWriteNothing)
{
    const std::string exe = "MZ" + std::string(5000, 'x');
    SigningKey other;
    ASSERT_TRUE(other.ok());
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string sentence;
        std::string logged; // the start of the failure's text
    };
    // Each case arranges one failure. Every case must then return its sentence and log exactly two
    // lines, the second starting with the failure text. It must also start nothing, call no exit,
    // leave the temp root empty and keep the offer pending.
    const Case cases[] = {
        {"not found", [&] { offer(exe, Reply{404, ""}); }, kTransport, "`Download request failed with status: 404`"},
        {"tampered", [&] { offer(exe, key.sign(exe.substr(1), "1.0.2")); }, kSignature, "the signature does not match"},
        {"other key", [&] { offer(exe, other.sign(exe, "1.0.2")); }, kSignature, "the signature was made with key"},
        {"other version", [&] { offer(exe, key.sign(exe, "1.0.3")); }, kSignature, "The update was signed for version 1.0.3"},
        {"no version", [&] { offer(exe, testing::base64(key.signature_text(exe, "timestamp:1"))); }, kSignature,
         "The update signature does not specify"},
        {"bad base64", [&] { offer(exe, "%%%"); }, kInstall, "invalid base64"},
        {"not an installer", [&] { offer("plain text"); }, kInstall, "the downloaded file is not a recognised installer"},
        {"zip without installer", [&] { offer(make_zip({{"readme.txt", "x"}})); }, kInstall,
         "the installer archive holds no .exe or .msi file"},
        {"zip climbing out", [&] { offer(make_zip({{"../setup.exe", "MZ"}})); }, kInstall,
         "the installer archive has an entry that is no plain relative name: \"../setup.exe\""},
        {"zip with a root", [&] { offer(make_zip({{"/tmp/setup.exe", "MZ"}})); }, kInstall,
         "the installer archive has an entry that is no plain relative name"},
        {"zip with backslashes", [&] { offer(make_zip({{"a\\..\\..\\setup.exe", "MZ"}})); }, kInstall,
         "the installer archive has an entry that is no plain relative name"},
        // Unpacking stops part way: what was written goes with the folder.
        {"zip with a file where a folder goes", [&] { offer(make_zip({{"a", "x"}, {"a/setup.exe", "MZ"}})); },
         kInstall, "creating "},
        // The installer's name, "-setup.exe" after the version, is just too long for the system
        // while its folder's, "-XXXXXX" after it, is not: writing it fails after the folder was made.
        {"installer name too long", [&] {
             // The signature and the stored offer use the same long version, so the signature
             // check passes and the failure comes from writing the file.
             const std::string version = "1.0.2+" + std::string(225, 'b');
             offer(exe, key.sign(exe, version));
             auto o = pending.clone();
             o->version = version;
             pending.store(o);
         }, kInstall, "creating "},
        {"zip with an encrypted entry", [&] {
             // Only data.bin gets flag bit 1, marking it as encrypted. setup.exe is intact, yet
             // the whole install is refused.
             offer(with_flags(make_zip({{"setup.exe", "MZ"}, {"data.bin", "secret"}}), 1, "data.bin"));
         }, kInstall, "can't read data.bin from the installer archive"},
        {"zip with a link", [&] {
             // An entry flagged as a link is refused even though its name is an acceptable .exe.
             ZipEntry link{"setup.exe", "/usr/bin/true"};
             link.link = true;
             offer(make_zip({link}));
         }, kInstall, "the installer archive has an entry that is a link, and links are refused: \"setup.exe\""},
        // Trying again can't help, so the user is sent to the website.
        {"larger than the limit", [&] {
             env.max_installer_bytes = 4000;
             // exe is 5002 bytes, over the 4000-byte limit; the next case repeats this without a
             // length.
             offer(exe);
         }, kInstall, "the installer is larger than the limit of 4000 bytes"},
        {"larger than the limit, no length", [&] {
             env.max_installer_bytes = 4000;
             offer(exe, Reply{200, "", true});
         }, kInstall, "the installer is larger than the limit of 4000 bytes"},
        {"stalled", [&] {
             // The stalling reply outlasts the offer's 300 ms timeout and is treated as a
             // transport failure.
             offer(exe, Reply{200, "", false, true});
             auto o = pending.clone();
             o->timeout = std::chrono::milliseconds(300);
             pending.store(o);
         }, kTransport, "timeout: request"},
    };
    for (const Case& c : cases) {
        // Two cases lower max_installer_bytes, so it is restored before each case.
        env.max_installer_bytes = kMaxInstallerBytes;
        log.lines.clear();
        c.arrange();
        EXPECT_EQ(install(), c.sentence) << c.name;
        ASSERT_EQ(log.lines.size(), 2u) << c.name;
        EXPECT_THAT(log.lines[1], ::testing::StartsWith("error velko_installer::app_update: App update failed: " + c.logged))
            << c.name;
        EXPECT_TRUE(launcher.started.empty()) << c.name;
        EXPECT_TRUE(exits.empty()) << c.name;
        EXPECT_TRUE(entries(temp.path()).empty()) << c.name;
        EXPECT_TRUE(pending.clone()) << c.name;
    }
}

TEST_F(InstallTest, TheInstallerGetsOnlyTheStandardHandles)
{
    // The stand-in installer lists the descriptors it was started with. Its shell holds the script
    // open, so it hands over to a shell that runs from its arguments.
    offer(make_zip({{"setup.exe", "#!/bin/sh\nexec /bin/sh -c 'exec >\"$0.tmp\"; ls /proc/$$/fd; "
                                  "mv \"$0.tmp\" \"$0.fds\"' \"$0\"\n"}}));
    context.launcher = nullptr;
    // Ours, as the log file is: open without close-on-exec. The download's connection stays open too.
    const int ours = ::open("/dev/null", O_RDONLY);
    // At least 3 means this is a descriptor beyond the standard handles that the child must not
    // inherit.
    ASSERT_GE(ours, 3);
    EXPECT_EQ(install(), std::nullopt);
    ::close(ours);
    EXPECT_THAT(exits, ElementsAre(0));
    const fs::path fds = fs::directory_iterator(temp.path())->path() / "setup.exe.fds";
    for (int i = 0; i < 1000 && !fs::exists(fds); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_text(fds), "0\n1\n2\n");
}

TEST_F(InstallTest, GoesPastTheProxy)
{
    // Whatever goes through this proxy fails: it opens no tunnels.
    testing::TestServer proxy;
    proxy.start();
    agent = server.agent(proxy.url());
    env.agent = agent.get();
    // The installer download also goes straight to the server while the agent's proxy sees
    // nothing.
    offer("MZ direct");
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_TRUE(proxy.seen().empty());
    EXPECT_EQ(launcher.started.size(), 1u);
}

TEST_F(InstallTest, TheBufferStaysWithinTheLimit)
{
    // Just under the limit and without a length, so the buffer grows chunk by chunk; doubling
    // all the way would overshoot the limit by far more than one chunk.
    env.max_installer_bytes = 3'000'000;
    // 2,999,002 bytes without a length against a 3,000,000-byte limit. The largest allocation may
    // pass the limit by at most one 262,144-byte chunk.
    offer("MZ" + std::string(2'999'000, 'b'), Reply{200, "", true});
    // Reset just before the install, so allocations made while setting up the offer are not
    // counted.
    largest_allocation = 0;
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_LE(largest_allocation.load(), env.max_installer_bytes + 262'144);
    EXPECT_EQ(launcher.started.size(), 1u);
}

TEST_F(InstallTest, RedirectToPlainHttpIsRefused)
{
    testing::TestServer plain;
    const std::string exe = "MZ plain";
    plain.http().Get("/setup", [&](const httplib::Request&, httplib::Response& res) { res.set_content(exe, "x"); });
    plain.start();
    offer(exe);
    server.server().http().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url() + "/setup");
    });
    auto o = pending.clone();
    o->download_url = server.url() + "/moved";
    pending.store(o);
    // The redirect to the plain server is refused before it is followed: that server sees no
    // request, and the transport sentence comes back.
    EXPECT_EQ(install(), kTransport);
    EXPECT_TRUE(plain.seen().empty());
    EXPECT_TRUE(launcher.started.empty());
}

TEST_F(InstallTest, NothingPendingAndARefusingLauncher)
{
    // With nothing pending there is no request and no log line.
    EXPECT_EQ(install(), "No update is ready. Restart Velko Installer to check again.");
    EXPECT_TRUE(server.server().seen().empty());
    EXPECT_TRUE(log.lines.empty());

    offer("MZ refused");
    launcher.refuse = true;
    // A launcher that refuses yields the install sentence, with no exit and the written installer
    // folder removed.
    EXPECT_EQ(install(), kInstall);
    EXPECT_EQ(log.lines.back(), "error velko_installer::app_update: App update failed: permission denied");
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(entries(temp.path()).empty());
}

} // namespace
} // namespace velko::update
