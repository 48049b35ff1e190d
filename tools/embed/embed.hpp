#pragma once
// The front end's build output as the program carries it: every file Brotli-compressed under its
// path key, and the content-policy sources of its scripts.

#include "velko/base/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velko::embed {

struct SourceFile {
    std::string key;     // "/" + path under the output folder, "/" between parts
    std::string content; // the file's bytes
};

struct FileSet {
    std::vector<SourceFile> files;           // ordered by key, byte-wise
    std::vector<std::string> script_hashes;  // one per ".js" file: the start document's scripts first
};

// Reads every regular file below `dist`. Fails when the folder has no "index.html".
Result<FileSet> collect_files(const std::filesystem::path& dist);

// "'sha256-<base64 of the SHA-256 digest>'": a script source of a content policy.
std::string script_hash(std::string_view content);

// A Brotli stream of the whole content at the best compression.
std::string compress(std::string_view content);

// Writes the blob of compressed files to `blob_path` and the C++ source that defines the table
// over it (`velko::host::frontend_assets()`) to `source_path`.
Status write_embedding(const FileSet& set, const std::filesystem::path& source_path,
                       const std::filesystem::path& blob_path);

} // namespace velko::embed
