#include "velko/install/state_file.hpp"

#include "velko/base/text.hpp"
#include "velko/platform/fs.hpp"

namespace velko::install {
namespace fs = std::filesystem;
namespace {

// A part is plain when the system would see exactly one name under the folder: not empty, no
// "." or "..", no drive or separator, and no NUL (the name would be cut there).
bool is_plain_part(std::string_view part)
{
    if (part.empty() || part == "." || part == "..") return false;
    return part.find_first_of(std::string_view(":\\\0", 3)) == std::string_view::npos;
}

} // namespace

Result<std::optional<manifest::InstallState>> read_install_state(const fs::path& folder)
{
    const fs::path file = folder / kStateFileName;
    if (!platform::metadata(file)) return std::optional<manifest::InstallState>();
    const std::string text = TRY(platform::read_file(file));
    if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    auto state = TRY(manifest::read_install_state(text).context("parsing {}", platform::display(file)));
    return std::optional<manifest::InstallState>(std::move(state));
}

Status write_install_state(const fs::path& folder, const manifest::InstallState& state)
{
    const fs::path file = folder / kStateFileName;
    fs::path temp = file;
    temp += manifest::kTemporarySuffix;
    return platform::replace_file(file, temp, manifest::install_state_text(state));
}

Status set_install_channel(const fs::path& folder, std::string_view channel)
{
    auto state = TRY(read_install_state(folder));
    if (!state) return Error::msg("no install record in {}", platform::display(folder));
    state->channel = std::string(channel);
    return write_install_state(folder, *state);
}

bool is_plain_manifest_path(std::string_view manifest_path)
{
    size_t start = 0;
    for (;;) {
        const size_t slash = manifest_path.find('/', start);
        const std::string_view part = manifest_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!is_plain_part(part)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

Result<fs::path> join_manifest_path(const fs::path& base, std::string_view manifest_path)
{
    if (!is_plain_manifest_path(manifest_path)) return Error::msg("unsafe path in manifest: {}", manifest_path);
    // Every part is one plain name, so joining them one by one gives the same text as one append;
    // the check runs this for every recorded file and one allocation keeps it cheap.
    const std::string& prefix = base.native();
    std::string joined;
    joined.reserve(prefix.size() + 1 + manifest_path.size());
    joined += prefix;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += manifest_path;
    return fs::path(std::move(joined));
}

} // namespace velko::install
