#pragma once

#include <memory>
#include <string>

namespace halvyn::db {

// What a seam may know of a connection when it opens: where it goes, never the login or password.
struct ConnectionTarget {
  std::string data_source;  // "sqlite:/var/lib/halvyn,1433", "10.0.0.5,1433", a DSN's server
  std::string catalog;      // Initial Catalog / Database
};

// A process-wide hook over the connections' traffic, installed by benchmarks and tests (to
// simulate a slow link or count what a cycle sends); the product installs none. A watched
// connection reports each open and each round trip: one Connection-level call (a query, a
// statement, a procedure call, a batch chunk, begin, commit, rollback, a catalogue read), however
// many engine statements the dialect needs to emulate it. Called from the connection's own
// thread; an implementation shared by threads keeps its own counts safe.
class ConnectionSeam {
 public:
  virtual ~ConnectionSeam() = default;
  // Asked once per open: whether this connection's traffic goes through the seam.
  virtual bool watches(const ConnectionTarget& target) = 0;
  // A watched connection signed in.
  virtual void opened() = 0;
  // A watched connection is about to make one round trip.
  virtual void roundTrip() = 0;
};

// Installs the seam for connections opened from now on (nullptr removes it). A connection keeps
// the seam it opened with until it closes.
void setConnectionSeam(std::shared_ptr<ConnectionSeam> seam);
std::shared_ptr<ConnectionSeam> connectionSeam();

}  // namespace halvyn::db
