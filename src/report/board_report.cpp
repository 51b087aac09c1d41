#include "report/board_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "report/cp437.h"
#include "run.h"

namespace tolvane::report {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::size_t kUnknownLevelRow = kPrivilegeSlots;
constexpr std::int64_t kClockLagDays = 60;
constexpr double kLargeShare = 0.20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Names in dir that differ from name only in case.
std::vector<std::string> otherCase(const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry != name && lower(entry) == lower(name)) found.push_back(entry);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Looks at every line of the limits file as the run takes it.
struct LimitsCheck {
  std::vector<std::string>* warnings = nullptr;
  std::size_t line = 1;  // the line the next piece belongs to
  bool first = true;
  std::array<std::size_t, kPrivilegeSlots> setAt{};
  std::array<std::int32_t, kPrivilegeSlots> setTo{};
  std::array<bool, kPrivilegeSlots>* named = nullptr;

  void warn(std::string text) {
    warnings->push_back(fmt::format("{} line {}: {}", kLimitsFileName, line, std::move(text)));
  }
};

bool isUnitWord(std::string_view word) {
  const std::string w = lower(word);
  return w == "day" || w == "days" || w == "d" || w == "tag" || w == "tage";
}

void checkLimitLine(void* context, std::string_view text, const LimitLine& scanned) {
  auto& c = *static_cast<LimitsCheck*>(context);
  if (c.first && text.substr(0, 3) == "\xEF\xBB\xBF") {
    c.warn(
        "the file starts with a UTF-8 byte order mark, which hides the first keyword "
        "from a run");
  }
  c.first = false;
  if (text.find('\r') != std::string_view::npos) {
    c.warn("line ends of CR alone: a run reads the lines they join as one");
  }
  const std::string keyword = cp437ToVisible(scanned.keyword);
  switch (scanned.shape) {
    case LimitLine::Shape::kNoKeyword:
      break;
    case LimitLine::Shape::kNoNumber:
      if (scanned.keyword.front() != ';' && scanned.keyword.front() != '#') {
        c.warn(fmt::format("\"{}\" is not followed by a number of days: a run ignores the line",
                           keyword));
      }
      break;
    case LimitLine::Shape::kUnknownKeyword:
      if (scanned.keyword.front() != ';' && scanned.keyword.front() != '#') {
        c.warn(fmt::format("unknown keyword \"{}\": a run ignores the line", keyword));
      }
      break;
    case LimitLine::Shape::kSet: {
      const std::size_t slot = *scanned.slot;
      const std::string_view name = slotKeyword(slot);
      if (c.setAt[slot] != 0) {
        c.warn(fmt::format("{} set again (line {} said {}); the later line wins", name,
                           c.setAt[slot], c.setTo[slot]));
      }
      c.setAt[slot] = c.line;
      c.setTo[slot] = scanned.days;
      (*c.named)[slot] = true;
      if (scanned.days < 0) {
        c.warn(
            fmt::format("{} {}: a negative number means that users of this level never "
                        "expire",
                        name, scanned.days));
      }
      std::string_view rest = scanned.rest;
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      std::string_view shown = text.substr(0, text.find_first_of("\r\n"));
      while (!shown.empty() && (shown.front() == ' ' || shown.front() == '\t'))
        shown.remove_prefix(1);
      if (rest.size() >= 2 && (rest[0] == '.' || rest[0] == ',') && rest[1] >= '0' &&
          rest[1] <= '9') {
        c.warn(fmt::format("\"{}\" is read as {} {}: a run takes whole numbers only",
                           cp437ToVisible(shown), name, scanned.days));
      } else if (!rest.empty() &&
                 ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n"));
        if (!isUnitWord(word)) {
          c.warn(fmt::format("\"{}\" counts as {} days: a run ignores \"{}\"",
                             cp437ToVisible(shown), scanned.days, cp437ToVisible(word)));
        }
      }
      break;
    }
  }
  if (!text.empty() && text.back() == '\n') ++c.line;
}

void checkLimitsFile(LimitsFile found, const std::string& path, const std::string& dir,
                     BoardReport& report) {
  switch (found) {
    case LimitsFile::kRead:
      return;
    case LimitsFile::kAbsent: {
      const auto others = otherCase(dir, kLimitsFileName);
      if (others.empty()) {
        report.warnings.push_back(fmt::format("there is no limits file {}: nobody expires", path));
      } else {
        report.warnings.push_back(fmt::format(
            "there is no limits file {}, only {}: a run reads the exact name only, so nobody "
            "expires",
            path, joinNames(others)));
      }
      break;
    }
    case LimitsFile::kUnreadable:
      report.warnings.push_back(fmt::format(
          "the limits file {} cannot be read: a run works without it, and nobody expires", path));
      break;
    case LimitsFile::kNotRegular:
      report.warnings.push_back(fmt::format(
          "the limits file {} is not a regular file: a run works without it, and nobody expires",
          path));
      break;
    case LimitsFile::kReadError:
      report.warnings.push_back(fmt::format(
          "reading the limits file {} failed part way: only the lines before count", path));
      return;
  }
  report.limitsFile.clear();
}

bool hasControl(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7F;
  });
}

