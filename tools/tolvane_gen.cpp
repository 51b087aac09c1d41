// tolvane-gen: writes a board directory (user.bbs and Tolvane.cfg) to try
// tolvane on.
//   tolvane-gen demo DIR         a small board with one user of every kind
//   tolvane-gen bulk DIR COUNT   COUNT users, about a third of them expired
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "user_gen.h"
#include "userfile/user_record.h"

namespace {

using tolvane::gen::User;

int usage() {
  std::fprintf(stderr, "usage: tolvane-gen demo DIR | tolvane-gen bulk DIR COUNT\n");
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
  } else if (mode == "bulk" && argc == 4) {
    users = tolvane::gen::makeBulkUsers(std::strtoull(argv[3], nullptr, 10), now);
    limits = tolvane::gen::kBulkLimits;
  } else {
    return usage();
  }
  if (!tolvane::gen::writeFile(dir + "/user.bbs", tolvane::gen::makeUserFile(users)) ||
      !tolvane::gen::writeFile(dir + "/Tolvane.cfg", limits)) {
    std::fprintf(stderr, "tolvane-gen: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
