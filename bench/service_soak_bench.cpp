// Memory soak: the service against the embedded databases with nothing pending, cycle after
// cycle on the manual host (no waiting). Prints the resident set size along the way; the
// figure to watch is the growth from cycle 10 to the last cycle (target: within 5 %).
//
//   halvyn_service_soak_bench [cycles]      (default 1000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_site.h"
#include "common/exception_log.h"
#include "schema/embedded_databases.h"
#include "service/Main.h"
#include "service/manual_service_host.h"

namespace {

using namespace halvyn;
namespace fs = std::filesystem;

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long openFiles() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A site folder like the demo's: databases, machine settings, this computer CRIB1.
std::string makeSite() {
  char pattern[] = "/tmp/halvyn-soak-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  schema::createLocalDatabase(dir + "/Crib.db");
  schema::createHostedDatabase(dir + "/Hosted.db");
  bench::PointSettingsAt(dir);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  const long cycles = argc > 1 ? std::atol(argv[1]) : 1000;
  const std::string dir = makeSite();
  ManualServiceHost host;
  long rss10 = 0, rss_last = 0;
  double seconds = 0;
  {
    THalvyn service(host);
    service.ServiceExecute();
    host.advance(std::chrono::milliseconds(3000));
    if (service.exitCode() != 0 || service.idle()) {
      std::fprintf(stderr, "start-up failed; see %s/ExcMagic.Log\n", dir.c_str());
      return 1;
    }
    ExceptionLog::configure("HalvynService", dir, true);
    const auto start = std::chrono::steady_clock::now();
    for (long cycle = 1; cycle <= cycles; ++cycle) {
      host.advance(*host.dueIn(ServiceHost::TimerId::Timer1));
      if (!service.lastCycleSynced()) {
        std::fprintf(stderr, "cycle %ld did not sync; see %s/ExcMagic.Log\n", cycle, dir.c_str());
        return 1;
      }
      if (cycle == 10) rss10 = residentKiB();
      if (cycle == 10 || cycle % 100 == 0 || cycle == cycles)
        std::printf("cycle %5ld  RSS %7ld KiB  open files %ld\n", cycle, residentKiB(),
                    openFiles());
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rss_last = residentKiB();
  }
  fs::remove_all(dir);
  const double growth = rss10 ? 100.0 * (rss_last - rss10) / rss10 : 0;
  std::printf(
      "%ld cycles, %.2f ms per cycle; RSS at cycle 10 %ld KiB, at cycle %ld %ld KiB "
      "(%+.2f %%): %s\n",
      cycles, 1000.0 * seconds / cycles, rss10, cycles, rss_last, growth,
      growth <= 5.0 ? "within 5 %" : "ABOVE 5 %");
  return growth <= 5.0 ? 0 : 1;
}
