/*
 * Checks settings reading and saving on a fake machine whose config folder lives in a temp folder.
 * The tests cover parse_settings for the object and six-value array forms, load_settings failures,
 * and how write_settings_file and the two store calls rewrite, back up or leave the old file. They
 * also cover set_or_remove_key member order, the front-end form and Launch. SettingsFileTest gives
 * each test a fresh machine, a copy of its environment and one SettingsFileLock. Every load and
 * store wraps env and that lock in a new SettingsApp, so a changed env member or a failed lock
 * reaches all later calls.
 */
#include "velko/app/dev_channels.hpp"
#include "velko/app/locations.hpp"
#include "velko/app/settings.hpp"

#include "app_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace velko::app;
using velko::app::testing::FakeMachine;
using velko::app::testing::LogCapture;

namespace {

constexpr std::string_view kTestSource = "https://content.example.test";

// The text load_settings gives for any parse failure, whatever the reader's own message says;
// parse_settings' own messages are checked separately.
std::string parse_error_text(const fs::path& path)
{
    return "Unable to load settings from file: Couldn't parse " + path.native() +
           "\nCorrect the error or delete the settings file and relaunch the Velko Installer.\n"
           "Your installed content is not affected.";
}

class SettingsFileTest : public ::testing::Test {
protected:
    // Both helpers touch config/settings.json in the temp folder, the same file the tests also
    // reach as machine.settings_file().
    void write_file(std::string_view text) { machine.temp.write("config/settings.json", text); }
    std::string file_text() const { return machine.temp.read("config/settings.json"); }
    bool exists(std::string_view name) const { return fs::exists(machine.config_folder() / name); }

    velko::Result<Settings> load() { return load_settings(SettingsApp{env, lock}); }

    FakeMachine machine;
    AppEnvironment env = machine.env();
    SettingsFileLock lock;
};

// With no file yet, load answers the defaults and writes a file holding only an empty community
// object, leaving no settings.json.tmp behind.
TEST_F(SettingsFileTest, FirstStartWritesOnlyTheCommunityMemberAndAnswersTheDefaults)
{
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, (Settings{std::string(kTestSource), "stable", "stable", "stable", std::nullopt, {}}));
    EXPECT_EQ(file_text(), "{\n  \"community\": {}\n}");
    EXPECT_FALSE(exists("settings.json.tmp"));
}

struct ReadCase {
    const char* name;
    const char* text;
    Settings expected;
};

// Arguments follow the member order of Settings: source, base, injector and app channel, library,
// community.
Settings settings(std::string source, std::string base, std::string injector, std::string app,
                  std::optional<fs::path> library = std::nullopt, std::map<std::string, fs::path> community = {})
{
    return Settings{std::move(source), std::move(base), std::move(injector), std::move(app), std::move(library),
                    std::move(community)};
}

TEST(SettingsReading, BlankValuesMeanTheDefaultAndOthersAreTrimmed)
{
    const std::string d(kTestSource);
    // Blank, null or white-space-only texts, including U+3000 and the no-break space, give the
    // default; other source, channel and library texts are trimmed. Community values are not
    // trimmed, and a repeated community key keeps its last value, unlike a repeated top-level key,
    // which fails. An array gives values by place and may be shorter than six.
    const std::vector<ReadCase> cases = {
        {"empty object", "{}", settings(d, "stable", "stable", "stable")},
        {"blank source", R"({"source": "   "})", settings(d, "stable", "stable", "stable")},
        {"null channel", R"({"baseChannel": null})", settings(d, "stable", "stable", "stable")},
        {"trimmed texts", R"({"source": " /srv/src\t", "appChannel": " beta\n", "library": " D:\\Traffic "})",
         settings("/srv/src", "stable", "stable", "beta", fs::path("D:\\Traffic"))},
        {"unicode white space", "{\"injectorChannel\": \"\u3000dev\u00a0\"}", settings(d, "stable", "dev", "stable")},
        {"empty library", R"({"library": ""})", settings(d, "stable", "stable", "stable")},
        {"null library", R"({"library": null})", settings(d, "stable", "stable", "stable")},
        {"community kept as written",
         R"({"community": {"msfs2024": " /c ", "msfs2020": "", "other": "/o", "other": "/last"}})",
         settings(d, "stable", "stable", "stable", std::nullopt,
                  {{"msfs2024", " /c "}, {"msfs2020", ""}, {"other", "/last"}})},
        {"unknown keys skipped", R"({"note": {"deep": [1, 2]}, "baseChannel": "b"})",
         settings(d, "b", "stable", "stable")},
        {"empty array", "[]", settings(d, "stable", "stable", "stable")},
        {"array of six", R"(["s", "b", "i", "a", "/l", {"xplane12": "/x"}])",
         settings("s", "b", "i", "a", fs::path("/l"), {{"xplane12", "/x"}})},
        {"short array", R"(["s", null])", settings("s", "stable", "stable", "stable")},
    };
    for (const auto& c : cases) {
        auto read = parse_settings(c.text, kTestSource);
        ASSERT_TRUE(read) << c.name << ": " << read.error().message();
        EXPECT_EQ(*read, c.expected) << c.name;
    }
}

