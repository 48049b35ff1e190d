/*
 * Turns a verified download into a running installer. install_update sniffs the bytes with
 * installer_kind. A zip is opened by open_zip and vetted whole by plan_archive before anything
 * touches the disk. A private folder from make_private_folder then receives either the unpacked
 * entries or the single file. nsis_command or msi_command builds the argument list, quoting each
 * argument with quote_argument, and an InstallerLauncher (SpawnLauncher unless the context gives
 * one) starts it detached; any failure before the start removes the folder again.
 */
#include "velko/update/installer.hpp"

#include "velko/base/text.hpp"
#include "velko/platform/fs.hpp"
#include "velko/platform/spawn.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <memory>

namespace velko::update {

namespace fs = std::filesystem;

namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

// Backslashes and quotes as the Windows command-line parser reads them back.
void append_quoted(std::string& out, std::string_view arg)
{
    out += '"';
    // A run of backslashes is only counted, then written once the next character shows whether a
    // quote follows it.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
}

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// The source reads straight from `bytes` and frees nothing, so the caller's buffer must outlive
// the returned archive; install_update keeps both within one call.
UpdateResult<ZipPtr> open_zip(std::string_view bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // No consistency check: it refuses a streamed archive, whose local headers leave the CRC and
    // sizes to a data descriptor. Every entry's CRC is still checked as it is read.
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        std::string text = fmt::format("the installer archive can't be read: {}", zip_error_strerror(&error));
        // A source the archive did not take over is freed here; on success the archive owns it,
        // and zip_discard releases both.
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        return fail(UpdateErrorKind::ArchiveInvalid, std::move(text));
    }
    zip_error_fini(&error);
    // zip_discard closes without writing anything back, which fits an archive opened read-only.
    return ZipPtr(archive, zip_discard);
}

// A plain relative name: no root, drive or empty, "." or ".." part, with either separator.
bool is_plain_relative(std::string_view name)
{
    // A colon anywhere is refused, which also covers drive-relative names such as C:foo.
    if (name.empty() || name.find(':') != std::string_view::npos) return false;
    if (name.back() == '/') name.remove_suffix(1); // a folder entry
    size_t start = 0;
    for (;;) {
        // Example: "/etc/x" yields an empty first part and fails, "a\\b" and "a/b/" pass, and
        // "a//b" and "a/../b" fail.
        const size_t sep = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, sep - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (sep == name.size()) return true;
        start = sep + 1;
    }
}

// Reads the Unix mode from the upper 16 bits of the external attributes. Entries made on other
// systems, or whose attributes can't be read, are not treated as links.
bool is_link_entry(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The index of the chosen entry and the kind that later decides which launch command is built.
struct ArchivePlan {
    zip_uint64_t installer_index = 0;
    InstallerKind kind = InstallerKind::Nsis;
};

// Every entry checked before anything is written: plain names, no links, a bounded size, and an
// installer among them.
UpdateResult<ArchivePlan> plan_archive(zip_t* archive, uint64_t max_unpacked)
{
    // Stays empty until the first file ending in .exe or .msi; later matches are ignored.
    std::optional<ArchivePlan> plan;
    uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return fail(UpdateErrorKind::ArchiveInvalid, "the installer archive has an unreadable entry");
        const std::string_view name = st.name;
        if (!is_plain_relative(name))
            return fail(UpdateErrorKind::ArchiveInvalid,
                        fmt::format("the installer archive has an entry that is no plain relative name: {}",
                                    debug_quote(name)));
        if (is_link_entry(archive, static_cast<zip_uint64_t>(i)))
            return fail(UpdateErrorKind::ArchiveInvalid,
                        fmt::format("the installer archive has an entry that is a link, and links are refused: {}",
                                    debug_quote(name)));
        // Written as a subtraction so that total plus size can't overflow: with a limit of 100 and
        // 90 already counted, an entry of 20 fails because 20 > 10. Entries with no recorded size
        // count as 0 here, and unpack recounts the real bytes.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > max_unpacked - total)
            return fail(UpdateErrorKind::ArchiveInvalid,
                        fmt::format("the installer archive unpacks to more than {} bytes", max_unpacked));
        total += (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        // A folder entry such as "setup.exe/" is never chosen as the installer.
        if (plan || name.back() == '/') continue;
        // Matched case-insensitively, so SETUP.EXE counts; an .exe is started as an NSIS
        // installer.
        if (ends_with_ascii_ci(name, ".exe")) plan = ArchivePlan{static_cast<zip_uint64_t>(i), InstallerKind::Nsis};
        else if (ends_with_ascii_ci(name, ".msi")) plan = ArchivePlan{static_cast<zip_uint64_t>(i), InstallerKind::Msi};
    }
    if (!plan) return fail(UpdateErrorKind::ArchiveInvalid, "the installer archive holds no .exe or .msi file");
    return *plan;
}

UpdateResult<void> file_system_error(const Error& error) { return fail(UpdateErrorKind::FileSystem, error.message()); }

// A new file only: an existing name or a link in its place fails.
Status write_new_file(const fs::path& path, std::string_view bytes)
{
    // O_EXCL and O_NOFOLLOW make the call fail on any existing name or link, and mode 0700 lets
    // only the owner run the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return Error::os_errno(errno).context("creating {}", platform::display(path));
    platform::UniqueFd file(fd);
    TRY(platform::write_all(file.get(), bytes).context("writing {}", platform::display(path)));
    // Closed before the start: a file still open for writing can't be run.
    return file.close().context("writing {}", platform::display(path));
}

// Creates each level of `relative` below `root` in turn. A level that already exists is accepted,
// so repeated folder entries do no harm.
Status make_folders(const fs::path& root, const fs::path& relative)
{
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            return Error::os_errno(errno).context("creating {}", platform::display(at));
    }
    return ok();
}

