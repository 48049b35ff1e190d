/*
 * Checks write_layout, which takes a package root, an install state, a manifest JSON and
 * optionally file metadata already gathered per unit. It writes layout.json, listing every
 * recorded file with its size and date as found on disk, and rewrites manifest.json with
 * total_package_size as a 20-digit zero-padded string. The tests pin the exact output text: path
 * order, duplicate entries, null and non-object manifests, and number formatting. They also check
 * that a failure leaves neither file behind and that the total stops growing at the 64-bit
 * maximum.
 */
#include "velko/install/layout.hpp"

#include "package_fixture.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace velko::install;
using velko::manifest::InstallState;
using Json = nlohmann::ordered_json;

namespace {

class LayoutTest : public PackageFolderTest {
protected:
    // Writes a file with a known last-write time.
    void file(const std::string& rel, std::string_view content, time_t sec, long nsec = 0)
    {
        const fs::path p = write(rel, content);
        const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
        // The same time goes into both access and modification, and flag 0 follows symlinks, so
        // the file itself carries the date the layout reads back.
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }

    static InstallState state_of(std::map<std::string, std::vector<std::string>> units)
    {
        InstallState s;
        for (auto& [id, paths] : units)
            for (auto& p : paths) s.units[id].files.push_back({p, 999, ""});
        return s;
    }
};

TEST_F(LayoutTest, NullManifestWritesNothing)
{
    write("layout.json", "old");
    // A null manifest succeeds but skips both writes, so the old layout.json survives.
    ASSERT_TRUE(write_layout(root, state_of({}), nullptr).has_value());
    EXPECT_EQ(read("layout.json"), "old");
    EXPECT_FALSE(exists("manifest.json"));
}

TEST_F(LayoutTest, EmptyStateGivesEmptyContentAndZeroTotal)
{
    ASSERT_TRUE(write_layout(root, state_of({}), Json::parse(R"({"title": "T"})")).has_value());
    // The total is still written when the state is empty, padded to twenty zeros.
    EXPECT_EQ(read("layout.json"), "{\n  \"content\": []\n}");
    EXPECT_EQ(read("manifest.json"),
              "{\n  \"title\": \"T\",\n  \"total_package_size\": \"00000000000000000000\"\n}");
}

TEST_F(LayoutTest, EntriesSortByPathBytesWithDiskSizesAndDates)
{
    file("a.txt", "12345", 0, 0);
    file("A.txt", "1", 1, 999999999);
    file("a.txt.more/x", "12", 1700000000, 123456789);
    // "a.txt" is recorded by both units: listed twice, counted twice.
    const InstallState state = state_of({{"u2", {"a.txt.more/x", "a.txt"}}, {"u1", {"a.txt", "A.txt"}}});
    // The manifest's own total_package_size of 7 is replaced by the sum of the listed disk sizes:
    // 5+5+1+2 = 13.
    const Json manifest = Json::parse(R"({"a": 1, "total_package_size": 7, "z": [1.5, "/\u00e9"]})");
    ASSERT_TRUE(write_layout(root, state, manifest).has_value());

    const Json layout = Json::parse(read("layout.json"));
    // Byte order puts 'A' (0x41) before 'a' (0x61), and "a.txt" before "a.txt.more/x" as its
    // prefix. Dates are sec*10^7 + nsec/100 + 116444736000000000; for example, 1*10^7 + 9999999
    // gives ...19999999.
    const Json expected = Json::parse(R"({"content": [
        {"path": "A.txt", "size": 1, "date": 116444736019999999},
        {"path": "a.txt", "size": 5, "date": 116444736000000000},
        {"path": "a.txt", "size": 5, "date": 116444736000000000},
        {"path": "a.txt.more/x", "size": 2, "date": 133444736001234567}]})");
    EXPECT_EQ(layout, expected);
    EXPECT_EQ(read("manifest.json"), "{\n  \"a\": 1,\n  \"total_package_size\": \"00000000000000000013\",\n"
                                     "  \"z\": [\n    1.5,\n    \"/\xC3\xA9\"\n  ]\n}");
}

