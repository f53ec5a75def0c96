// halvyn-makedb: creates the embedded local crib database and/or the hosted database.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "schema/embedded_databases.h"

namespace {

constexpr const char* kUsage =
    "Usage: halvyn-makedb [--local FILE] [--hosted FILE] [--computer NAME]... [options]\n"
    "Creates the embedded databases that HalvynService synchronises. Neither file may exist.\n"
    "\n"
    "  --local FILE        the local crib database (e.g. DIR/Crib.db)\n"
    "  --hosted FILE       the hosted database (e.g. DIR/Hosted.db)\n"
    "  --computer NAME     a client computer registered in the hosted Control table; repeat\n"
    "                      for each (default: CRIB1 and CRIB2)\n"
    "  --no-sample         empty tables instead of the sample cribs, items, bins and employees\n"
    "  --no-triggers       leave out the hosted Outbox triggers (for use through ODBC)\n"
    "  --hosted-name NAME  hosted database name stored in the local Company row (default: the\n"
    "                      --hosted file's name without extension, else Hosted)\n"
    "  --login NAME        hosted login stored in the local Company row (default: halvyn)\n"
    "  --help              this text\n"
    "\n"
    "The hosted password stored (scrambled) in the local Company row is taken from the\n"
    "environment variable HALVYN_HOSTED_PASSWORD, or chosen at random.\n";

struct Arguments {
  std::string local, hosted;
  halvyn::schema::LocalOptions local_options;
  halvyn::schema::HostedOptions hosted_options;
  bool computers_given = false;
  bool name_given = false;
};

// Consumes the option's value: it advances i past it so that parse's loop skips it. It throws
// invalid_argument, ending with code 2 and the usage, when the option is last on the line.
std::string valueOf(int& i, int argc, char** argv) {
  if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a value");
  return argv[++i];
}

void applyOption(Arguments& args, int& i, int argc, char** argv) {
  std::string arg = argv[i];
  if (arg == "--local") {
    args.local = valueOf(i, argc, argv);
  } else if (arg == "--hosted") {
    args.hosted = valueOf(i, argc, argv);
  } else if (arg == "--computer") {
    // The first --computer replaces the default CRIB1 and CRIB2 list and later ones append, so
    // "--computer A --computer B" registers exactly A and B.
    if (!args.computers_given) args.hosted_options.computers.clear();
    args.computers_given = true;
    args.hosted_options.computers.push_back(valueOf(i, argc, argv));
  } else if (arg == "--no-sample") {
    // One switch covers both sides, so the two databases agree on whether sample rows exist.
    args.local_options.sample_data = args.hosted_options.sample_data = false;
  } else if (arg == "--no-triggers") {
    args.hosted_options.web_triggers = false;
  } else if (arg == "--hosted-name") {
    args.local_options.hosted_database = valueOf(i, argc, argv);
    args.name_given = true;
  } else if (arg == "--login") {
    args.local_options.hosted_login = valueOf(i, argc, argv);
  } else {
    throw std::invalid_argument("unknown argument " + arg);
  }
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) applyOption(args, i, argc, argv);
  if (args.local.empty() && args.hosted.empty()) {
    throw std::invalid_argument("give --local FILE, --hosted FILE or both");
  }
  // Unless --hosted-name was given, the hosted file's stem becomes the stored name: --hosted
  // DIR/Hosted.db stores Hosted. With only --local, the option's default stays.
  if (!args.name_given && !args.hosted.empty()) {
    args.local_options.hosted_database = std::filesystem::path(args.hosted).stem().string();
  }
  // The environment variable is the only source of the password. When it is unset, the empty
  // default makes storeCredentials choose a random one.
  if (const char* password = std::getenv("HALVYN_HOSTED_PASSWORD")) {
    args.local_options.hosted_password = password;
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is checked before parsing, so it answers even alongside invalid or incomplete arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  try {
    Arguments args = parse(argc, argv);
    // The hosted file is built first. If that fails, the local one is not attempted, and a local
    // failure leaves the hosted file already created.
    if (!args.hosted.empty()) {
      halvyn::schema::createHostedDatabase(args.hosted, args.hosted_options);
      std::cout << "created hosted database " << args.hosted << "\n";
    }
    if (!args.local.empty()) {
      halvyn::schema::createLocalDatabase(args.local, args.local_options);
      std::cout << "created local database " << args.local << "\n";
    }
    return 0;
  } catch (const std::invalid_argument& e) {
    std::cerr << "halvyn-makedb: " << e.what() << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "halvyn-makedb: " << e.what() << "\n";
    return 1;
  }
}
