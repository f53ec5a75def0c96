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
#include <functional>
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

// Builds the reply tokens of a SQL batch (TDS 7.2 and later forms).
class Reply {
 public:
  // DONE (0xFD) or DONEINPROC (0xFF); status 0x10 = count valid, 0x01 = more follows.
  Reply& done(std::uint16_t status, std::uint16_t command, std::uint64_t count,
              std::uint8_t token = 0xFD) {
    bytes_.push_back(token);
    put(status, 2);
    put(command, 2);
    put(count, 8);
    return *this;
  }
  // Nullable bigint columns and one row holding `values`.
  Reply& bigintRow(const std::vector<std::int64_t>& values) {
    bytes_.push_back(0x81);  // COLMETADATA
    put(values.size(), 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
      put(0, 4);               // user type
      put(0x0001, 2);          // nullable
      bytes_.push_back(0x26);  // INTN
      bytes_.push_back(8);
      bytes_.push_back(0);  // no name
    }
    bytes_.push_back(0xD1);  // ROW
    for (std::int64_t v : values) {
      bytes_.push_back(8);
      put(static_cast<std::uint64_t>(v), 8);
    }
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

class FakeTdsServer {
 public:
  // Without `on_batch` every login is refused; with it logins succeed and each SQL batch is
  // answered by it.
  explicit FakeTdsServer(std::function<Reply(const std::string&)> on_batch = {})
      : on_batch_(std::move(on_batch)) {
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
  std::vector<std::string> batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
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

  // LOGINACK for TDS 7.4, then DONE.
  static Bytes loginAck() {
    const std::string product = "Microsoft SQL Server";
    Bytes body = {1, 0x74, 0x00, 0x00, 0x04, static_cast<std::uint8_t>(product.size())};
    putUcs2(body, product);
    body.insert(body.end(), {16, 0, 0, 0});
    Bytes reply = {0xAD};
    putLe(reply, body.size(), 2);
    reply.insert(reply.end(), body.begin(), body.end());
    Reply done;
    done.done(0, 0, 0);
    reply.insert(reply.end(), done.bytes().begin(), done.bytes().end());
    return reply;
  }

  // The text of a SQL batch: UCS-2 after the ALL_HEADERS block.
  static std::string batchText(const Bytes& message) {
    const std::size_t headers = u16(message, 0) | (u16(message, 2) << 16);
    std::string text;
    for (std::size_t i = headers; i + 1 < message.size(); i += 2)
      text += static_cast<char>(message[i]);
    return text;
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
        if (!on_batch_) return sendMessage(fd, 0x04, loginFailed(l, version));
        sendMessage(fd, 0x04, loginAck());
      } else if (type == 0x01 && on_batch_) {
        const std::string sql = batchText(message);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          batches_.push_back(sql);
        }
        sendMessage(fd, 0x04, on_batch_(sql).bytes());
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
  std::vector<std::string> batches_;
  std::function<Reply(const std::string&)> on_batch_;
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

// A change on SQL Server asks for its own row count and identity in the same batch: the
// driver reports a trigger's count first (here three Outbox rows), which must not count.
TEST(OdbcFreeTdsSession, InsertReportsItsOwnCountAndIdentityFromOneBatch) {
  FakeTdsServer server([](const std::string& sql) {
    if (sql.find("INSERT INTO Bin") == std::string::npos) return Reply().done(0, 0, 0);
    return Reply()
        .done(0x11, 0xC3, 3, 0xFF)  // the trigger's INSERT INTO Outbox, three computers
        .done(0x11, 0xC3, 1)        // the INSERT itself
        .bigintRow({1, 42})         // @@ROWCOUNT, SCOPE_IDENTITY()
        .done(0x10, 0xC1, 1);
  });
  auto engine =
      makeOdbcEngine(ConnectionString::parse(
                         "Password=pw;User ID=sa;Initial Catalog=Hosted;Data Source=127.0.0.1," +
                         std::to_string(server.port()) + ";Connect Timeout=5"),
                     "FreeTDS");
  engine->open();
  EXPECT_EQ(engine->dbmsName(), "Microsoft SQL Server");
  EXPECT_EQ(engine->execute("INSERT INTO Bin (MyNo) VALUES ('A1');", {}), 1);
  EXPECT_EQ(engine->lastInsertId(), 42);
  const auto batches = server.batches();
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches.back(),
            "INSERT INTO Bin (MyNo) VALUES ('A1')\n;SELECT CAST(@@ROWCOUNT AS BIGINT), "
            "CAST(SCOPE_IDENTITY() AS BIGINT)");
  engine->close();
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
