/*
 * mkdtemp makes a uniquely named folder under the system temporary directory. The destructor
 * deletes it with everything below it. write and read take paths relative to that folder. Copying
 * is deleted so that two objects never remove the same folder.
 */
#pragma once
// A fresh temporary folder for one test, removed with everything in it at the end.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace velko::testing {

class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "velko-test")
    {
        // mkdtemp rewrites the trailing six X characters in place, so the template must sit in a
        // writable buffer; the prefix "velko-test" gives "<temp>/velko-test-XXXXXX" before the
        // call.
        std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // A failure only marks the test failed; construction goes on and path_ keeps the unchanged
        // template.
        if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "can't make a temporary folder";
        path_ = templ;
    }
    ~TempFolder()
    {
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes a file below the folder, making its parents.
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view content = "x") const
    {
        const std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    std::string read(const std::filesystem::path& rel) const
    {
        // A file that can't be opened inserts nothing, so it reads as an empty string.
        std::ifstream in(path_ / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path path_;
};

} // namespace velko::testing
