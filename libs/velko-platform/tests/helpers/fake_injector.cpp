// Stands in for the traffic injector in tests: listens on a free loopback port, tells the test
// where through a file in its working folder, and ends when a stop request arrives.
//
// Files in the working folder: "ready" (written once listening: "<port> <pid> <sid>\n" and the
// working folder on the second line), "request" (the bytes of the first request received).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

void write_atomically(const char* name, const std::string& text)
{
    const std::string temp = std::string(name) + ".tmp";
    std::ofstream(temp, std::ios::binary) << text;
    std::rename(temp.c_str(), name);
}

} // namespace

int main()
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(server, 4) != 0 || ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 2;
    char cwd[PATH_MAX] = {};
    if (!::getcwd(cwd, sizeof cwd)) return 2;
    write_atomically("ready", std::to_string(ntohs(addr.sin_port)) + " " + std::to_string(::getpid()) +
                                  " " + std::to_string(::getsid(0)) + "\n" + cwd + "\n");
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
        write_atomically("request", request);
        const bool stop = request.rfind("GET /kill ", 0) == 0;
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(client);
        if (stop) return 0;
    }
}