// Unpacks every entry below `folder`, counting the bytes really read against the limit.
Status unpack(zip_t* archive, const fs::path& folder, uint64_t max_unpacked)
{
    uint64_t total = 0;
    // One 64 KiB buffer is reused for every entry.
    std::string buffer(1 << 16, '\0');
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // Relies on plan_archive having accepted every name, so none is empty and name.back() has
        // a character to read.
        std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        // Backslashes become '/' so std::filesystem splits the name into folders, the same way
        // is_plain_relative read it.
        for (char& c : name)
            if (c == '\\') c = '/';
        const fs::path relative(name);
        if (name.back() == '/') {
            TRY(make_folders(folder, relative));
            continue;
        }
        TRY(make_folders(folder, relative.parent_path()));
        const fs::path target = folder / relative;
        // The same exclusive open as write_new_file: an archive naming one file twice fails on the
        // second copy with EEXIST instead of overwriting the first.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd < 0) return Error::os_errno(errno).context("creating {}", platform::display(target));
        platform::UniqueFd out(fd);
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0),
                                                              zip_fclose);
        if (!in) return Error::msg("can't read {} from the installer archive", name);
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) return Error::msg("can't read {} from the installer archive", name);
            if (n == 0) break;
            // Counted from what zip_fread really returns, so an entry whose stored size
            // understates its data still stops at the limit.
            total += static_cast<uint64_t>(n);
            if (total > max_unpacked) return Error::msg("the installer archive unpacks to more than {} bytes", max_unpacked);
            TRY(platform::write_all(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n))));
        }
        // Closed before the next entry, so a close error is reported against this file.
        TRY(out.close().context("writing {}", platform::display(target)));
    }
    return ok();
}

