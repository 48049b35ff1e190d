#pragma once
// Small zip blobs written with libzip, and a content folder that publishes them by their SHA-256,
// as a FolderSource reads them.

#include "velko/manifest/hash.hpp"
#include "velko/manifest/records.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velko::install::testing {

inline std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return manifest::hex_lower(digest);
}

inline std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct ZipEntry {
    std::string name;    // a name ending in '/' is written as a folder entry
    std::string content;
    // ZIP_FL_ENC_CP437 stores a name's bytes without the UTF-8 mark.
    zip_flags_t encoding = ZIP_FL_ENC_GUESS;
    bool link = false; // a symbolic link whose target is `content`
};

// The bytes of an archive holding `entries` in order, written through a scratch file.
inline std::string make_zip(const std::vector<ZipEntry>& entries)
{
    std::string scratch = (std::filesystem::temp_directory_path() / "velko-zip-XXXXXX").string();
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) ADD_FAILURE() << "mkstemp";
    ::close(fd);
    int code = 0;
    zip_t* archive = zip_open(scratch.c_str(), ZIP_TRUNCATE, &code);
    if (!archive) ADD_FAILURE() << "zip_open " << code;
    for (const ZipEntry& e : entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            EXPECT_GE(zip_dir_add(archive, e.name.c_str(), e.encoding), 0) << e.name;
            continue;
        }
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, e.encoding);
        EXPECT_GE(index, 0) << e.name;
        if (e.link)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(0120777) << 16);
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::string bytes = read_bytes(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

// A content source's folder: blobs under blobs/<two>/<key>.zip.
class ContentFolder {
public:
    explicit ContentFolder(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const { return root_; }

    // Publishes `bytes` under their own SHA-256 and answers the blob record.
    manifest::Blob publish(const std::string& bytes) const
    {
        manifest::Blob blob{sha256_hex(bytes), bytes.size()};
        write_bytes(root_ / manifest::blob_path(blob), bytes);
        return blob;
    }

    // A unit whose archive holds exactly its files, listed in the same order.
    manifest::Unit unit(const std::string& id, const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& content_hash = "v1") const
    {
        std::vector<ZipEntry> entries;
        for (const auto& [path, content] : files) entries.push_back({path, content});
        return unit_with_archive(id, listed(files), make_zip(entries), content_hash);
    }

    manifest::Unit unit_with_archive(const std::string& id, std::vector<manifest::FileEntry> files,
                                     const std::string& archive, const std::string& content_hash = "v1") const
    {
        manifest::Unit unit;
        unit.id = id;
        unit.contentHash = content_hash;
        unit.blob = publish(archive);
        unit.files = std::move(files);
        return unit;
    }

    static std::vector<manifest::FileEntry> listed(const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::vector<manifest::FileEntry> out;
        for (const auto& [path, content] : files) out.push_back({path, content.size(), sha256_hex(content)});
        return out;
    }

private:
    std::filesystem::path root_;
};

} // namespace velko::install::testing
