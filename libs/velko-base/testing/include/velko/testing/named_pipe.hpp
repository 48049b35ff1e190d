#pragma once
// A named pipe where a file is expected, and a guard for code that must not wait on one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace velko::testing {

// Makes a named pipe at `path`, with its parent folders.
inline void make_named_pipe(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Runs `call`, which may open the pipe at `pipe` to read or to write. A call still waiting after a
// while is taken to wait for the pipe's other end: the test fails, and the pipe's ends are opened
// from here (what is written into it drained) so that the call ends and the test program doesn't
// hang.
template <typename Call>
auto without_waiting_on(const std::filesystem::path& pipe, Call call)
{
    auto running = std::async(std::launch::async, std::move(call));
    if (running.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "waited on the named pipe " << pipe;
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char drained[65536];
        while (running.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            while (reader >= 0 && ::read(reader, drained, sizeof drained) > 0) {
            }
        }
        if (reader >= 0) ::close(reader);
    }
    return running.get();
}

} // namespace velko::testing