TEST_F(SettingsFileTest, AMalformedFileGivesTheParseSentenceAndStaysAsItWas)
{
    // Each text fails the load with the same sentence, leaves the file byte for byte as written
    // and creates no backup. The cases cover wrong types, a duplicate top-level key, seven array
    // values, extra or missing text, bad UTF-8 and 200 nested arrays.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"null community", R"({"community": null})"},
        {"community array", R"({"community": []})"},
        {"community number value", R"({"community": {"msfs2024": 1}})"},
        {"number channel", R"({"baseChannel": 5})"},
        {"boolean library", R"({"library": true})"},
        {"duplicate key", R"({"source": "a", "source": "b"})"},
        {"seven values", R"(["s", "b", "i", "a", null, {}, 7])"},
        {"top-level text", R"("settings")"},
        {"trailing text", R"({"community": {}} x)"},
        {"two documents", "{}{}"},
        {"unclosed", R"({"source": "a")"},
        {"empty file", ""},
        {"invalid UTF-8", "{\"source\": \"\xff\"}"},
        {"deep nesting", "{\"note\": " + std::string(200, '[') + std::string(200, ']') + "}"},
    };
    for (const auto& [name, text] : cases) {
        write_file(text);
        auto loaded = load();
        ASSERT_FALSE(loaded) << name;
        EXPECT_EQ(loaded.error().message(), parse_error_text(machine.settings_file())) << name;
        EXPECT_EQ(file_text(), text) << name;
        EXPECT_FALSE(exists("settings.json.bak")) << name;
    }
}

TEST(SettingsReading, TheReadersOwnMessageNamesThePlace)
{
    // Columns point at the last character of the offending token: in {"baseChannel": 5} the 5 is
    // the 17th character, and column 24 is the closing quote of the second "source".
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"community": null})", "invalid type: null, expected a map at line 1 column 18"},
        {R"({"baseChannel": 5})", "invalid type: integer `5`, expected a string at line 1 column 17"},
        {R"({"source": "a", "source": "b"})", "duplicate field `source` at line 1 column 24"},
        {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
        {"{} x", "trailing characters at line 1 column 4"},
    };
    for (const auto& [text, message] : cases) {
        auto read = parse_settings(text, kTestSource);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message(), message) << text;
    }
}

TEST_F(SettingsFileTest, FailuresBeforeParsing)
{
    // A directory in the file's place fails before parsing, with the system's error text and no
    // parse sentence.
    fs::create_directories(machine.settings_file());
    auto unreadable = load();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "Couldn't read " + machine.settings_file().native() + ": Is a directory");

    // Replacing the folder lookup on env reaches the next load, whose error wraps the lookup's
    // message.
    env.config_folder = [] { return velko::Result<fs::path>(velko::Error("no home")); };
    auto no_folder = load();
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().message(), "no app config folder: no home");
}

TEST_F(SettingsFileTest, APanicUnderTheFileLockFailsEveryLaterLoadAndSave)
{
    // An exception thrown while the guard is held leaves the lock failed for good. The next load
    // and a developer-channel save both refuse with the lock message, and the save creates no
    // file.
    EXPECT_THROW(
        {
            auto guard = lock.lock();
            throw std::logic_error("bug");
        },
        std::logic_error);
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Settings lock failed");

    Launch launch(default_settings(kTestSource));
    auto saved = store_developer_channels(launch, SettingsApp{env, lock}, developer_channels("beta", "", ""));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "Settings lock failed");
    EXPECT_FALSE(exists("settings.json"));
}