TEST_F(LayoutTest, NonObjectManifestIsWrittenBackUnchanged)
{
    file("f", "abc", 10);
    ASSERT_TRUE(write_layout(root, state_of({{"u", {"f"}}}), Json::parse("[1, \"x\"]")).has_value());
    // A non-object manifest gets no total key but is still pretty-printed back.
    EXPECT_EQ(read("manifest.json"), "[\n  1,\n  \"x\"\n]");
}

TEST_F(LayoutTest, UnreadableFilesAndOldDatesWriteNothing)
{
    struct Case {
        const char* name;
        time_t sec;
        const char* error;
    };
    for (const Case& c : {Case{"old", -1, "second time provided was later than self"},
                          Case{"missing", 0, "No such file or directory"}}) {
        // A zero sec means the file is never created, giving the missing-file error; -1 creates a
        // file with a date before zero.
        if (c.sec) file(c.name, "x", c.sec);
        auto failed = write_layout(root, state_of({{"u", {c.name}}}), Json::object());
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().message(), c.error);
        // Neither case creates an output, so the state left by one loop pass cannot mask the next.
        EXPECT_FALSE(exists("layout.json"));
        EXPECT_FALSE(exists("manifest.json"));
    }
}

// Sizes past what 64 bits hold (as the install check may have read them) stop at the largest total.
TEST_F(LayoutTest, TotalSaturates)
{
    const InstallState state = state_of({{"u", {"big1", "big2"}}});
    const velko::platform::FileMeta huge{velko::platform::EntryType::file, uint64_t{1} << 63, {0, 0}};
    // Passing seen metadata supplies sizes without touching disk; 2^63 + 2^63 would wrap to 0, so
    // the sum caps at UINT64_MAX.
    const SeenFiles seen{{"u", {huge, huge}}};
    ASSERT_TRUE(write_layout(root, state, Json::object(), seen).has_value());
    EXPECT_EQ(read("manifest.json"), "{\n  \"total_package_size\": \"18446744073709551615\"\n}");
}

// Integers that fit 64 bits come out as they were read; every other number as the shortest text
// that reads back as the same double, its exponent bare.
TEST_F(LayoutTest, ManifestNumbersInTheirShortestForm)
{
    struct Case {
        const char* read;
        const char* written;
    };
    const Case cases[] = {
        {"1e22", "1e22"},
        {"1e-7", "1e-7"},
        {"1.5e300", "1.5e300"},
        {"100000000000000000000000.0", "1e23"},
        {"18446744073709551616", "18446744073709551616"},
        {"-0", "-0"},
        {"-0.0", "-0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"0", "0"},
        {"1.0", "1"},
        {"1.5", "1.5"},
        {"0.1", "0.1"},
        {"1E+2", "100"},
        {"1000.0", "1e3"},
        {"0.001", "1e-3"},
        {"-2.5E-08", "-2.5e-8"},
        {"123456.789e3", "123456789"},
        {"4.9e-324", "5e-324"},
        {"1.7976931348623157e308", "1.7976931348623157e308"},
    };
    for (const Case& c : cases) {
        // The doubled braces are literal JSON, and the lone {} places the case text as the only
        // packageManifest element.
        const std::string release = fmt::format(
            R"({{"schema": 1, "addon": "a", "version": "1", "packageFolder": "a", "sims": [], "packageManifest": [{}], "units": []}})",
            c.read);
        const auto read_back = velko::manifest::read_release(release);
        ASSERT_TRUE(read_back.has_value()) << c.read;
        ASSERT_TRUE(write_layout(root, state_of({}), read_back->packageManifest).has_value());
        EXPECT_EQ(read("manifest.json"), fmt::format("[\n  {}\n]", c.written)) << c.read;
        const double a = std::strtod(c.read, nullptr);
        const double b = std::strtod(c.written, nullptr);
        // Bit comparison, not ==, so "-0" written as "0" would fail, and each written form must
        // parse to exactly the read double.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.read;
    }
}

} // namespace
