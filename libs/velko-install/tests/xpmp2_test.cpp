/*
 * Checks which names count as xpmp2 caches and which caches remove_stale_xpmp2_caches deletes for
 * a list of remembered paths. The CleanUp fixture writes the caches under the package root and
 * runs the clean-up. It then returns the caches still on disk in their given order, so each
 * expectation lists exactly the survivors.
 */
#include "velko/install/xpmp2.hpp"

#include "package_fixture.hpp"

namespace fs = std::filesystem;
using namespace velko::install;

namespace {

using Xpmp2Test = PackageFolderTest;

// A cache name needs at least one character before ".xpmp2.obj" and must end with it, its letters
// matching in any ASCII case.
TEST(Xpmp2CacheName, LongerThanTheSuffixInAnyAsciiCase)
{
    struct Case {
        std::string_view name;
        bool cache;
    };
    for (const Case& c : {Case{"a.xpmp2.obj", true}, Case{"M.TEX.XPMP2.OBJ", true}, Case{"x/y.Xpmp2.Obj", true},
                          Case{".xpmp2.obj", false}, Case{"a.xpmp2.obj.bak", false}, Case{"a.xpmp2obj", false},
                          Case{"\xC3\xA9.xpmp2.ob\xC3", false}}) {
        EXPECT_EQ(is_xpmp2_cache_name(c.name), c.cache) << c.name;
    }
}

// Lays out cache files, runs the clean-up and reports which of them are left.
class CleanUp : public Xpmp2Test {
protected:
    std::vector<std::string> survivors(const std::vector<std::string>& caches, const std::vector<std::string>& remembered,
                                       const std::map<std::string, velko::manifest::InstalledUnit>& listed = {})
    {
        for (const auto& c : caches) write(c);
        auto cleaned = remove_stale_xpmp2_caches(root, remembered, listed);
        EXPECT_TRUE(cleaned.has_value()) << cleaned.error().message();
        std::vector<std::string> left;
        for (const auto& c : caches)
            if (exists(c)) left.push_back(c);
        return left;
    }
};

TEST_F(CleanUp, ReplacedModelTakesItsCachesOnly)
{
    // Caches in m whose name, in any case, is the model's stem or the stem followed by more
    // dot-parts are removed; "planes", other stems, the subfolder and the model itself stay.
    EXPECT_EQ(survivors({"m/plane.xpmp2.obj", "m/plane.skin.xpmp2.obj", "m/PLANE.X.XPMP2.OBJ", "m/planes.xpmp2.obj",
                         "m/other.xpmp2.obj", "m/sub/plane.xpmp2.obj", "m/plane.obj"},
                        {"m/Plane.OBJ"}),
              (std::vector<std::string>{"m/planes.xpmp2.obj", "m/other.xpmp2.obj", "m/sub/plane.xpmp2.obj",
                                        "m/plane.obj"}));
}

TEST_F(CleanUp, RemovedTextureMatchesTheRestOfTheBase)
{
    // A cache goes only when its name minus its first dot-part is a remembered stem: "a.skin" and
    // "B.SKIN" match, while "skin", "a.skinny" and "a.b.skin" don't.
    EXPECT_EQ(survivors({"t/a.skin.xpmp2.obj", "t/B.SKIN.xpmp2.obj", "t/a.skinny.xpmp2.obj", "t/skin.xpmp2.obj",
                         "t/a.b.skin.xpmp2.obj"},
                        {"t/Skin.png", "t/skin.dds"}),
              (std::vector<std::string>{"t/a.skinny.xpmp2.obj", "t/skin.xpmp2.obj", "t/a.b.skin.xpmp2.obj"}));
}

TEST_F(CleanUp, CacheNamesAddNoStemAndTopLevelPathsCleanTheRoot)
{
    // A remembered cache name yields no stem, and a path without a folder cleans only the root.
    EXPECT_EQ(survivors({"x.xpmp2.obj", "top.xpmp2.obj", "d/x.xpmp2.obj"}, {"x.xpmp2.obj", "top.obj", "d/readme"}),
              (std::vector<std::string>{"x.xpmp2.obj", "d/x.xpmp2.obj"}));
}

TEST_F(CleanUp, FoldersDifferingInCaseAreBothVisitedAndMissingOnesSkipped)
{
    // "Models" and "models" are separate folders, each cleaned only by its own remembered path,
    // and the missing "gone" causes no failure.
    EXPECT_EQ(survivors({"Models/a.xpmp2.obj", "models/b.xpmp2.obj", "models/a.xpmp2.obj"},
                        {"models/b.obj", "Models/a.obj", "gone/c.obj"}),
              (std::vector<std::string>{"models/a.xpmp2.obj"}));
}

TEST_F(CleanUp, AFileTheInstallListsStays)
{
    // Both listed files stay though their names match; the unlisted m/plane.skin.xpmp2.obj goes.
    velko::manifest::InstalledUnit unit{"h", {{"m/plane.xpmp2.obj", 1, ""}, {"plane.skin.xpmp2.obj", 1, ""}}};
    EXPECT_EQ(survivors({"m/plane.xpmp2.obj", "m/plane.skin.xpmp2.obj", "plane.skin.xpmp2.obj"},
                        {"m/plane.obj", "plane.obj"}, {{"u", unit}}),
              (std::vector<std::string>{"m/plane.xpmp2.obj", "plane.skin.xpmp2.obj"}));
}

TEST_F(CleanUp, FailuresNameTheirPlace)
{
    // A folder under a matching cache name makes the clean-up fail, and the error's first line
    // names its path.
    fs::create_directories(root / "m/plane.xpmp2.obj");
    auto failed = remove_stale_xpmp2_caches(root, {"m/plane.obj"}, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().lines().front(), "removing " + (root / "m/plane.xpmp2.obj").string());

    // A remembered path with an empty component is refused, quoted up to that component.
    EXPECT_EQ(remove_stale_xpmp2_caches(root, {"a//plane.obj"}, {}).error().message(), "unsafe path in manifest: a/");
}

} // namespace