TEST_F(SettingsFileTest, AFolderSaveCarriesOverOnlyNonBlankSourceAndChannelTexts)
{
    // From the old object only the non-blank string texts of source and channels survive,
    // untrimmed. The numeric baseChannel, the blank injectorChannel and the unknown note are
    // dropped, and library and community come from the saved settings. A readable old object needs
    // no backup, so the answer holds no kept file.
    write_file(R"({"note": 1, "appChannel": " x ", "source": "  /srv/src  ", "baseChannel": 5,)"
               R"( "injectorChannel": "", "library": "/old", "community": {"y": "z"}})");
    Settings s = default_settings(kTestSource);
    s.library = fs::path("D:\\Traffic \"new\"");
    s.community = {{"msfs2024", "/b"}, {"msfs2020", "/a"}};
    auto written = write_settings_file(s, machine.settings_file());
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, std::nullopt);
    // Community keys come out sorted, msfs2020 before msfs2024, whatever order they were set in,
    // and the backslash and quotes in the library path are escaped.
    EXPECT_EQ(file_text(), "{\n"
                           "  \"source\": \"  /srv/src  \",\n"
                           "  \"appChannel\": \" x \",\n"
                           "  \"library\": \"D:\\\\Traffic \\\"new\\\"\",\n"
                           "  \"community\": {\n"
                           "    \"msfs2020\": \"/a\",\n"
                           "    \"msfs2024\": \"/b\"\n"
                           "  }\n"
                           "}");
}

TEST_F(SettingsFileTest, ASaveOverAFileThatIsNotAnObjectKeepsItAsABackup)
{
    // The older backup is overwritten by each unreadable file in turn: an unclosed object, a
    // seven-value array and bytes that are not UTF-8.
    machine.temp.write("config/settings.json.bak", "older backup");
    for (std::string text : {"{\"source\": \"/s\", \"library\": \"/lib\"", "[\"/s\", null, null, null, null, {}, 7]",
                             "\xff\xfe"}) {
        write_file(text);
        auto written = write_settings_file(default_settings(kTestSource), machine.settings_file());
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(*written, (KeptSettings{machine.config_folder() / "settings.json.bak", "that could not be read"}));
        EXPECT_EQ(machine.temp.read("config/settings.json.bak"), text);
        // The new file holds only the saved settings; nothing from the unreadable text, not even
        // its source, is carried over.
        EXPECT_EQ(file_text(), "{\n  \"community\": {}\n}");
    }
}

TEST_F(SettingsFileTest, BothSavesOverTheArrayFormKeepItsValuesUnderTheirKeys)
{
    const fs::path folder = machine.temp.path() / "Community";
    fs::create_directories(folder);
    // A six-value array is readable, so load accepts it, yet either save keeps it as
    // settings.json.bak and rewrites the file as an object.
    const std::string array =
        R"(["https://mirror.example.test", "beta", null, null, "/lib", {"msfs2024": ")" + folder.native() + R"("}])";
    const Settings read = settings("https://mirror.example.test", "beta", "stable", "stable", fs::path("/lib"),
                                   {{"msfs2024", folder}});
    const std::string community = "  \"community\": {\n    \"msfs2024\": \"" + folder.native() + "\"\n  }";
    const std::string kept = " saved over a settings file in the array form; the old file was kept as " +
                             (machine.config_folder() / "settings.json.bak").native();
    struct Case {
        const char* name;
        std::function<velko::Status(Launch&)> save;
        std::string file;
        Settings held;
        std::vector<std::string> logged;
    };
    // The folder save leaves out the injector and app channels, null in the array, and adds an
    // info line after the warning. The developer-channel save logs only the warning.
    const std::vector<Case> cases = {
        {"folder save",
         [&](Launch& launch) { return store_settings(launch, SettingsApp{env, lock}, read); },
         "{\n  \"source\": \"https://mirror.example.test\",\n  \"baseChannel\": \"beta\",\n  \"library\": \"/lib\",\n" +
             community + "\n}",
         read,
         {"warning Settings" + kept, "info Settings saved, no folder changes"}},
        // The rebuilt object loses its last member into the removed app channel's place.
        {"developer-channel save",
         [&](Launch& launch) {
             return store_developer_channels(launch, SettingsApp{env, lock}, developer_channels("beta", "dev", ""));
         },
         "{\n  \"source\": \"https://mirror.example.test\",\n  \"baseChannel\": \"beta\",\n  \"injectorChannel\": "
         "\"dev\",\n" +
             community + ",\n  \"library\": \"/lib\"\n}",
         settings("https://mirror.example.test", "beta", "dev", "stable", fs::path("/lib"), {{"msfs2024", folder}}),
         {"warning Developer channels" + kept}},
    };
    // Each case starts again from the array file, so the second case's backup again holds the same
    // array.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(array);
        Launch launch(*load());
        LogCapture log(kSettingsTarget);
        const velko::Status saved = c.save(launch);
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_EQ(file_text(), c.file);
        EXPECT_EQ(machine.temp.read("config/settings.json.bak"), array);
        EXPECT_EQ(*current_settings(launch), c.held);
        EXPECT_EQ(*load(), c.held);
        EXPECT_EQ(log.lines(), c.logged);
    }
}

