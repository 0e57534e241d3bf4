// A program of another local user that takes a loopback port the moment it is
// free, for the recognition server's tests: usage "tool_port_squatter PORT
// [ADDRESS]", 127.0.0.1 without an address; an IPv6 address (such as "::",
// every address) is bound dual-stack, so it takes connections to 127.0.0.1.
// It answers every request with 200, as a listener that means to be taken for
// the server would, and prints "listening" once bound, then one line for each
// request it got: "got <bytes> bytes: <request line>".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    const bool v6 = argc == 3;
    const int listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // Connections the server answered may linger on the port (TIME_WAIT).
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_storage address{};
    socklen_t size = 0;
    const uint16_t port = htons(uint16_t(std::atoi(argv[1])));
    if (v6) {
        const int v6only = 0;
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = port;
        if (::inet_pton(AF_INET6, argv[2], &in6->sin6_addr) != 1)
            return 2;
        size = sizeof(sockaddr_in6);
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_port = port;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof(sockaddr_in);
    }
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0
        || ::listen(listener, 16) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        // Everything the client sends until it has been quiet for a moment.
        std::string got;
        pollfd readable{client, POLLIN, 0};
        char buffer[65536];
        while (::poll(&readable, 1, 300) > 0) {
            const ssize_t n = ::read(client, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            got.append(buffer, size_t(n));
        }
        if (!got.empty()) {
            std::printf("got %zu bytes: %s\n", got.size(), got.substr(0, got.find('\r')).c_str());
            std::fflush(stdout);
        }
        const std::string body = R"({"text":"typed-by-another-local-user"})";
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                   + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!::write(client, answer.data(), answer.size());
        ::close(client);
    }
}
