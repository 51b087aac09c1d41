// Fuzzes the report path: any user file and limits file, in every view and
// format, give valid UTF-8, text without control characters but line feeds
// and no line wider than kTextColumns, CSV whose records all have the
// header's number of fields, and JSON that parses. And the report agrees
// with the run: the limits it reads, the users it shows as marked (the run's
// marks), the users it shows as marked or reported (the run's report lines,
// byte for byte), and whether a run would get through the file, all held
// against the run's own pass over the same bytes. And --check's reasons are
// few lines of printable text, the same as the gate's own reading gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format_check.h"
#include "report/board.h"
#include "report/gate.h"
#include "report/render.h"
#include "run_pass.h"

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

// Hands each row on to the renderer and keeps what a run would act on.
struct Rows : RowSink {
  RowSink* next = nullptr;
  std::vector<std::uint64_t> marked;
  tolvane::GrowArray<char> lines;
  void row(const UserRow& row) override {
    next->row(row);
    if (row.verdict == RowVerdict::kMarked) marked.push_back(row.record);
    if ((row.verdict == RowVerdict::kMarked || row.verdict == RowVerdict::kReported) &&
        !tolvane::appendReportLine(lines, row.name, static_cast<std::uint64_t>(row.daysAway))) {
      std::abort();
    }
  }
};

// The report of the bytes against the run's pass over them.
void agree(const std::string& users, const std::string* limitsText, const BoardReport& report,
           const Rows& rows) {
  tolvane::PrivilegeLimits limits{};
  if (limitsText != nullptr) tolvane::parseLimits(*limitsText, limits);
  if (report.limits != limits) std::abort();
  const tolvane::fuzz::RunPass pass = tolvane::fuzz::runPass(
      reinterpret_cast<const std::uint8_t*>(users.data()), users.size(), limits, kNow);
  // From bytes alone, a run fails only on the file's records.
  if (pass.whole != (report.runStatus == 0)) std::abort();
  if (!pass.whole) return;
  const tolvane::MarkList& marks = pass.result.marks;
  if (rows.marked.size() != marks.size) std::abort();
  for (std::size_t i = 0; i < marks.size; ++i) {
    if (rows.marked[i] != marks.items[i].index) std::abort();
  }
  const tolvane::GrowArray<char>& lines = pass.result.report;
  if (rows.lines.size != lines.size ||
      !std::equal(lines.items, lines.items + lines.size, rows.lines.items)) {
    std::abort();
  }
  if (report.marked != marks.size || report.reported != pass.result.reported) std::abort();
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
  options.board = "/b";
  options.now = kNow;
  const std::string* limitsText = (data[1] & 0x80) != 0 ? nullptr : &limits;
  for (const Format format : {Format::kText, Format::kCsv, Format::kJson}) {
    options.format = format;
    Output out;
    const auto renderer = makeRenderer(options, out);
    renderer->head();
    Rows rows;
    rows.next = renderer.get();
    const BoardReport report = makeReportFromBytes(users, limitsText, options.now, rows);
    renderer->tail(report);
    if (format == Format::kText) agree(users, limitsText, report, rows);
    if (format == Format::kText) {
      struct NoRows : RowSink {
        void row(const UserRow&) override { std::abort(); }
      } none;
      check(report, makeReportFromBytes(users, limitsText, options.now, none, kDefaultMaxShare,
                                        Reading::kGate));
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
