#pragma once
// A temporary package folder with helpers to lay out files and record them.

#include "velko/manifest/hash.hpp"
#include "velko/manifest/records.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class PackageFolderTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view content = "data")
    {
        return tmp.write(rel, content);
    }

    std::string read(const std::filesystem::path& rel) const { return tmp.read(rel); }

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

    velko::testing::TempFolder tmp{"velko-package"};
    std::filesystem::path root = tmp.path();
};
