/*
 * Keeps a process-wide, mutex-guarded set of hosts that need verified TLS. The first new host
 * creates a private temporary folder. Each new host rewrites freetds.conf there, with one section
 * per known host, and then points FREETDSCONF at it. A host already in the set returns at once
 * without writing.
 */
#include "common/db/odbc/freetds_tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "common/db/database_error.h"

namespace halvyn::db::odbc {

namespace {

struct TlsConfigState {
  std::mutex mutex;
  std::set<std::string> hosts;
  std::string folder;  // private folder holding freetds.conf, made once per process
};

TlsConfigState& state() {
  // Function-local static: built on first use, and its initialisation is thread-safe.
  static TlsConfigState s;
  return s;
}

std::string makeFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the XXXXXX and creates the folder with mode 0700; TMPDIR is used when set and
  // non-empty.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvyn-tds-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw DatabaseError("cannot make a folder for the TLS settings of FreeTDS: " +
                        std::string(std::strerror(errno)));
  return pattern;
}

void writeFile(const std::string& path, const std::string& text) {
  // Writes path.new with mode 0600, then renames it over path, so a reader sees either the old or
  // the new whole file. A short write counts as failure.
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0)
    throw DatabaseError("cannot write the TLS settings of FreeTDS (" + path +
                        "): " + std::strerror(errno));
}

}  // namespace

std::string freeTdsTlsConfig(const std::string& hosts_joined_by_newlines) {
  std::ostringstream out;
  out << "# Written by Halvyn: the hosted server's certificate is verified.\n[global]\n";
  std::istringstream hosts(hosts_joined_by_newlines);
  // One section per non-empty line, named after the host and pointing at that host.
  for (std::string host; std::getline(hosts, host);) {
    if (host.empty()) continue;
    out << "\n[" << host << "]\n"
        << "\thost = " << host << "\n"
        << "\tencryption = require\n"
        << "\tca file = system\n"
        << "\tcheck certificate hostname = yes\n";
  }
  return out.str();
}

void requireVerifiedTls(const std::string& host) {
  // A name that would break the file's syntax cannot be a server's host name.
  if (host.find_first_of("[]\n\r;#") != std::string::npos)
    throw DatabaseError("the hosted server's name cannot be used for a verified connection: " +
                        host);
  TlsConfigState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.hosts.count(host)) return;
  if (s.folder.empty()) s.folder = makeFolder();
  s.hosts.insert(host);
  std::string joined;
  // std::set keeps the hosts sorted, so the file's sections come in name order, not call order.
  for (const std::string& h : s.hosts) joined += h + "\n";
  const std::string path = s.folder + "/freetds.conf";
  writeFile(path, freeTdsTlsConfig(joined));
  // Set only after the file is in place; the 1 overwrites any FREETDSCONF already set.
  setenv("FREETDSCONF", path.c_str(), 1);
}

}  // namespace halvyn::db::odbc
