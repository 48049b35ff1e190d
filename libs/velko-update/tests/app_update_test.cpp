/*
 * Tests the update helpers: prompt log lines, the pending-offer copy, visible-text checks and JSON
 * answers, failure grouping, the built-in settings, installer sniffing, argument quoting and the
 * detached launcher. Each test checks the exact strings or values the helpers produce.
 */
#include "velko/update/app_update.hpp"

#include "update_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velko::update {
namespace {

TEST(PromptButton, Lines)
{
    OfferedUpdate offer;
    offer.version = "1.2.0";
    offer.current_version = "1.0.1";
    // The button text decides the verb: "Escape" gives "Pressed", while "escape" and "Later" give
    // "Clicked". Without an offer, the versions are left out.
    EXPECT_EQ(prompt_button_line("Escape", offer), "Pressed 'Escape' in the update prompt (offered 1.2.0, installed 1.0.1)");
    EXPECT_EQ(prompt_button_line("escape", offer), "Clicked 'escape' in the update prompt (offered 1.2.0, installed 1.0.1)");
    EXPECT_EQ(prompt_button_line("Later", std::nullopt), "Clicked 'Later' in the update prompt");

    PendingUpdate pending;
    // Empty until store; a clone is a separate copy, so changing it leaves the stored offer at
    // 1.2.0.
    EXPECT_FALSE(pending.clone());
    pending.store(offer);
    auto copy = pending.clone();
    copy->version = "9.9.9";
    EXPECT_EQ(pending.clone()->version, "1.2.0");
}

TEST(AppUpdateAnswers, NotesJsonAndSentences)
{
    // Unicode spacing characters count as blank, while a zero-width space counts as visible text.
    for (std::string_view blank : {"", " \t\r\n", "\u00a0\u2003\u3000\u2029\u0085"}) EXPECT_FALSE(has_visible_text(blank));
    for (std::string_view text : {"\nFixes\n", "\u200b", "x"}) EXPECT_TRUE(has_visible_text(text));

    OfferedUpdate offer;
    offer.version = "1.0.1";
    offer.current_version = "1.1.0-beta.2";
    offer.notes = "  ";
    AppUpdateCheck check{"stable", false, app_update_info(offer)};
    // Notes made only of spaces become null, and 1.0.1 offered over 1.1.0-beta.2 is flagged as a
    // downgrade.
    EXPECT_EQ(app_update_check_json(check), R"({"channel":"stable","channelMissing":false,"update":{"version":"1.0.1",)"
                                            R"("currentVersion":"1.1.0-beta.2","notes":null,"downgrade":true}})");
    EXPECT_EQ(app_update_check_json({"beta", true, std::nullopt}), R"({"channel":"beta","channelMissing":true,"update":null})");
    // The largest 64-bit total is written out in full digits.
    EXPECT_EQ(app_update_progress_json(0, 18446744073709551615u), R"({"downloaded":0,"total":18446744073709551615})");
    EXPECT_EQ(channel_file_path("beta"), "installer/channels/beta.json");

    const std::pair<UpdateErrorKind, FailureGroup> groups[] = {
        {UpdateErrorKind::SignatureInvalid, FailureGroup::Signature},
        {UpdateErrorKind::SignedVersionMismatch, FailureGroup::Signature},
        {UpdateErrorKind::SignedVersionMissing, FailureGroup::Signature},
        {UpdateErrorKind::HttpClient, FailureGroup::Transport},
        {UpdateErrorKind::DownloadFailed, FailureGroup::Transport},
        {UpdateErrorKind::Base64Invalid, FailureGroup::Install},
        {UpdateErrorKind::SignatureNotText, FailureGroup::Install},
        {UpdateErrorKind::FileSystem, FailureGroup::Install},
        {UpdateErrorKind::InstallerUnknown, FailureGroup::Install},
        {UpdateErrorKind::ArchiveInvalid, FailureGroup::Install},
        {UpdateErrorKind::InstallerTooLarge, FailureGroup::Install},
    };
    // The kind is printed as a number so that a failing row can be told apart.
    for (auto [kind, group] : groups) EXPECT_EQ(failure_group(kind), group) << static_cast<int>(kind);
    testing::LogCapture log;
    // The raw detail goes only to the log; the returned message is fixed text.
    EXPECT_EQ(update_failure_message({UpdateErrorKind::DownloadFailed, "`x`"}, log.sink()),
              "The update couldn't be downloaded. Check your connection and try again.");
    EXPECT_EQ(log.lines.at(0), "error velko_installer::app_update: App update failed: `x`");
}

TEST(BuildSettings, KeyAndAddressAreUsable)
{
    const UpdateSettings settings = build_update_settings();
    // The key is checked by its length and by decoding and parsing it, not by its content.
    EXPECT_EQ(settings.public_key.size(), 152u);
    EXPECT_TRUE(settings.require_signed_version);
    auto text = decode_minisign_text(settings.public_key);
    ASSERT_TRUE(text);
    EXPECT_TRUE(read_public_key(*text));
    EXPECT_EQ(default_source().size(), 27u);
    EXPECT_TRUE(default_source().starts_with("https://"));
}

TEST(Installer, KindsAndQuoting)
{
    const std::pair<std::string, std::optional<InstallerKind>> kinds[] = {
        {"MZ", InstallerKind::Nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), InstallerKind::Msi},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
        {std::string("PK\x03\x04", 4), InstallerKind::Zip},
        {std::string("PK\x05\x06", 4), InstallerKind::Zip},
        {std::string("PK\x07\x08", 4), InstallerKind::Zip},
        {std::string("PK00PK\x03\x04", 8), InstallerKind::Zip},
        {std::string("PK\x01\x02", 4), std::nullopt},
        {"M", std::nullopt},
        {"", std::nullopt},
    };
    // The seven-byte prefix of the MSI signature and a "PK" prefix outside the four listed give no
    // kind.
    for (const auto& [bytes, kind] : kinds) EXPECT_EQ(installer_kind(bytes), kind) << bytes;

