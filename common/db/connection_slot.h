#pragma once

#include <memory>
#include <string>

#include "common/db/connection.h"
#include "common/db/database_error.h"

namespace halvyn::db {

// The connection a command, stored procedure or dataset runs on: an attached Connection (not
// owned) or its own, made from a connection string.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(Connection& connection) : connection_(&connection) {}

  void attach(Connection& connection) {
    own_.reset();
    connection_ = &connection;
  }
  // Makes a connection of its own for `text`; one already made for the same text is kept.
  void own(const std::string& text) {
    if (!own_ || own_->connectionString() != text) own_ = std::make_unique<Connection>(text);
    connection_ = own_.get();
  }
  // Throws DatabaseError naming `what` ("dataset") when there is no connection.
  Connection& get(const char* what) const {
    if (!connection_) throw DatabaseError(std::string("The ") + what + " has no connection");
    return *connection_;
  }

 private:
  std::unique_ptr<Connection> own_;
  Connection* connection_ = nullptr;
};

}  // namespace halvyn::db