// Example: "My App" becomes "my-app".
std::string folder_prefix(std::string_view app_name)
{
    std::string out;
    for (char c : app_name) out += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Uses context.temp_root when it is set, otherwise the system temporary folder.
Result<fs::path> make_private_folder(const InstallContext& context, const OfferedUpdate& offer)
{
    fs::path root = context.temp_root;
    if (root.empty()) {
        std::error_code ec;
        root = fs::temp_directory_path(ec);
        if (ec) return Error::os(ec).context("finding the temporary folder");
    }
    // The version is a checked semantic version: letters, digits, '.', '-' and '+' only.
    std::string templ = (root / fmt::format("{}-{}-XXXXXX", folder_prefix(offer.app_name), offer.version)).string();
    // mkdtemp replaces the six X's in place and creates a folder only its owner can use; the final
    // name is read back from templ.
    if (::mkdtemp(templ.data()) == nullptr)
        return Error::os_errno(errno).context("creating a folder in {}", platform::display(root));
    return fs::path(templ);
}

// Returns nothing when the variable is unset.
std::optional<std::string> process_env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

// Looks only at leading bytes: "MZ" means NSIS, a fixed eight-byte signature means MSI, and any of
// four "PK" prefixes means a zip. An input shorter than a signature, such as the first seven MSI
// bytes, gives no kind.
std::optional<InstallerKind> installer_kind(std::string_view bytes)
{
    if (starts_with_bytes(bytes, "MZ")) return InstallerKind::Nsis;
    if (starts_with_bytes(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return InstallerKind::Msi;
    for (std::string_view zip : {std::string_view("PK\x03\x04"), std::string_view("PK\x05\x06"),
                                 std::string_view("PK\x07\x08"), std::string_view("PK00PK\x03\x04")}) {
        if (starts_with_bytes(bytes, zip)) return InstallerKind::Zip;
    }
    return std::nullopt;
}

std::string quote_argument(std::string_view arg)
{
    // An argument with no space, tab, newline, vertical tab or quote passes through unchanged,
    // backslashes included, as in C:\dir\. The empty argument must be quoted so that it survives
    // as "".
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out;
    append_quoted(out, arg);
    return out;
}

LaunchCommand nsis_command(const std::string& installer, std::span<const std::string> args)
{
    // The four fixed switches come first, then each argument as its own quoted parameter.
    LaunchCommand command{installer, {"/P", "/UPDATE", "/R", "/ARGS"}};
    for (const std::string& arg : args) command.parameters.push_back(quote_argument(arg));
    return command;
}

LaunchCommand msi_command(const std::string& package, std::span<const std::string> args,
                          const std::optional<std::string>& system_root)
{
    // With SYSTEMROOT set, the full path under System32 is used; otherwise the bare msiexec.exe is
    // left to the search path.
    LaunchCommand command{system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe",
                          {"/i", quote_argument(package), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"}};
    // Each argument is quoted on its own and joined with single spaces. Example: {"a b", "c"}
    // joins to "a b" c, and the value becomes LAUNCHAPPARGS="""a b"" c".
    std::string joined;
    for (const std::string& arg : args) {
        if (!joined.empty()) joined += ' ';
        joined += quote_argument(arg);
    }
    // Inside the property's quotes msiexec reads a doubled quote as one.
    std::string value = "LAUNCHAPPARGS=\"";
    for (char c : joined) value += c == '"' ? std::string("\"\"") : std::string(1, c);
    value += '"';
    command.parameters.push_back(std::move(value));
    return command;
}

Status SpawnLauncher::start(const LaunchCommand& command)
{
    // The program path also goes in as argv[0], ahead of the parameters.
    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.parameters.begin(), command.parameters.end());
    // The installer outlives this program, so it gets none of our descriptors (the log file, the
    // connection to the update server).
    if (auto pid = platform::spawn_detached(command.program, argv); !pid)
        return std::move(pid.error()).context("starting {}", command.program);
    return ok();
}

UpdateResult<void> install_update(const VerifiedInstaller& installer, const OfferedUpdate& offer,
                                  const InstallContext& context)
{
    // `bytes` views the verified installer, which outlives the archive opened over it below.
    const std::string_view bytes = installer.bytes();
    const auto kind = installer_kind(bytes);
    if (!kind) return fail(UpdateErrorKind::InstallerUnknown, "the downloaded file is not a recognised installer");

    // A zip is checked whole before its folder is made.
    ZipPtr archive(nullptr, zip_discard);
    // For a plain installer the index is unused and the kind comes from sniffing; for a zip,
    // plan_archive replaces both.
    ArchivePlan plan{0, *kind};
    if (*kind == InstallerKind::Zip) {
        auto opened = open_zip(bytes);
        if (!opened) return tl::unexpected(std::move(opened.error()));
        archive = std::move(*opened);
        auto planned = plan_archive(archive.get(), context.max_unpacked);
        if (!planned) return tl::unexpected(std::move(planned.error()));
        plan = *planned;
    }

    // Made only after every check above has passed, so a rejected zip leaves nothing on disk. From
    // here on, discard_folder ignores the result of the removal so that the original error is the
    // one reported.
    auto folder = make_private_folder(context, offer);
    if (!folder) return file_system_error(folder.error());
    // Until the installer has started, a failure takes the folder and whatever was written in it.
    const auto discard_folder = [&](const Error& error) {
        (void)platform::remove_tree(*folder);
        return file_system_error(error);
    };
    fs::path path;
    if (archive) {
        if (auto st = unpack(archive.get(), *folder, context.max_unpacked); !st) return discard_folder(st.error());
        // The installer is the entry plan_archive chose, with backslashes turned to '/' as unpack
        // did, so the path names the file just written.
        std::string name = zip_get_name(archive.get(), plan.installer_index, 0);
        for (char& c : name)
            if (c == '\\') c = '/';
        path = *folder / name;
    } else {
        // Example: app "My App" offering 1.2.0 as an MSI is written as my-app-1.2.0-setup.msi.
        path = *folder / fmt::format("{}-{}-setup.{}", folder_prefix(offer.app_name), offer.version,
                                     plan.kind == InstallerKind::Msi ? "msi" : "exe");
        if (auto st = write_new_file(path, bytes); !st) return discard_folder(st.error());
    }

    // The first element of program_args is left out and only the rest is handed to the installer;
    // an empty list hands over nothing.
    const std::span<const std::string> args =
        offer.program_args.empty() ? std::span<const std::string>() : std::span(offer.program_args).subspan(1);
    // A zip plan only ever picks Nsis or Msi, so every kind reaching here is one of those two.
    const LaunchCommand command = plan.kind == InstallerKind::Nsis
                                      ? nsis_command(path.string(), args)
                                      : msi_command(path.string(), args, (context.env ? context.env : process_env)("SYSTEMROOT"));
    SpawnLauncher spawn;
    // context.launcher, when set, is used instead of spawning a process.
    InstallerLauncher& launcher = context.launcher ? *context.launcher : spawn;
    if (auto st = launcher.start(command); !st) return discard_folder(st.error());
    // From here the folder is kept, since the started installer runs from it; the return below is
    // reached only if exit is unset or returns.
    if (context.exit) context.exit(0);
    return {};
}

} // namespace velko::update
