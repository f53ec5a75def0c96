// FreeTDS signing in to a stand-in SQL Server that speaks just enough TDS (pre-login, LOGIN7,
// an error reply) to show what the driver received from our connection string.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/db/database_error.h"
#include "common/db/odbc/odbc_engine.h"

namespace halvyn::db {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the server read from the first LOGIN7 packet.
struct Login {
  std::string host, user, password, app, database;
};

class FakeTdsServer {
 public:
  FakeTdsServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    socklen_t length = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeTdsServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  std::optional<Login> login() {
    std::lock_guard<std::mutex> lock(mutex_);
    return login_;
  }

 private:
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 100) > 0;
  }

  static bool readExactly(int fd, std::uint8_t* out, std::size_t n) {
    for (int idle = 0; n > 0 && idle < 50;) {
      if (!readable(fd)) {
        ++idle;
        continue;
      }
      const ssize_t got = read(fd, out, n);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return n == 0;
  }

  // One whole message: packets up to the one marked end-of-message. Returns its type, 0 on EOF.
  static int readMessage(int fd, Bytes& payload) {
    payload.clear();
    for (;;) {
      std::uint8_t header[8];
      if (!readExactly(fd, header, 8)) return 0;
      const std::size_t length = (header[2] << 8) | header[3];
      if (length < 8) return 0;
      const std::size_t at = payload.size();
      payload.resize(at + length - 8);
      if (!readExactly(fd, payload.data() + at, length - 8)) return 0;
      if (header[1] & 0x01) return header[0];
    }
  }

  static void sendMessage(int fd, std::uint8_t type, const Bytes& payload) {
    Bytes packet = {type,
                    0x01,
                    static_cast<std::uint8_t>((payload.size() + 8) >> 8),
                    static_cast<std::uint8_t>(payload.size() + 8),
                    0,
                    0,
                    1,
                    0};
    packet.insert(packet.end(), payload.begin(), payload.end());
    (void)!write(fd, packet.data(), packet.size());
  }

  static std::uint16_t u16(const Bytes& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8);
  }

  // A UCS-2 field of LOGIN7 given by its offset/length pair at `pair`; the password is
  // scrambled (nibbles swapped, then XOR 0xA5) by the protocol.
  static std::string field(const Bytes& login, std::size_t pair, bool scrambled = false) {
    const std::size_t offset = u16(login, pair), chars = u16(login, pair + 2);
    std::string out;
    for (std::size_t i = 0; i < chars; ++i) {
      std::uint8_t low = login.at(offset + 2 * i);
      if (scrambled) {
        low ^= 0xA5;
        low = static_cast<std::uint8_t>((low << 4) | (low >> 4));
      }
      out += static_cast<char>(low);  // the tests use ASCII only
    }
    return out;
  }

  static void putUcs2(Bytes& out, const std::string& text) {
    for (char c : text) {
      out.push_back(static_cast<std::uint8_t>(c));
      out.push_back(0);
    }
  }

  static void putLe(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  // Pre-login answer: version 16.0, encryption not supported.
  static Bytes preloginReply() {
    return {0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 16, 0, 0, 0, 0, 0, 0x02};
  }

  // "Login failed" as an ERROR token and a DONE token with its error bit. The text repeats the
  // password, as a careless server might, to show that our errors never carry it.
  static Bytes loginFailed(const Login& login, std::uint32_t tds_version) {
    const bool wide = tds_version >= 0x72090002;
    const std::string text = "Login failed for user '" + login.user + "' (" + login.password + ")";
    Bytes body;
    putLe(body, 18456, 4);
    body.push_back(1);   // state
    body.push_back(14);  // class
    putLe(body, text.size(), 2);
    putUcs2(body, text);
    body.push_back(4);
    putUcs2(body, "FAKE");
    body.push_back(0);
    putLe(body, 1, wide ? 4 : 2);
    Bytes reply = {0xAA};
    putLe(reply, body.size(), 2);
    reply.insert(reply.end(), body.begin(), body.end());
    reply.push_back(0xFD);
    putLe(reply, 0x0002, 2);
    putLe(reply, 0, 2);
    putLe(reply, 0, wide ? 8 : 4);
    return reply;
  }

  void session(int fd) {
    Bytes message;
    for (int type; (type = readMessage(fd, message)) != 0;) {
      if (type == 0x12) {
        sendMessage(fd, 0x04, preloginReply());
      } else if (type == 0x10 && message.size() >= 72) {
        const Login l{field(message, 36), field(message, 40), field(message, 44, true),
                      field(message, 48), field(message, 68)};
        const std::uint32_t version = static_cast<std::uint32_t>(u16(message, 4)) |
                                      (static_cast<std::uint32_t>(u16(message, 6)) << 16);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!login_) login_ = l;
        }
        sendMessage(fd, 0x04, loginFailed(l, version));
        return;
      } else {
        return;
      }
    }
  }

  void serve() {
    while (!stop_) {
      if (!readable(listener_)) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      session(fd);
      close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<Login> login_;
  std::thread thread_;
};

TEST(OdbcFreeTdsLogin, CredentialsReachTheServerIntactAndStayOutOfErrors) {
  FakeTdsServer server;
  const std::string password = "p;w=d'\"}{x}";
  // The password as the settings code writes it: ADO-quoted, inner '"' doubled.
  const std::string ado =
      "Provider=SQLOLEDB.1;Password=\"p;w=d'\"\"}{x}\";User ID=sa;"
      "Initial Catalog=Crib;Data Source=127.0.0.1," +
      std::to_string(server.port()) +
      ";Application Name=Halvyn;Workstation ID=CRIB1;"
      "Use Encryption for Data=False;Connect Timeout=5";
  auto engine = makeOdbcEngine(ConnectionString::parse(ado), "FreeTDS");
  try {
    engine->open();
    FAIL() << "the stand-in server refuses every login";
  } catch (const DatabaseError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Login failed for user 'sa'"), std::string::npos) << message;
    EXPECT_EQ(message.find(password), std::string::npos) << message;
  }
  const std::optional<Login> login = server.login();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->password, password);
  EXPECT_EQ(login->user, "sa");
  EXPECT_EQ(login->host, "CRIB1");
  EXPECT_EQ(login->app, "Halvyn");
  EXPECT_EQ(login->database, "Crib");
}

TEST(OdbcFreeTdsLogin, WindowsAuthenticationWithoutATicketSaysWhy) {
  FakeTdsServer server;
  auto engine = makeOdbcEngine(
      ConnectionString::parse("Integrated Security=SSPI;User ID=admin;Initial Catalog=Crib;"
                              "Data Source=127.0.0.1," +
                              std::to_string(server.port())),
      "FreeTDS");
  try {
    engine->open();
    FAIL() << "signed in without credentials";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Kerberos"), std::string::npos) << e.what();
  }
}

// The kernel completes the handshake on a listening socket that never accepts: a server that
// takes the connection and then says nothing. The login time-out must end the wait.
TEST(OdbcFreeTdsLogin, SilentServerEndsInTheLoginTimeout) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  auto engine = makeOdbcEngine(
      ConnectionString::parse("Password=pw;User ID=sa;Initial Catalog=Crib;Data Source=127.0.0.1," +
                              std::to_string(ntohs(addr.sin_port)) + ";Connect Timeout=1"),
      "FreeTDS");
  try {
    engine->open();
    FAIL() << "signed in to a silent server";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlstate(), "HYT00") << e.what();
  }
  close(listener);
}

}  // namespace
}  // namespace halvyn::db
