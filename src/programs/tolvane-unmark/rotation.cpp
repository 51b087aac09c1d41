// The logs of the nightly log's rotation beside it, by name; and where a
// night that the log given does not hold went when logrotate moved it.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "programs/tolvane-unmark/take_back.h"

namespace tolvane::unmark {
namespace {

// Sorts the logs of the rotation by age and, for a night missing from the given log, searches its
// neighbours for it. rotatedLog turns a file name into a kind and an order, olderLog compares two
// of these, and rotatedAway walks the result newest first. Plain logs are read and the first that
// holds the night gives the answer at once; compressed ones are only collected, and offered when
// no plain log has it.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a log holds a night of tolvane in the board (at when, or any).
bool holdsNight(const std::vector<LoggedNight>& nights, const std::string& when) {
  return std::any_of(nights.begin(), nights.end(), [&](const LoggedNight& n) {
    return (n.kind == NightKind::kRun || n.kind == NightKind::kOldRun) &&
           (when.empty() || nightly::nightMatches(n, when));
  });
}

// The command that takes the night back from a log.
std::string command(const UnmarkOptions& options, const Place& place, const std::string& log,
                    const std::string& when) {
  std::string out = fmt::format("tolvane-unmark -C {}", commandPath(place.boardPath));
  // The options are carried over so that the printed command does the same as the run that failed
  // to find the night.
  if (options.keep) out += " --keep";
  if (options.dryRun) out += " --dry-run";
  out += fmt::format(" --from-log {}", commandPath(log));
  if (!when.empty()) out += fmt::format(" --night \"{}\"", when);
  return out;
}

}  // namespace

// Takes tolvane.log.2.gz apart into name tolvane.log.2, packed, kind 0, order 2;
// tolvane.log-20240501 becomes kind 1 with order 20240501. When it returns false, log may be
// partly filled and must not be used.
bool rotatedLog(std::string_view name, RotatedLog& log) {
  log.packed = name.ends_with(".gz");
  if (log.packed) name.remove_suffix(3);
  log.name = std::string(name);
  std::string_view rest = name;
  if (!rest.starts_with(kLogName)) return false;
  rest.remove_prefix(std::string_view(kLogName).size());
  if (rest.empty()) {
    log.kind = 2;
    // The bare name is the live log only when it is not compressed, so tolvane.log.gz is refused.
    return !log.packed;
  }
  const char how = rest.front();
  rest.remove_prefix(1);
  // At most 14 digits are let through, which fits 64 bits, so the conversion below cannot
  // overflow. allDigits also refuses an empty rest, so front() has a character to look at.
  if ((how != '.' && how != '-') || !allDigits(rest) || rest.size() > 14) return false;
  if (how == '.' && rest.front() == '0') return false;
  std::uint64_t n = 0;
  (void)std::from_chars(rest.data(), rest.data() + rest.size(), n);
  log.kind = how == '.' ? 0 : 1;
  log.order = n;
  return how == '.' || rest.size() >= 8;
}

bool olderLog(const RotatedLog& a, const RotatedLog& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  // The numbers run opposite ways: tolvane.log.3 is older than tolvane.log.2, but a dated log is
  // older when its number is lower. Equal entries give false both ways, as std::sort requires.
  return a.kind == 0 ? a.order > b.order : a.order < b.order;
}

std::string rotatedAway(Session& s, const UnmarkOptions& options, const Place& place,
                        const std::string& when) {
  const std::string fromName = fileNameOf(place.fromLog);
  RotatedLog self;
  if (!rotatedLog(fromName, self) || self.packed) return {};
  const std::string dir = directoryOf(place.fromLog);
  std::vector<RotatedLog> logs;
  for (const std::string& name : s.sys.filesStartingWith(dir, kLogName)) {
    RotatedLog r;
    if (name != fromName && rotatedLog(name, r)) logs.push_back(std::move(r));
  }
  // Newest first; a log unpacked beside its .gz is read, the .gz passed over.
  std::sort(logs.begin(), logs.end(),
            [](const RotatedLog& a, const RotatedLog& b) { return olderLog(b, a); });
  std::vector<std::string> packed;
  for (const RotatedLog& r : logs) {
    const std::string path = fmt::format("{}/{}", dir, r.name);
    if (r.packed) {
      // A log and its .gz share a name and compare equal, so either may come first in the sorted
      // list. The whole list is therefore searched for the twin.
      const bool twin = std::any_of(logs.begin(), logs.end(), [&](const RotatedLog& o) {
        return !o.packed && o.name == r.name;
      });
      if (!twin) packed.push_back(path);
      continue;
    }
    // A fresh string for each log, because readLog appends; a shared one would mix in the nights
    // of the logs before it.
    std::string bytes;
    platform::TextFile opened = platform::TextFile::kOpen;
    // A log that cannot be read is passed over like one without the night, as this search only
    // adds a hint to a message.
    if (!readLog(s.sys, path, bytes, opened) ||
        !holdsNight(nightly::nightsOfBoard(bytes, place.boardPath), when)) {
      continue;
    }
    return say(r.kind == 2 ? tr(", but the log {} beside it does. Take it back from there:\n  {}")
                           : tr(", but the rotated log {} beside it does. Take it back from "
                                "there:\n  {}"),
               shown(path), command(options, place, path, when));
  }
  if (packed.empty()) return {};
  // The newest compressed log is named, the rest only counted: with tolvane.log.3, .4 and .5
  // packed, the text names tolvane.log.3.gz and speaks of 2 older ones.
  const std::string older =
      packed.size() == 1 ? std::string()
                         : say(trn(", or the {} older compressed one",
                                   ", or one of the {} older compressed ones", packed.size() - 1),
                               packed.size() - 1);
  // TRANSLATORS: {0} the log, {1} ", or one of the 2 older compressed ones"
  // or nothing, then the commands.
  return say(
      when.empty()
          ? tr("; the compressed log {}.gz beside it may hold one{}. Unpack it first, keeping the "
               "compressed one, take the night back from the unpacked log, then remove it:\n  "
               "gunzip -k {}\n  {}\n  rm {}")
          : tr("; the compressed log {}.gz beside it may hold it{}. Unpack it first, keeping the "
               "compressed one, take the night back from the unpacked log, then remove it:\n  "
               "gunzip -k {}\n  {}\n  rm {}"),
      shown(packed.front()), older, commandPath(packed.front() + ".gz"),
      command(options, place, packed.front(), when), commandPath(packed.front()));
}

}  // namespace tolvane::unmark
