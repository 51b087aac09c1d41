// Fuzzes the report path: any user file and limits file, put into a platform
// in memory as a board's files and read as tolvane-report reads them, in
// every view and format, give valid UTF-8, text without control characters
// but line feeds and no line wider than kTextColumns, CSV whose records all
// have the header's number of fields, and JSON that parses. And the report
// agrees with the run: the limits it reads, the users it shows as marked
// (the records whose flags the run changes), the users it shows as marked or
// reported (the run's report lines, byte for byte), and the status a run
// would end with, all held against a run of tolvane on the same bytes. And
// --check's reasons are few lines of printable text, the same as the gate's
// own reading gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/run/board_files.h"
#include "core/run/run.h"
#include "format_check.h"
#include "memory_platform.h"
#include "report/board.h"
#include "report/gate.h"
#include "report/render.h"

using namespace tolvane::report;
using tolvane::gen::csvRecords;
using tolvane::gen::validUtf8;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

namespace {

constexpr std::int64_t kNow = 1797422400;  // 2026-12-16
constexpr const char* kBoard = "/b";

// A board in memory whose user.bbs and Tolvane.cfg hold these bytes (no
// Tolvane.cfg when limits is null), in dir ("" for the current directory).
void putBoard(tolvane::test::MemoryPlatform& board, const std::string& dir,
              const std::string& users, const std::string* limits) {
  const std::string prefix = dir.empty() ? "" : dir + "/";
  board.put(prefix + tolvane::kUserFileName, users);
  if (limits != nullptr) board.put(prefix + tolvane::kLimitsFileName, *limits);
}

// The report of the board, as tolvane-report reads it.
BoardReport reportOf(const std::string& users, const std::string* limits, RowSink& sink,
                     Reading reading) {
  tolvane::test::MemoryPlatform board;
  putBoard(board, kBoard, users, limits);
  ReportInput input;
  input.board = kBoard;
  input.now = kNow;
  return reading == Reading::kGate ? makeGateReport(board, input) : makeReport(board, input, sink);
}

// A run of tolvane on the same files: its status, its output, and the user
// file it leaves.
struct Run {
  int status = 0;
  std::string output;
  tolvane::test::Bytes after;
};

Run runOn(const std::string& users, const std::string* limits) {
  tolvane::test::MemoryPlatform board;
  putBoard(board, "", users, limits);
  Run run;
  run.status = static_cast<int>(tolvane::runExpiry(board, kNow));
  run.output = board.output();
  run.after = board.bytes(tolvane::kUserFileName);
  return run;
}

// Hands each row on to the renderer and keeps what a run would act on.
struct Rows : RowSink {
  RowSink* next = nullptr;
  std::vector<std::uint64_t> marked;
  std::uint64_t reported = 0;
  tolvane::GrowArray<char> lines;
  void row(const UserRow& row) override {
    next->row(row);
    if (row.verdict == RowVerdict::kMarked) marked.push_back(row.record);
    if (row.verdict != RowVerdict::kMarked && row.verdict != RowVerdict::kReported) return;
    ++reported;
    if (!tolvane::appendReportLine(lines, row.name, static_cast<std::uint64_t>(row.daysAway))) {
      std::abort();
    }
  }
};

// The report of the bytes against a run on them.
void agree(const std::string& users, const std::string* limitsText, const BoardReport& report,
           const Rows& rows) {
  tolvane::PrivilegeLimits limits{};
  if (limitsText != nullptr) tolvane::parseLimits(*limitsText, limits);
  if (report.limits != limits) std::abort();
  const Run run = runOn(users, limitsText);
  if (run.status != report.runStatus) std::abort();
  if (run.status != 0) return;
  // The records whose flags word the run changed.
  std::vector<std::uint64_t> changed;
  const std::uint32_t length = report.layout.recordLength;
  for (std::uint64_t k = 0; k < report.layout.count; ++k) {
    const std::size_t at = k * length + tolvane::kFlagsOffset;
    if (run.after[at] != static_cast<std::uint8_t>(users[at]) ||
        run.after[at + 1] != static_cast<std::uint8_t>(users[at + 1])) {
      changed.push_back(k);
    }
  }
  if (rows.marked != changed) std::abort();
  // The run's report lines follow its count line.
  const std::string_view lines = std::string_view(run.output).substr(run.output.find('\n') + 1);
  if (lines != std::string_view(rows.lines.items, rows.lines.size)) std::abort();
  if (report.marked != changed.size() || report.reported != rows.reported) std::abort();
}

// What --check makes of the report: one printable line per reason, few of
// them, the run's failure among them when there is one; and the gate's own
// reading of the board gives the same reasons and notes.
void check(const BoardReport& report, const BoardReport& gate) {
  const std::vector<std::string> reasons = checkReasons(report);
  if (checkReasons(gate) != reasons || clockNotes(gate) != clockNotes(report)) std::abort();
  constexpr std::size_t kMost = 2 + kWarningKinds * (kShownPerKind + 1);
  if (reasons.size() > kMost) std::abort();
  const bool runFails = std::any_of(reasons.begin(), reasons.end(), [](const std::string& r) {
    return r.rfind("a run here would end with status ", 0) == 0;
  });
  if (runFails != (report.runStatus != 0)) std::abort();
  for (const std::string& r : reasons) {
    if (r.empty() || !validUtf8(r)) std::abort();
    for (const char c : r) {
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: where the limits file ends; second: the view.
  const std::size_t cut = std::min<std::size_t>(size - 2, data[0] * 4U);
  const std::string limits(reinterpret_cast<const char*>(data + 2), cut);
  const std::string users(reinterpret_cast<const char*>(data + 2 + cut), size - 2 - cut);
  RenderOptions options;
  options.view = static_cast<View>(data[1] % 4);
  options.withinDays = data[1];
  options.board = kBoard;
  options.now = kNow;
  const std::string* limitsText = (data[1] & 0x80) != 0 ? nullptr : &limits;
  for (const Format format : {Format::kText, Format::kCsv, Format::kJson}) {
    options.format = format;
    Output out;
    const auto renderer = makeRenderer(options, out);
    renderer->head();
    Rows rows;
    rows.next = renderer.get();
    const BoardReport report = reportOf(users, limitsText, rows, Reading::kRows);
    renderer->tail(report);
    if (format == Format::kText) agree(users, limitsText, report, rows);
    if (format == Format::kText) {
      struct NoRows : RowSink {
        void row(const UserRow&) override { std::abort(); }
      } none;
      check(report, reportOf(users, limitsText, none, Reading::kGate));
    }
    if (!validUtf8(out.text)) std::abort();
    for (const Warning& w : report.warnings) {
      if (!validUtf8(w.text)) std::abort();
    }
    if (format == Format::kText) {
      std::size_t column = 0;  // characters of the line so far, one per code point
      for (const char c : out.text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\n') std::abort();
        if (c == '\n') {
          column = 0;
        } else if ((byte & 0xC0) != 0x80 && ++column > kTextColumns) {
          std::abort();
        }
      }
    }
    if (format == Format::kCsv && !csvRecords(out.text)) std::abort();
    if (format == Format::kJson && nlohmann::json::parse(out.text, nullptr, false).is_discarded()) {
      std::abort();
    }
  }
  return 0;
}