    // Each pair is an input and its exact quoted form, covering the backslash-before-quote and
    // trailing-backslash cases.
    const std::pair<const char*, const char*> quoted[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"tab\there", "\"tab\there\""},
    };
    for (auto [arg, expected] : quoted) EXPECT_EQ(quote_argument(arg), expected) << arg;
}

TEST(Installer, SpawnLauncherRunsTheProgramWithoutAShell)
{
    testing::TempDir dir;
    const auto script = dir.path() / "setup.exe";
    // The script writes its arguments to a temporary file and renames it, so the answer file
    // appears either complete or not at all.
    testing::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    SpawnLauncher launcher;
    // "$(touch pwned)" must come back as literal text with no pwned file created, showing that no
    // shell read the arguments.
    ASSERT_TRUE(launcher.start({script.string(), {"/P", "$(touch pwned)", "a b"}}));
    // The child runs on its own; wait for its answer file.
    for (int i = 0; i < 1000 && !std::filesystem::exists(script.string() + ".args"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_text(script.string() + ".args"), "/P\n$(touch pwned)\na b\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));

    // A file that is no program is not handed to a shell instead.
    const auto not_a_program = dir.path() / "fake.exe";
    // The file starts with "MZ" and has no shebang, so exec fails with ENOEXEC. The launcher
    // reports that error instead of running the text through /bin/sh, which would have created
    // pwned.
    testing::write_text(not_a_program, "MZ\ntouch pwned\n");
    std::filesystem::permissions(not_a_program, std::filesystem::perms::owner_all);
    auto refused = launcher.start({not_a_program.string(), {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "starting " + not_a_program.string() + ": Exec format error");

    // A missing program fails right at the start, and the OS error appears in the message.
    auto missing = launcher.start({(dir.path() / "absent.exe").string(), {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "starting " + (dir.path() / "absent.exe").string() + ": No such file or directory");
}

} // namespace
} // namespace velko::update
