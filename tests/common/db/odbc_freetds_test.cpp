// FreeTDS against a stand-in SQL Server that speaks just enough TDS (pre-login, LOGIN7, SQL
// batches, RPC requests and their replies) to show what the driver receives from the engine
// and how the engine reads what a server sends back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/connection_templates.h"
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
  // A result of nullable columns, one letter each: 'n' nvarchar, 's' smallint, 'i' int
  // identity, 'm' money (ten-thousandths), 'b' bit, 'd' datetime ("days ticks": days since
  // 1900-01-01 and 1/300 s since midnight).
  Reply& result(const std::string& kinds,
                const std::vector<std::vector<std::optional<std::string>>>& rows) {
    bytes_.push_back(0x81);
    put(kinds.size(), 2);
    for (char kind : kinds) {
      put(0, 4);
      put(kind == 'i' ? 0x0011 : 0x0001, 2);  // nullable, identity
      switch (kind) {
        case 'n':
          bytes_.insert(bytes_.end(), {0xE7, 0x00, 0x02, 0x09, 0x04, 0xD0, 0x00, 0x34});
          break;
        case 's':
          bytes_.insert(bytes_.end(), {0x26, 2});
          break;
        case 'i':
          bytes_.insert(bytes_.end(), {0x26, 4});
          break;
        case 'm':
          bytes_.insert(bytes_.end(), {0x6E, 8});
          break;
        case 'b':
          bytes_.insert(bytes_.end(), {0x68, 1});
          break;
        case 'd':
          bytes_.insert(bytes_.end(), {0x6F, 8});
          break;
      }
      bytes_.push_back(0);  // no name: the driver names catalogue columns itself
    }
    for (const auto& row : rows) {
      bytes_.push_back(0xD1);
      for (std::size_t i = 0; i < kinds.size(); ++i) cell(kinds[i], row.at(i));
    }
    return *this;
  }
  // An ERROR token (class 16) as SQL Server sends it for a failed statement.
  Reply& error(std::uint32_t number, const std::string& message) {
    Bytes body;
    auto put_to = [&body](std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto ucs2 = [&](const std::string& text) {
      for (char c : text) put_to(static_cast<std::uint8_t>(c), 2);
    };
    put_to(number, 4);
    body.push_back(1);   // state
    body.push_back(16);  // class
    put_to(message.size(), 2);
    ucs2(message);
    body.push_back(4);
    ucs2("fake");       // server
    body.push_back(0);  // no procedure
    put_to(1, 4);       // line
    bytes_.push_back(0xAA);
    put(body.size(), 2);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  // A procedure's return status and the end of its call.
  Reply& returnStatus(std::int32_t status) {
    bytes_.push_back(0x79);
    put(static_cast<std::uint32_t>(status), 4);
    return done(0, 0, 0, 0xFE);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void cell(char kind, const std::optional<std::string>& value) {
    if (kind == 'n') {
      put(value ? value->size() * 2 : 0xFFFF, 2);
      if (value)
        for (char c : *value) put(static_cast<std::uint8_t>(c), 2);
      return;
    }
    if (!value) return bytes_.push_back(0);
    const int width = kind == 's' ? 2 : kind == 'i' ? 4 : kind == 'b' ? 1 : 8;
    bytes_.push_back(static_cast<std::uint8_t>(width));
    if (kind == 'd') {
      const auto blank = value->find(' ');
      put(static_cast<std::uint64_t>(std::stoll(value->substr(0, blank))), 4);
      put(static_cast<std::uint64_t>(std::stoll(value->substr(blank + 1))), 4);
    } else if (kind == 'm') {
      const auto v = static_cast<std::uint64_t>(std::stoll(*value));
      put(v >> 32, 4);  // money: high half first
      put(v, 4);
    } else {
      put(static_cast<std::uint64_t>(std::stoll(*value)), width);
    }
  }
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

// A remote procedure call as the server received it: name and (parameter name, value as text).
struct Rpc {
  std::string name;
  std::vector<std::pair<std::string, std::string>> parameters;
};

class FakeTdsServer {
 public:
  // Without `on_batch` every login is refused; with it logins succeed and each SQL batch is
  // answered by it.
  explicit FakeTdsServer(std::function<Reply(const std::string&)> on_batch = {},
                         std::function<Reply(const Rpc&)> on_rpc = {})
      : on_batch_(std::move(on_batch)), on_rpc_(std::move(on_rpc)) {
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
  std::vector<Rpc> rpcs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rpcs_;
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
  // Name and parameters of an RPC request; values of integer and character types as text.
  static Rpc rpcOf(const Bytes& m) {
    std::size_t at = u16(m, 0) | (u16(m, 2) << 16);  // past ALL_HEADERS
    Rpc rpc;
    const std::size_t chars = u16(m, at);
    at += 2;
    if (chars == 0xFFFF) {  // a well-known procedure by number: 10 is sp_executesql
      rpc.name = u16(m, at) == 10 ? "sp_executesql" : "#" + std::to_string(u16(m, at));
      at += 2;
    }
    for (std::size_t i = 0; chars != 0xFFFF && i < chars; ++i, at += 2)
      rpc.name += static_cast<char>(m.at(at));
    at += 2;  // option flags
    while (at < m.size()) {
      std::string name;
      const std::size_t name_chars = m.at(at++);
      for (std::size_t i = 0; i < name_chars; ++i, at += 2) name += static_cast<char>(m.at(at));
      ++at;  // status flags
      const std::uint8_t type = m.at(at++);
      std::string value;
      if (type == 0x26 || type == 0x68) {  // INTN, BITN
        ++at;                              // declared length
        const std::size_t length = m.at(at++);
        std::int64_t v = 0;
        for (std::size_t i = 0; i < length; ++i) v |= std::int64_t(m.at(at + i)) << (8 * i);
        if (length == 4) v = static_cast<std::int32_t>(v);
        value = length ? std::to_string(v) : "NULL";
        at += length;
      } else if (type == 0x6A || type == 0x6C) {  // DECIMALN: sign byte, magnitude, scale
        at += 2;
        const int scale = m.at(at++);
        const std::size_t length = m.at(at++);
        value = length ? decimalText(m, at, length, scale) : "NULL";
        at += length;
      } else if (type == 0x2A) {  // DATETIME2N: time in 10^-scale s, then days since 0001-01-01
        const int scale = m.at(at++);
        const std::size_t length = m.at(at++);
        value = length ? dateTime2Text(m, at, length, scale) : "NULL";
        at += length;
      } else if (type == 0x6D) {  // FLTN
        ++at;
        const std::size_t length = m.at(at++);
        double v = 0;
        if (length == 8) std::memcpy(&v, &m.at(at), 8);
        std::ostringstream text;
        text << v;
        value = length ? text.str() : "NULL";
        at += length;
      } else if (type == 0x63) {  // NTEXT: long length, collation, long length, UCS-2
        at += 4 + 5;
        const std::size_t length = u16(m, at) | (u16(m, at + 2) << 16);
        at += 4;
        for (std::size_t i = 0; i < length; i += 2) value += static_cast<char>(m.at(at + i));
        at += length;
      } else if (type == 0xA7 || type == 0xE7 || type == 0xAF || type == 0xEF) {
        at += 2 + 5;  // maximum length, collation
        const std::size_t length = u16(m, at);
        at += 2;
        if (length == 0xFFFF) {
          value = "NULL";
        } else {
          const std::size_t step = (type == 0xE7 || type == 0xEF) ? 2 : 1;
          for (std::size_t i = 0; i < length; i += step) value += static_cast<char>(m.at(at + i));
          at += length;
        }
      } else {
        rpc.parameters.emplace_back(name, "?type " + std::to_string(type));
        break;
      }
      rpc.parameters.emplace_back(name, value);
    }
    return rpc;
  }

  static std::string decimalText(const Bytes& m, std::size_t at, std::size_t length, int scale) {
    std::uint64_t magnitude = 0;
    for (std::size_t i = length - 1; i >= 1; --i) magnitude = magnitude * 256 + m.at(at + i);
    std::string digits = std::to_string(magnitude);
    if (digits.size() <= static_cast<std::size_t>(scale))
      digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, ".");
    return (m.at(at) == 0 ? "-" : "") + digits;
  }

  static std::string dateTime2Text(const Bytes& m, std::size_t at, std::size_t length, int scale) {
    const std::size_t time_bytes = length - 3;
    std::uint64_t ticks = 0, days = 0;
    for (std::size_t i = time_bytes; i-- > 0;) ticks = ticks * 256 + m.at(at + i);
    for (std::size_t i = 3; i-- > 0;) days = days * 256 + m.at(at + time_bytes + i);
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1} +
        std::chrono::days{days}};
    std::uint64_t ms = ticks;
    for (int i = scale; i > 3; --i) ms /= 10;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02llu:%02llu:%02llu.%03llu",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), ms / 3600000ull, ms / 60000ull % 60,
                  ms / 1000ull % 60, ms % 1000ull);
    return text;
  }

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
      } else if (type == 0x03 && on_rpc_) {
        const Rpc rpc = rpcOf(message);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          rpcs_.push_back(rpc);
        }
        sendMessage(fd, 0x04, on_rpc_(rpc).bytes());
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
      try {
        session(fd);
      } catch (const std::out_of_range&) {
        // A request this stand-in cannot read ends the session; the driver reports it.
      }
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
  std::vector<Rpc> rpcs_;
  std::function<Reply(const Rpc&)> on_rpc_;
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