// Walks every record of the stream, decides it as the run would, and counts.
struct Scan {
  BoardReport& report;
  RowSink& sink;
  AgeClock clock;
  std::int64_t newestLastCall = INT64_MIN;
  std::set<std::int16_t> unknownValues;
  std::uint64_t unknownUsers = 0;
  std::uint64_t namesWithoutNul = 0;
  std::uint64_t namesWithControls = 0;
  std::uint64_t namesWithLineFeeds = 0;

  void record(const std::uint8_t* image, std::uint64_t index) {
    UserRow row;
    row.record = index;
    const std::string_view name = recordName(image);
    row.name.assign(name);
    row.nameHasNul = name.size() < kImageSize;
    row.privilege = recordPrivilege(image);
    row.lastCall = recordAgeDate(image);
    const std::uint16_t flags = recordFlags(image);
    const Decision d = decideRecord(image, index, report.limits, clock);
    const DateAge age = dateAge(clock, row.lastCall);
    newestLastCall = std::max(newestLastCall, age.since);
    row.limit = d.limit;
    row.daysAway = age.days;
    const auto slot = privilegeSlot(row.privilege);
    switch (d.verdict) {
      case Verdict::kNoLimit:
        row.verdict = slot ? RowVerdict::kNoLimit : RowVerdict::kUnknownLevel;
        break;
      case Verdict::kNotExpired:
        row.verdict = RowVerdict::kActive;
        break;
      case Verdict::kFuture:
        row.verdict = RowVerdict::kFuture;
        break;
      case Verdict::kKept:
        row.verdict = RowVerdict::kKept;
        break;
      case Verdict::kFirstRecord:
        row.verdict = RowVerdict::kFirstRecord;
        break;
      case Verdict::kExpire:
        row.verdict = (flags & kDeleteMark) != 0 ? RowVerdict::kReported : RowVerdict::kMarked;
        break;
    }
    // The first run that marks a user still to expire: the first moment at
    // which more than limit whole days have passed since the last call.
    const bool canExpire =
        (row.verdict == RowVerdict::kActive || row.verdict == RowVerdict::kFuture) && index != 0 &&
        (flags & kKeepMark) == 0 && row.limit <= INT32_MAX;
    if (canExpire) {
      const std::int64_t at = age.since + (std::int64_t{row.limit} + 1) * kSecondsPerDay;
      row.expires = at;
      row.daysLeft = (at - clock.now + kSecondsPerDay - 1) / kSecondsPerDay;
    }

    LevelCounts& level = report.levels[slot ? *slot : kUnknownLevelRow];
    ++level.users;
    if (row.verdict == RowVerdict::kMarked || row.verdict == RowVerdict::kReported) {
      ++level.reported;
      ++report.reported;
      report.marked += row.verdict == RowVerdict::kMarked ? 1 : 0;
    }
    if (row.verdict == RowVerdict::kActive && row.expires) {
      level.within7 += row.daysLeft <= 7 ? 1 : 0;
      level.within30 += row.daysLeft <= 30 ? 1 : 0;
    }
    level.kept += row.verdict == RowVerdict::kKept ? 1 : 0;
    if (row.daysAway >= 0 && !age.future) {
      if (level.daysAway.empty()) level.daysAway.resize(kHistogramDays);
      ++level.daysAway[static_cast<std::size_t>(
          std::min<std::int64_t>(row.daysAway, kHistogramDays - 1))];
    }
    if (!slot) {
      ++unknownUsers;
      if (unknownValues.size() < 6) unknownValues.insert(row.privilege);
    }
    namesWithoutNul += row.nameHasNul ? 0U : 1U;
    namesWithControls += hasControl(name) ? 1U : 0U;
    namesWithLineFeeds += name.find('\n') != std::string_view::npos ? 1U : 0U;
    ++report.usersRead;
    sink.row(row);
  }

