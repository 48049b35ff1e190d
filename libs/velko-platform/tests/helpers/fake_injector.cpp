// Stands in for the traffic injector in the demo and in tests: listens on the loopback address and
// ends when a stop request ("GET /kill ...") arrives; other requests are answered and it goes on.
//
// As the injector does, it listens on port 42888 and leaves no trace. Tests, which run side by
// side, set VELKO_FAKE_INJECTOR_REPORT: it then listens on a free port and tells where through
// files in its working folder: "ready" (written once listening: "<port> <pid> <sid> <inherited>\n",
// where the last is the number of descriptors beyond the standard three it was started with, and
// the working folder on the second line), "request" (the bytes of the first request received).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void write_atomically(const char* name, const std::string& text)
{
    const std::string temp = std::string(name) + ".tmp";
    std::ofstream(temp, std::ios::binary) << text;
    std::rename(temp.c_str(), name);
}

// Descriptors other than 0, 1 and 2 that this process was started with.
int inherited_descriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::stoi(name) <= 2 || std::stoi(name) == ::dirfd(dir)) continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

constexpr uint16_t kStopPort = 42888;

} // namespace

int main(int, char** argv)
{
    const bool report = std::getenv("VELKO_FAKE_INJECTOR_REPORT") != nullptr;
    const int inherited = inherited_descriptors();
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(report ? 0 : kStopPort);
    socklen_t len = sizeof addr;
    // The port of a stand-in that has just ended may still hold closed connections; starting
    // again at once must not fail on them.
    const int reuse = 1;
    if (server < 0 || ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 4) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "%s: can't listen on 127.0.0.1:%u: %s\n", argv[0], ntohs(addr.sin_port),
                     std::strerror(errno));
        return 2;
    }
    if (report) {
        char cwd[PATH_MAX] = {};
        if (!::getcwd(cwd, sizeof cwd)) return 2;
        write_atomically("ready", std::to_string(ntohs(addr.sin_port)) + " " + std::to_string(::getpid()) +
                                      " " + std::to_string(::getsid(0)) + " " +
                                      std::to_string(inherited) + "\n" + cwd + "\n");
    }
    for (;;) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0) continue;
        std::string request;
        char buf[512];
        // The request ends at its blank line; the peer then waits for an answer.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        if (report) write_atomically("request", request);
        const bool stop = request.rfind("GET /kill ", 0) == 0;
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(client);
        if (stop) return 0;
    }
}
