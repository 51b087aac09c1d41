// tolvane-gen: writes a board directory (user.bbs and Tolvane.cfg) to try
// tolvane on.
//   tolvane-gen demo DIR         a small board with one user of every kind
//   tolvane-gen bulk DIR COUNT [PERMILLE]
//                                COUNT users; of those whose level has a
//                                limit, PERMILLE in a thousand are expired
//                                (default 417: about a third of all users)
//   tolvane-gen seeds DIR        seed inputs for the fuzzers, in DIR/users and
//                                DIR/limits
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/userfile/user_record.h"
#include "user_gen.h"

namespace {

using tolvane::gen::User;

int usage() {
  std::fprintf(stderr,
               "usage: tolvane-gen demo DIR\n"
               "       tolvane-gen bulk DIR COUNT [PERMILLE]\n"
               "       tolvane-gen seeds DIR\n"
               "Writes user.bbs and Tolvane.cfg into DIR (made if missing), dated from today:\n"
               "  demo   a small board with one user of every kind\n"
               "  bulk   COUNT users of mixed levels; PERMILLE in a thousand of those whose\n"
               "         level has a limit are expired (default 417, a third of all users)\n"
               "  seeds  seed inputs for the fuzzers, in DIR/users and DIR/limits\n");
  return 2;
}

std::vector<User> demoUsers(std::time_t now) {
  auto before = [now](int days) { return tolvane::gen::packDaysBefore(now, days); };
  return {
      {"Sysop", 10, 0, before(3000)},  // the first record is never marked
      {"Anna Berger", 2, 0, before(12)},
      {"Bernd Claasen", 2, 0, before(120)},  // NORMAL, 90 days allowed
      {"Carla Dietz", 2, tolvane::kKeepMark, before(400)},
      {"Dieter Ebert", 1, 0, before(45)},  // LIMITED, 30 days allowed
      {"Eva Fuchs", -2, 0, before(8)},     // TWIT, 7 days allowed
      {"Frank Gerber", 3, 0, before(170)},
      {"Gisela Hahn", 8, 0, before(900)},  // ASSTSYSOP: no limit
      {"Hans Iske", 2, tolvane::kDeleteMark, before(200)},
      {"Ines Jung", 2, 0, before(-30)},  // a date in the future never expires
  };
}

// Small user files of every shape the load tells apart, and limits files.
int writeSeeds(const std::string& dir, std::time_t now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir + "/users", ec);
  fs::create_directories(dir + "/limits", ec);
  fs::create_directories(dir + "/report", ec);
  const std::vector<User> users = demoUsers(now);
  const std::vector<User> few(users.begin(), users.begin() + 3);
  struct Seed {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Seed> seeds = {
      {"board-240", tolvane::gen::makeUserFile(users)},
      {"board-260", tolvane::gen::makeUserFile(few, 13)},
      {"board-180", tolvane::gen::makeUserFile(few, 0)},
      {"board-220", tolvane::gen::makeUserFile(few, 11)},
      {"one-record", tolvane::gen::makeUserFile({users[2]})},
  };
  auto trailing = tolvane::gen::makeUserFile(few);
  trailing.resize(trailing.size() + 100, 0xEE);
  seeds.push_back({"trailing-bytes", trailing});
  bool ok = true;
  for (const Seed& s : seeds) {
    ok = tolvane::gen::writeFile(dir + "/users/" + s.name, s.bytes) && ok;
  }
  const char* limits[] = {
      "NORMAL 90\nLIMITED 30\ntwit 7\n",
      "; comment\r\n  sysop\t365 days\r\nEXTRA -1\r\n\x1A",
      "NORMAL 99999999999\nnormal +12x\nPRIV 10\n",
  };
  for (std::size_t i = 0; i < std::size(limits); ++i) {
    ok = tolvane::gen::writeFile(dir + "/limits/seed-" + std::to_string(i),
                                 std::string(limits[i])) &&
         ok;
  }
  // The report fuzzer's input: the limits file's length in units of 4 bytes,
  // the view, the limits file, then the user file.
  for (std::size_t i = 0; i < std::size(limits); ++i) {
    std::string limitsText(limits[i]);
    limitsText.resize((limitsText.size() + 3) / 4 * 4, '\n');
    for (std::uint8_t view = 0; view < 4; ++view) {
      std::string input;
      input += static_cast<char>(limitsText.size() / 4);
      input += static_cast<char>(view + 4 * i);
      input += limitsText;
      const auto& board = seeds[i % seeds.size()].bytes;
      input.append(reinterpret_cast<const char*>(board.data()), board.size());
      ok = tolvane::gen::writeFile(
               dir + "/report/seed-" + std::to_string(i) + "-" + std::to_string(view), input) &&
           ok;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return usage();
  }
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  const std::time_t now = std::time(nullptr);
  std::vector<User> users;
  std::string limits;
  if (mode == "demo" && argc == 3) {
    users = demoUsers(now);
    limits =
        "; days a user of each level may stay away\nNORMAL 90\nLIMITED 30\ntwit 7\n"
        "WORTHY 180\n";
  } else if (mode == "seeds" && argc == 3) {
    return writeSeeds(dir, now);
  } else if (mode == "bulk" && (argc == 4 || argc == 5)) {
    const auto permille =
        argc == 5 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 417U;
    users = tolvane::gen::makeBulkUsers(
        static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10)), now, 1, permille);
    limits = tolvane::gen::kBulkLimits;
  } else {
    return usage();
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!tolvane::gen::writeFile(dir + "/user.bbs", tolvane::gen::makeUserFile(users)) ||
      !tolvane::gen::writeFile(dir + "/Tolvane.cfg", limits)) {
    std::fprintf(stderr, "tolvane-gen: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
