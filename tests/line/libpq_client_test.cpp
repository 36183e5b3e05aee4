// The libpq each build links, without a server: its version, and how it
// reports a connection it cannot make, so that a failed send can tell the
// user why.
#include <libpq-fe.h>
#include <pg_config.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using testing::AllOf;
using testing::HasSubstr;

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Connection connect(const std::string& conninfo) { return {PQconnectdb(conninfo.c_str()), &PQfinish}; }

// A loopback port no one listens on: one the system has just handed out and
// been given back.
int unused_loopback_port() {
#ifdef _WIN32
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) throw std::runtime_error("WSAStartup failed");
    const auto close_socket = [](SOCKET s) { closesocket(s); WSACleanup(); };
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) throw std::runtime_error("no socket");
#else
    const auto close_socket = [](int s) { close(s); };
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) throw std::runtime_error("no socket");
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close_socket(s);
    if (!bound) throw std::runtime_error("no loopback port to be had");
    return ntohs(address.sin_port);
}

// Cases that need no server; those with one get a fixture of their own.
struct LibpqWithoutServer : testing::Test {
    // A server that is not there: nothing listens on the port.
    std::string refused_conninfo = "host=127.0.0.1 port=" + std::to_string(unused_loopback_port()) +
                                   " dbname=x connect_timeout=2";
};

TEST_F(LibpqWithoutServer, IsTheClientOfPostgreSql15AndOfItsOwnHeaders) {
    EXPECT_EQ(PQlibVersion() / 10000, 15);
    EXPECT_EQ(PQlibVersion(), PG_VERSION_NUM);
}

TEST_F(LibpqWithoutServer, RefusedConnectionIsBadAndNamesTheServerAndTheRefusal) {
    const Connection connection = connect(refused_conninfo);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(PQstatus(connection.get()), CONNECTION_BAD);
    const std::string port = PQport(connection.get());
    // Windows words the refusal in the system's language; its code
    // (WSAECONNREFUSED) is the same in every one.
#ifdef _WIN32
    const std::string refusal = "10061";
#else
    const std::string refusal = "Connection refused";
#endif
    EXPECT_THAT(PQerrorMessage(connection.get()),
                AllOf(HasSubstr("\"127.0.0.1\", port " + port), HasSubstr(refusal)));
}

TEST_F(LibpqWithoutServer, TlsAskedOfALibpqWithoutItIsRefusedSayingSo) {
    if (const char* tls = PQsslAttribute(nullptr, "library")) {
        GTEST_SKIP() << "this libpq has TLS (" << tls << ")";
    }
    const Connection connection = connect(refused_conninfo + " sslmode=require");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(PQstatus(connection.get()), CONNECTION_BAD);
    EXPECT_THAT(PQerrorMessage(connection.get()),
                HasSubstr("sslmode value \"require\" invalid when SSL support is not compiled in"));
}

}  // namespace