TEST_F(SettingsFileTest, ASaveFailsWhenTheOldFileCantBeReadNow)
{
    fs::create_directories(machine.settings_file());
    // A save reads the old file first; when that read fails, nothing is written and the directory
    // stays.
    auto written = write_settings_file(default_settings(kTestSource), machine.settings_file());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Couldn't read " + machine.settings_file().native() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(machine.settings_file()));
}

TEST(SettingsKeys, SetOrRemoveKeepsPlacesAndSwapsTheLastIntoARemovedOne)
{
    // An empty value removes the key and moves the last member into its place: taking baseChannel
    // out of source, baseChannel, injectorChannel, appChannel, community puts community second.
    // Removing an absent key changes nothing, setting an existing key keeps its place, and a new
    // key goes last.
    const nlohmann::ordered_json start = nlohmann::ordered_json::parse(
        R"({"source": "s", "baseChannel": "b", "injectorChannel": "i", "appChannel": "a", "community": {}})");
    struct Case {
        const char* key;
        const char* value;
        const char* order;
    };
    const std::vector<Case> cases = {
        {"baseChannel", "", "source community injectorChannel appChannel"},
        {"community", "", "source baseChannel injectorChannel appChannel"},
        {"source", "", "community baseChannel injectorChannel appChannel"},
        {"library", "", "source baseChannel injectorChannel appChannel community"},
        {"injectorChannel", "dev", "source baseChannel injectorChannel appChannel community"},
        {"note", "x", "source baseChannel injectorChannel appChannel community note"},
    };
    for (const auto& c : cases) {
        nlohmann::ordered_json object = start;
        set_or_remove_key(object, c.key, c.value);
        std::string order;
        for (const auto& item : object.items()) order += (order.empty() ? "" : " ") + item.key();
        EXPECT_EQ(order, c.order) << c.key << "=" << c.value;
        // An empty value means removal, so only set values are compared.
        if (*c.value != '\0') {
            EXPECT_EQ(object[c.key], c.value);
        }
    }
    EXPECT_EQ(start["community"], nlohmann::ordered_json::object());
}

TEST(SettingsFrontEnd, DefaultsAreEmptyTextsAndTheFormReadsBackTheSame)
{
    // Values equal to the defaults, and an absent library, become empty strings in the form.
    auto defaults = settings_for_front_end(default_settings(kTestSource), kTestSource);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->dump(), R"({"source":"","baseChannel":"","injectorChannel":"","appChannel":"","library":"","community":{}})");

    const Settings custom = settings("/srv/src", "beta", "stable", "dev", fs::path("/lib"),
                                     {{"msfs2024", " /a "}, {"msfs2020", ""}});
    auto form = settings_for_front_end(custom, kTestSource);
    ASSERT_TRUE(form);
    // The form parses back to the same settings, the untrimmed and empty community values
    // included.
    auto back = parse_settings(form->dump(), kTestSource);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, custom);

    Settings bad = custom;
    // A path that is not valid UTF-8 cannot go into the form and is refused.
    bad.community["msfs2020"] = fs::path("/x\xff");
    auto refused = settings_for_front_end(bad, kTestSource);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
}

TEST(LaunchState, HoldsTheSettingsOrTheLoadErrorText)
{
    Launch loaded(default_settings(kTestSource));
    EXPECT_EQ(*current_settings(loaded), default_settings(kTestSource));
    // A failed load is held as its error, context included, and current_settings hands it back.
    Launch failed(velko::Result<Settings>(velko::Error("bad").context("outer")));
    auto error = current_settings(failed);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().lines(), std::vector<std::string>{"outer: bad"});
}

// ---- developer channels ----

TEST(DeveloperChannels, NamesAreTrimmedAndOnlyAnExactStableAppChannelIsBlanked)
{
    // All three names are trimmed, and only an app channel that is exactly stable after trimming
    // becomes blank, so " Stable " stays as Stable. Empty names pass validation, while a dot, a
    // space or a non-ASCII letter is refused.
    EXPECT_EQ(developer_channels(" beta ", "stable", "stable"), (DeveloperChannels{"beta", "stable", ""}));
    EXPECT_EQ(developer_channels("", "", " Stable "), (DeveloperChannels{"", "", "Stable"}));
    EXPECT_TRUE(valid_channel_name({"a-b_9", "", "Z"}));
    for (const DeveloperChannels& bad : {DeveloperChannels{"a.b", "", ""}, DeveloperChannels{"", "a b", ""},
                                         DeveloperChannels{"", "", "é"}}) {
        auto refused = valid_channel_name(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "Channel names use only letters, numbers, - and _.");
    }
}