  void finish() {
    std::vector<std::string>& w = report.warnings;
    if (report.usersRead > 0) {
      if (newestLastCall > clock.now) {
        w.push_back("the clock looks wrong: now is earlier than the newest last call in the file");
      } else if ((clock.now - newestLastCall) / kSecondsPerDay > kClockLagDays) {
        w.push_back(fmt::format(
            "the clock looks wrong: the newest last call in the file is {} days before now",
            (clock.now - newestLastCall) / kSecondsPerDay));
      }
      if (static_cast<double>(report.marked) >
          kLargeShare * static_cast<double>(report.usersRead)) {
        w.push_back(fmt::format(
            "a run now would mark {} of {} users ({:.0f} %)", report.marked, report.usersRead,
            100.0 * static_cast<double>(report.marked) / static_cast<double>(report.usersRead)));
      }
    }
    if (unknownUsers > 0) {
      std::string values;
      for (const std::int16_t v : unknownValues)
        values += (values.empty() ? "" : ", ") + std::to_string(v);
      w.push_back(
          fmt::format("{} users have privilege values without a level ({}): they never "
                      "expire",
                      unknownUsers, values));
    }
    if (namesWithoutNul > 0) {
      w.push_back(
          fmt::format("{} names have no terminating NUL: a run prints them to the end of "
                      "the record's first 240 bytes",
                      namesWithoutNul));
    }
    if (namesWithControls > 0) {
      w.push_back(fmt::format("{} names hold control characters{}", namesWithControls,
                              namesWithLineFeeds > 0
                                  ? fmt::format(" ({} a line feed, which splits a run's report "
                                                "line)",
                                                namesWithLineFeeds)
                                  : ""));
    }
  }
};

void checkLayout(BoardReport& report) {
  const std::uint32_t length = report.layout.recordLength;
  if (length > kImageSize) {
    report.warnings.push_back(fmt::format(
        "records are {} bytes long, not 240: a run decides on their first 240 bytes", length));
  }
  if (report.layout.count > 0 && report.fileSize % length != 0) {
    report.warnings.push_back(
        fmt::format("{} bytes after the last whole record: not a record; a run leaves them",
                    report.fileSize % length));
  }
}

void fail(BoardReport& report, int runStatus, std::string reason, ReportStatus status) {
  report.runStatus = runStatus;
  report.runReason = std::move(reason);
  report.status = status;
}

// The records, from any source; what a failure means for a run.
void scanUsers(const ByteSource& source, BoardReport& report, RowSink& sink, std::int64_t now) {
  report.fileSize = source.size;
  if (sizeUserFile(source, report.layout) != ExitStatus::kOk) {
    fail(report, 4, "user.bbs holds no whole record", ReportStatus::kUnusable);
    return;
  }
  checkLayout(report);
  if (report.layout.recordLength < kImageSize) {
    fail(report, 2,
         fmt::format("the records of user.bbs are {} bytes long, shorter than 240",
                     report.layout.recordLength),
         ReportStatus::kUnusable);
    return;
  }
  RecordStream stream;
  if (openRecordStream(report.layout, stream) != ExitStatus::kOk) {
    fail(report, 4, "no memory to read user.bbs", ReportStatus::kUnusable);
    return;
  }
  Scan scan{report, sink, makeAgeClock(now), INT64_MIN, {}, 0, 0, 0, 0};
  for (;;) {
    RecordChunk chunk;
    if (readChunk(source, stream, chunk) != ExitStatus::kOk) {
      fail(report, 2, fmt::format("record {} of user.bbs cannot be read whole", stream.next),
           ReportStatus::kUnusable);
      break;
    }
    if (chunk.count == 0) break;
    for (std::size_t i = 0; i < chunk.count; ++i) {
      scan.record(chunkImage(chunk, i), chunk.first + i);
    }
  }
  scan.finish();
}

void applyOverrides(const ReportInput& input, BoardReport& report) {
  for (const auto& [slot, days] : input.overrides) {
    report.limits[slot] = static_cast<std::uint32_t>(days);
    report.limitSet[slot] = true;
  }
}

}  // namespace