// The hosted connection requires encryption: a server that offers none (the stand-in answers
// the pre-login "encryption not supported") is refused before any credential is sent, with an
// error that names encryption. FreeTDS is told to check that host's certificate.
TEST(OdbcFreeTdsLogin, HostedConnectionRefusesAServerWithoutEncryption) {
  FakeTdsServer server;
  const std::string ado = hostedConnectionString("s3cret", "web", "Hosted", "127.0.0.1",
                                                 std::to_string(server.port()), "CRIB1") +
                          ";Connect Timeout=5";
  auto engine = makeOdbcEngine(ConnectionString::parse(ado), "FreeTDS");
  try {
    engine->open();
    FAIL() << "connected without encryption";
  } catch (const DatabaseError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("encryption"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
  EXPECT_FALSE(server.login()) << "the login went out in the clear";
  const char* conf = std::getenv("FREETDSCONF");
  ASSERT_NE(conf, nullptr);
  std::ifstream in(conf);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[127.0.0.1]\n\thost = 127.0.0.1\n\tencryption = require\n"
                      "\tca file = system\n\tcheck certificate hostname = yes\n"),
            std::string::npos)
      << text;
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

// The parameter list comes from sp_sproc_columns; the call names its arguments in T-SQL, so the
// server matches them by name and gives the one left out its default.
TEST(OdbcFreeTdsSession, ProcedureCalledWithNamedArgumentsReturnsItsValue) {
  FakeTdsServer server(
      [](const std::string&) { return Reply().done(0, 0, 0); },
      [](const Rpc& rpc) {
        if (rpc.name == "sp_executesql") return Reply().result("s", {{"7"}}).done(0x10, 0xC1, 1);
        return Reply()
            .result(
                "nnnnssns",
                {{"Hosted", "dbo", "sp_HalvynTran;1", "@RETURN_VALUE", "5", "4", "int", "10"},
                 {"Hosted", "dbo", "sp_HalvynTran;1", "@TranNo", "1", "4", "int", "10"},
                 {"Hosted", "dbo", "sp_HalvynTran;1", "@ComputerName", "1", "12", "varchar", "50"},
                 {"Hosted", "dbo", "sp_HalvynTran;1", "@Qty", "1", "4", "int", "10"}})
            .done(0x10, 0xC1, 4);
      });
  auto engine =
      makeOdbcEngine(ConnectionString::parse(
                         "Password=pw;User ID=sa;Initial Catalog=Hosted;Data Source=127.0.0.1," +
                         std::to_string(server.port()) + ";Connect Timeout=5"),
                     "FreeTDS");
  const auto declared = engine->procedureParameters("sp_HalvynTran");
  ASSERT_EQ(declared.size(), 4u);
  EXPECT_EQ(declared[0].direction, ProcedureParameter::Direction::ReturnValue);
  EXPECT_EQ(declared[2].name, "@ComputerName");
  EXPECT_EQ(declared[2].type, FieldType::String);

  EXPECT_EQ(engine->callProcedure("sp_HalvynTran", {{"@qty", 5}, {"@TranNo", 3}}), 7);
  const auto rpcs = server.rpcs();
  ASSERT_FALSE(rpcs.empty());
  const Rpc& call = rpcs.back();
  EXPECT_EQ(call.name, "sp_executesql");
  ASSERT_EQ(call.parameters.size(), 4u);
  EXPECT_EQ(call.parameters[0].second,
            "DECLARE @halvyn_return int;\nEXEC @halvyn_return = sp_HalvynTran @Qty = @P1, "
            "@TranNo = @P2;\nSELECT @halvyn_return");
  EXPECT_EQ(call.parameters[2].second, "5");  // @P1
  EXPECT_EQ(call.parameters[3].second, "3");  // @P2
  EXPECT_THROW(engine->callProcedure("sp_HalvynTran", {{"@Nope", 1}}), DatabaseError);
}

// Every kind of value goes to SQL Server as a typed parameter of sp_executesql; date-times as
// ISO text, which the server converts to the column's own type.
TEST(OdbcFreeTdsSession, ParametersOfEveryKindReachTheServer) {
  FakeTdsServer server([](const std::string&) { return Reply().done(0, 0, 0); },
                       [](const Rpc&) {
                         return Reply().done(0x11, 0xC5, 1).bigintRow({1, 0}).done(0x10, 0xC1, 1);
                       });
  auto engine =
      makeOdbcEngine(ConnectionString::parse(
                         "Password=pw;User ID=sa;Initial Catalog=Hosted;Data Source=127.0.0.1," +
                         std::to_string(server.port())),
                     "FreeTDS");
  EXPECT_EQ(engine->execute(
                "UPDATE Bin SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?",
                {Value("x'y"), Value(std::int64_t{5000000000}), Value(Money{-123456}),
                 Value(DateTime{2024, 2, 29, 13, 5, 9, 250}), Value(true), Value(), Value(1.5)}),
            1);
  const auto rpcs = server.rpcs();
  ASSERT_EQ(rpcs.size(), 1u);
  std::vector<std::string> values;
  for (const auto& p : rpcs[0].parameters) values.push_back(p.second);
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[0].substr(0, values[0].find('\n')),
            "UPDATE Bin SET a = @P1, b = @P2, c = @P3, d = @P4, e = @P5, f = @P6, g = @P7");
  EXPECT_EQ(std::vector<std::string>(values.begin() + 2, values.end()),
            (std::vector<std::string>{"x'y", "5000000000", "-12.3456", "2024-02-29T13:05:09.250",
                                      "1", "NULL", "1.5"}));
}

