/*
 * Returns the host name from gethostname, kept NUL-terminated by the zeroed buffer.
 */
#include <unistd.h>

#include "common/host_name.h"

namespace halvyn {

std::string hostName() {
  char host[1024] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace halvyn