const char* verdictName(RowVerdict v) {
  switch (v) {
    case RowVerdict::kMarked:
      return "marked";
    case RowVerdict::kReported:
      return "reported";
    case RowVerdict::kActive:
      return "active";
    case RowVerdict::kNoLimit:
      return "no-limit";
    case RowVerdict::kUnknownLevel:
      return "unknown-level";
    case RowVerdict::kFuture:
      return "future";
    case RowVerdict::kKept:
      return "kept";
    case RowVerdict::kFirstRecord:
      return "first-record";
  }
  return "";
}

std::string levelName(std::int16_t privilege) {
  const std::string_view keyword = privilegeKeyword(privilege);
  return keyword.empty() ? std::to_string(privilege) : std::string(keyword);
}

std::string verdictReason(const UserRow& row) {
  switch (row.verdict) {
    case RowVerdict::kMarked:
      return fmt::format("{} days away, more than {}", row.daysAway, row.limit);
    case RowVerdict::kReported:
      return fmt::format("{} days away, more than {}; marked before", row.daysAway, row.limit);
    case RowVerdict::kActive:
      return row.limit > INT32_MAX ? "negative limit: never expires"
                                   : fmt::format("{} of {} days", row.daysAway, row.limit);
    case RowVerdict::kNoLimit:
      return "the level has no limit";
    case RowVerdict::kUnknownLevel:
      return "privilege value without a level";
    case RowVerdict::kFuture:
      return "last call after now";
    case RowVerdict::kKept:
      return "expired, but carries the keep mark";
    case RowVerdict::kFirstRecord:
      return "expired, but the first record is never marked";
  }
  return "";
}

BoardReport makeReport(const ReportInput& input, RowSink& sink) {
  BoardReport report;
  const std::string limitsPath =
      input.limitsPath ? *input.limitsPath : input.board + "/" + kLimitsFileName;
  report.limitsFile = limitsPath;
  LimitsCheck check{&report.warnings};
  check.named = &report.limitSet;
  checkLimitsFile(loadLimitsFile(limitsPath.c_str(), report.limits, checkLimitLine, &check),
                  limitsPath, input.board, report);
  applyOverrides(input, report);

  const std::string userPath = input.board + "/" + kUserFileName;
  UserFileHandle handle;
  if (openUserFile(userPath.c_str(), Access::kReadOnly, handle) != ExitStatus::kOk) {
    const int err = handle.error;
    std::string reason;
    switch (handle.problem) {
      case OpenProblem::kLocked:
        reason = "another program holds a lock on user.bbs (a run of tolvane?)";
        break;
      case OpenProblem::kNotRegular:
        reason = "user.bbs is not a regular file";
        break;
      default:
        if (err == ENOENT) {
          const auto others = otherCase(input.board, kUserFileName);
          reason = others.empty()
                       ? fmt::format("there is no user.bbs in {}", input.board)
                       : fmt::format(
                             "there is no user.bbs in {}, only {}: tolvane looks for the "
                             "exact name only",
                             input.board, joinNames(others));
        } else {
          reason = fmt::format("user.bbs cannot be opened: {}", std::strerror(err));
        }
    }
    fail(report, 1, reason, ReportStatus::kCannotOpen);
    return report;
  }
  scanUsers(fileSource(handle), report, sink, input.now);
  if (report.runStatus == 0 && !platform::mayWrite(userPath.c_str())) {
    fail(report, 3,
         "user.bbs is read-only to this user: a run would print its report, then write no mark",
         ReportStatus::kMade);
  }
  return report;
}

BoardReport makeReportFromBytes(const std::string& userBytes, const std::string* limitsBytes,
                                std::int64_t now, RowSink& sink) {
  BoardReport report;
  if (limitsBytes != nullptr) {
    report.limitsFile = kLimitsFileName;
    LimitsCheck check{&report.warnings};
    check.named = &report.limitSet;
    LimitsReader reader;
    reader.observer = checkLimitLine;
    reader.observerContext = &check;
    feedLimits(reader, limitsBytes->data(), limitsBytes->size(), report.limits);
    finishLimits(reader, report.limits);
  }
  MemoryBytes memory{reinterpret_cast<const std::uint8_t*>(userBytes.data()), userBytes.size()};
  scanUsers(memorySource(memory), report, sink, now);
  return report;
}

}  // namespace tolvane::report