// SQL Server's types as FreeTDS reports them become the layer's kinds and exact values.
TEST(OdbcFreeTdsSession, ReadsSqlServerTypesExactly) {
  FakeTdsServer server([](const std::string& sql) {
    if (sql.rfind("SELECT", 0) != 0) return Reply().done(0, 0, 0);
    // 2024-02-29 is day 45349 after 1900-01-01; 13:05:09.250 is 14132775 three-hundredths.
    return Reply()
        .result("imbdn", {{"7", "123456", "1", "45349 14132775", "Bin A-1"},
                          {"8", "-1", "0", std::nullopt, std::nullopt}})
        .done(0x10, 0xC1, 2);
  });
  auto engine =
      makeOdbcEngine(ConnectionString::parse(
                         "Password=pw;User ID=sa;Initial Catalog=Hosted;Data Source=127.0.0.1," +
                         std::to_string(server.port())),
                     "FreeTDS");
  const ResultSet r = engine->query("SELECT RecordID, Cost, Active, Counted, MyNo FROM Bin", {});
  ASSERT_EQ(r.columns.size(), 5u);
  EXPECT_EQ(r.columns[0].type, FieldType::AutoInc);
  EXPECT_TRUE(r.columns[0].auto_increment);
  EXPECT_EQ(r.columns[1].type, FieldType::Currency);
  EXPECT_EQ(r.columns[2].type, FieldType::Boolean);
  EXPECT_EQ(r.columns[3].type, FieldType::DateTime);
  EXPECT_EQ(r.columns[4].type, FieldType::String);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0],
            (std::vector<Value>{Value(std::int64_t{7}), Value(Money{123456}), Value(true),
                                Value(DateTime{2024, 2, 29, 13, 5, 9, 250}), Value("Bin A-1")}));
  EXPECT_EQ(r.rows[1][1], Value(Money{-1}));
  EXPECT_FALSE(r.rows[1][2].asBoolean());
  EXPECT_TRUE(r.rows[1][3].isNull());
  EXPECT_EQ(r.rows[1][4].asString(), "");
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

