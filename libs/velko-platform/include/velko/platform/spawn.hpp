#pragma once
// Starting another program on its own: no shell, a working folder of its choosing, the inherited
// environment and standard handles (no other descriptor), and a new session, so that it outlives
// this process and is not hung up with its terminal. Nothing of ours waits for it; a small reaper
// thread collects its exit status so it doesn't linger as a zombie. When that thread can't be
// started the program still counts as started, and a later start collects its status instead.

#include "velko/base/error.hpp"
#include "velko/base/threads.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velko::platform {

// Starts `program` with `args` after its own name as argv[0], in `working_folder`; gives the new
// process id, or the system's error when the program could not be started (missing, not
// executable, a working folder that can't be entered). A readable `*.exe` is run as Windows runs
// it, being given its execute bits first. `start_reaper_thread` starts the reaper.
Result<int> start_program(const std::filesystem::path& program,
                          const std::filesystem::path& working_folder,
                          const std::vector<std::string>& args = {},
                          const ThreadStarter& start_reaper_thread = start_thread);

// Starts a program in a session of its own with the inherited environment and only the standard
// handles, and leaves it running: nothing waits for it here. `argv` begins with the program's own
// name. A `program` without a slash is looked up on PATH; without a working folder it keeps ours.
Result<int> spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                           const std::optional<std::filesystem::path>& working_folder = std::nullopt);

// The program starter as an interface, so callers can be tested without starting anything.
class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    virtual Result<int> start(const std::filesystem::path& program,
                              const std::filesystem::path& working_folder) = 0;
};

class SystemProgramStarter final : public ProgramStarter {
public:
    Result<int> start(const std::filesystem::path& program,
                      const std::filesystem::path& working_folder) override
    {
        return start_program(program, working_folder);
    }
};

} // namespace velko::platform