class DeveloperChannelsStore : public SettingsFileTest {
protected:
    velko::Status store(Launch& launch, DeveloperChannels channels)
    {
        return store_developer_channels(launch, SettingsApp{env, lock}, channels);
    }
};

TEST_F(DeveloperChannelsStore, SetsOrRemovesOnlyTheChannelKeysAndReloadsLaunch)
{
    write_file(R"({"baseChannel": "old", "library": "/lib", "note": [1], "appChannel": "x", "community": {}})");
    Launch launch(default_settings(kTestSource));
    // Worked order: baseChannel is set in place, injectorChannel goes after community, and
    // removing appChannel then moves it into that slot. The result is baseChannel, library, note,
    // injectorChannel, community, with note and library untouched.
    ASSERT_TRUE(store(launch, developer_channels(" beta ", "stable", "stable")));
    // The injector channel is appended; the removed app channel's place goes to the last member.
    EXPECT_EQ(file_text(), "{\n"
                           "  \"baseChannel\": \"beta\",\n"
                           "  \"library\": \"/lib\",\n"
                           "  \"note\": [\n    1\n  ],\n"
                           "  \"injectorChannel\": \"stable\",\n"
                           "  \"community\": {}\n"
                           "}");
    // Launch is reloaded from the written file, so it takes library from the file instead of
    // keeping its defaults.
    EXPECT_EQ(*current_settings(launch), settings(std::string(kTestSource), "beta", "stable", "stable",
                                                  fs::path("/lib")));

    write_file(R"({"baseChannel": "b", "injectorChannel": "i", "appChannel": "a", "community": {}})");
    // Three blank names remove all three channel keys and leave the rest.
    ASSERT_TRUE(store(launch, developer_channels("", "", "")));
    EXPECT_EQ(file_text(), "{\n  \"community\": {}\n}");
}

TEST_F(DeveloperChannelsStore, RefusalsWriteNothing)
{
    write_file("{}");
    // A Launch holding a load error refuses with that error, and an invalid name is refused as
    // well; neither touches the file.
    Launch failed(velko::Result<Settings>(velko::Error("the load error")));
    auto refused = store(failed, developer_channels("beta", "", ""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the load error");

    Launch launch(default_settings(kTestSource));
    refused = store(launch, developer_channels("be.ta", "", ""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Channel names use only letters, numbers, - and _.");
    EXPECT_EQ(file_text(), "{}");
}

TEST_F(DeveloperChannelsStore, AFileThatIsNoLongerJsonIsKeptAsABackupAndTheLogSaysSo)
{
    LogCapture log(kSettingsTarget);
    // The unclosed object cannot be read, so it goes to the backup. The new file holds only the
    // channel key, without the library or community the old file had.
    write_file(R"({"library": "/lib", "community": {"msfs2024": "/c"})");
    Launch launch(default_settings(kTestSource));
    ASSERT_TRUE(store(launch, developer_channels("beta", "", "")));
    EXPECT_EQ(file_text(), "{\n  \"baseChannel\": \"beta\"\n}");
    EXPECT_EQ(machine.temp.read("config/settings.json.bak"), R"({"library": "/lib", "community": {"msfs2024": "/c"})");
    EXPECT_EQ(*current_settings(launch), settings(std::string(kTestSource), "beta", "stable", "stable"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "warning Developer channels saved over a settings file that could not be read; the "
                               "old file was kept as " +
                               (machine.config_folder() / "settings.json.bak").native()});
}

TEST_F(DeveloperChannelsStore, AReloadFailureStillAnswersSuccessAndLaunchTakesItsText)
{
    // This text is valid JSON but not valid settings. The store edits it as JSON, keeps the null
    // community, appends baseChannel and makes no backup. The reload then fails and Launch holds
    // the parse sentence, while the store still succeeds.
    write_file(R"({"community": null})");
    Launch launch(default_settings(kTestSource));
    ASSERT_TRUE(store(launch, developer_channels("beta", "", "")));
    EXPECT_EQ(file_text(), "{\n  \"community\": null,\n  \"baseChannel\": \"beta\"\n}");
    EXPECT_FALSE(exists("settings.json.bak"));
    auto held = current_settings(launch);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message(), parse_error_text(machine.settings_file()));
}

} // namespace