namespace halvyn::db {
namespace {

std::unique_ptr<Engine> engineFor(const FakeTdsServer& server) {
  return makeOdbcEngine(ConnectionString::parse(
                            "Password=pw;User ID=sa;Initial Catalog=Hosted;Data Source=127.0.0.1," +
                            std::to_string(server.port())),
                        "FreeTDS");
}

// A batch of parameter sets leaves as one request: one sp_executesql call whose text holds the
// statement once per set inside TRY/CATCH, and the sets' values in order.
TEST(OdbcFreeTdsBatch, SetsLeaveAsOneRequestAndTheServersCountComesBack) {
  FakeTdsServer server([](const std::string&) { return Reply().done(0, 0, 0); },
                       [](const Rpc&) {
                         return Reply()
                             .done(0x11, 0xC3, 1, 0xFF)
                             .done(0x11, 0xC3, 1, 0xFF)
                             .bigintRow({2})
                             .done(0x10, 0xC1, 1);
                       });
  auto engine = engineFor(server);
  EXPECT_EQ(engine->executeBatch("UPDATE Bin SET Qty = ? WHERE MyNo = ?;",
                                 {{Value(1), Value("A1")}, {Value(2), Value("A'2")}}),
            2);
  const auto rpcs = server.rpcs();
  ASSERT_EQ(rpcs.size(), 1u);
  ASSERT_EQ(rpcs[0].name, "sp_executesql");
  ASSERT_EQ(rpcs[0].parameters.size(), 6u);
  EXPECT_EQ(rpcs[0].parameters[0].second,
            "DECLARE @halvyn_changed bigint;\nSET @halvyn_changed = 0;\nBEGIN TRY\n"
            "UPDATE Bin SET Qty = @P1 WHERE MyNo = @P2;\n"
            "SET @halvyn_changed = @halvyn_changed + @@ROWCOUNT;\n"
            "UPDATE Bin SET Qty = @P3 WHERE MyNo = @P4;\n"
            "SET @halvyn_changed = @halvyn_changed + @@ROWCOUNT;\n"
            "END TRY\nBEGIN CATCH\nTHROW;\nEND CATCH;\nSELECT @halvyn_changed");
  EXPECT_EQ(rpcs[0].parameters[2].second, "1");
  EXPECT_EQ(rpcs[0].parameters[5].second, "A'2");
}

// Procedure calls name their arguments; each call's return value is collected in the batch.
// A server error (THROW from the CATCH block) reaches the caller with the server's message.
TEST(OdbcFreeTdsBatch, ProcedureCallsInOneRequestAndTheServersErrorIsThrown) {
  std::atomic<bool> fail{false};
  FakeTdsServer server(
      [](const std::string&) { return Reply().done(0, 0, 0); },
      [&fail](const Rpc& rpc) {
        if (rpc.name != "sp_executesql")
          return Reply()
              .result("nnnnssns",
                      {{"Hosted", "dbo", "sp_HalvynTran;1", "@RETURN_VALUE", "5", "4", "int", "10"},
                       {"Hosted", "dbo", "sp_HalvynTran;1", "@TranNo", "1", "4", "int", "10"}})
              .done(0x10, 0xC1, 2);
        if (fail)
          return Reply()
              .error(547, "The INSERT statement conflicted with the CHECK constraint")
              .done(0x02, 0xC1, 0);
        return Reply().result("s", {{"0"}, {"3"}}).done(0x10, 0xC1, 2);
      });
  auto engine = engineFor(server);
  EXPECT_EQ(engine->callProcedureBatch("sp_HalvynTran",
                                       {{{"@tranno", Value(1)}}, {{"@TranNo", Value(2)}}}),
            (std::vector<int>{0, 3}));
  auto rpcs = server.rpcs();
  ASSERT_EQ(rpcs.back().name, "sp_executesql");
  const std::string& text = rpcs.back().parameters[0].second;
  EXPECT_NE(text.find("EXEC @halvyn_return = sp_HalvynTran @TranNo = @P1;\n"
                      "INSERT INTO @halvyn_returns VALUES (0, @halvyn_return);\n"
                      "EXEC @halvyn_return = sp_HalvynTran @TranNo = @P2;"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("BEGIN CATCH\nTHROW;"), std::string::npos);

  fail = true;
  try {
    engine->callProcedureBatch("sp_HalvynTran", {{{"@TranNo", Value(1)}}, {{"@TranNo", Value(2)}}});
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("CHECK constraint"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace halvyn::db
