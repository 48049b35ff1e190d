#include "velko/platform/spawn.hpp"

#include "velko/base/text.hpp"
#include "velko/platform/fs.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

extern char** environ;

namespace velko::platform {
namespace {

// Frees the spawn attributes and file actions on every way out.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool attr_ok = false;
    bool actions_ok = false;
    ~SpawnSetup()
    {
        if (actions_ok) posix_spawn_file_actions_destroy(&actions);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
};

bool start_reaper(pid_t pid, const ThreadStarter& start)
{
    try {
        start([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Children whose reaper thread could not be started. The program itself is running by then and
// must be reported as started; its exit status waits here (as a zombie, which the process table
// doesn't list) until a later start collects it or manages to start its reaper.
std::mutex unreaped_mutex;
std::vector<pid_t> unreaped;

void reap_in_background(pid_t pid, const ThreadStarter& start)
{
    std::lock_guard lock(unreaped_mutex);
    std::erase_if(unreaped, [&](pid_t waiting) {
        // Also dropped when it is no longer our child to wait for (ECHILD).
        return ::waitpid(waiting, nullptr, WNOHANG) != 0 || start_reaper(waiting, start);
    });
    if (!start_reaper(pid, start)) unreaped.push_back(pid);
}

} // namespace

Result<int> spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                           const std::optional<std::filesystem::path>& working_folder)
{
    SpawnSetup setup;
    if (int rc = posix_spawnattr_init(&setup.attr)) return Error::os_errno(rc);
    setup.attr_ok = true;
    if (int rc = posix_spawn_file_actions_init(&setup.actions)) return Error::os_errno(rc);
    setup.actions_ok = true;
    // A session of its own: the program keeps running when our terminal or process group goes.
    if (int rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID)) return Error::os_errno(rc);
    if (working_folder)
        if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, working_folder->c_str()))
            return Error::os_errno(rc);
    // Only the standard handles go with it: a descriptor of ours left open without close-on-exec
    // (a socket, a file being written) must not live on in a program that outlasts us.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) return Error::os_errno(rc);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, args.data(), environ))
        return Error::os_errno(rc);
    return static_cast<int>(pid);
}

Result<int> start_program(const std::filesystem::path& program,
                          const std::filesystem::path& working_folder,
                          const std::vector<std::string>& args, const ThreadStarter& start_reaper_thread)
{
    // The program is named by its full path, so no search of PATH and no shell are involved.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(program, ec);
    if (ec) return Error::os(ec);
    std::vector<std::string> argv{full.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Windows runs any program file its user may read; here it needs its execute bits, which a
    // program taken over as it was found (unzipped from a Windows archive, say) may lack. Whatever
    // stands in the way here, the start itself reports.
    if (ends_with_ascii_ci(full.filename().string(), ".exe")) (void)add_execute_bits(full);

    const int pid = TRY(spawn_detached(full.string(), argv, working_folder));
    reap_in_background(pid, start_reaper_thread);
    return pid;
}

} // namespace velko::platform
