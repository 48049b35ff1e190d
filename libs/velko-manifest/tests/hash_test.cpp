/*
 * Checks the hashing helpers against fixed references. sha256_file must report the same byte count
 * and digest as a one-shot OpenSSL SHA256 over the same bytes. On paths that aren't regular files
 * it must fail with only the platform's message. hex_lower and blob_path are pinned to exact text.
 */
#include "velko/manifest/hash.hpp"
#include "velko/testing/named_pipe.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <random>

using namespace velko::manifest;
namespace fs = std::filesystem;

namespace {

// Reference digest taken in a single SHA256 call, so it shares no chunking with sha256_file and
// any slip in a read loop shows as a mismatch.
std::string one_shot(const std::string& data)
{
    std::array<unsigned char, 32> d{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
    return hex_lower(d);
}

fs::path write_temp(const std::string& name, const std::string& data)
{
    // The process id keeps parallel test runs apart. The stream is a temporary, so it is flushed
    // and closed before the path is returned.
    fs::path p = fs::temp_directory_path() / ("velko-hash-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(p, std::ios::binary) << data;
    return p;
}

} // namespace

TEST(Sha256File, DigestAndCountAcrossBufferBoundaries)
{
    std::mt19937 rng(7);
    // Sizes sit at zero, one, exactly 1048576, one past it, and five past three times it, so reads
    // that end on or just past those multiples are all compared. The fixed seed makes failures
    // repeatable.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1048576}, size_t{1048577}, size_t{3 * 1048576 + 5}}) {
        std::string data(size, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        auto p = write_temp(std::to_string(size), data);
        auto r = sha256_file(p);
        fs::remove(p);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->size, size);
        EXPECT_EQ(r->sha256, one_shot(data)) << size;
    }
    auto empty = write_temp("empty", "");
    // Pins the empty file's digest to a fixed prefix, independently of one_shot.
    EXPECT_EQ(sha256_file(empty)->sha256.substr(0, 8), "e3b0c442");
    fs::remove(empty);
}

// Anything but a regular file fails unread, a named pipe without waiting for a writer.
TEST(Sha256File, WhatCantBeHashedIsThePlatformErrorAlone)
{
    const velko::testing::TempFolder tmp("velko-hash");
    velko::testing::make_named_pipe(tmp.path() / "pipe");
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {"/nonexistent/velko/file", "No such file or directory"},
        {tmp.path(), "Is a directory"},
        {tmp.path() / "pipe", "Not a regular file"},
    };
    for (const Case& c : cases) {
        const auto r = velko::testing::without_waiting_on(c.path, [&] { return sha256_file(c.path); });
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message(), c.message);
        // Only the missing path counts as not found.
        EXPECT_EQ(r.error().is_not_found(), c.message == "No such file or directory");
    }
}

TEST(HexAndBlobPath, Forms)
{
    std::array<unsigned char, 32> bytes{};
    bytes[0] = 0x0f;
    bytes[31] = 0xa0;
    const std::string hex = hex_lower(bytes);
    EXPECT_EQ(hex.substr(0, 2), "0f");
    EXPECT_EQ(hex.substr(62), "a0");
    const std::string key = "00" + std::string(62, 'b');
    // The key's first two characters name the folder, keeping the key's own letter case.
    EXPECT_EQ(blob_path(Blob{key, 1}), "blobs/00/" + key + ".zip");
    EXPECT_EQ(blob_path(Blob{"AB" + std::string(62, 'c'), 1}), "blobs/AB/AB" + std::string(62, 'c') + ".zip");
}
