#pragma once
// A temporary package folder with helpers to lay out files and record them.

#include "velko/manifest/hash.hpp"
#include "velko/manifest/records.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class PackageFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (std::filesystem::temp_directory_path() / "velko-package-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::filesystem::path write(const std::filesystem::path& rel, std::string_view content = "data")
    {
        const std::filesystem::path p = root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    std::string read(const std::filesystem::path& rel) const
    {
        std::ifstream in(root / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool exists(const std::filesystem::path& rel) const
    {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(root / rel, ec));
    }

    // The entry for a file written with `write`, as a release would record it.
    velko::manifest::FileEntry entry(const std::string& rel) const
    {
        const auto digest = velko::manifest::sha256_file(root / rel);
        return {rel, digest->size, digest->sha256};
    }

    std::filesystem::path root;
};
