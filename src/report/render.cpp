#include "report/render.h"

#include <fmt/format.h>

#include "core/expiry/calendar.h"
#include "platform/platform.h"
#include "report/render_base.h"
#include "util/i18n.h"

namespace tolvane::report {
namespace {

// A threshold, not a cap: the text is checked after a row is appended, so a block may be somewhat
// longer than 65536 bytes.
constexpr std::size_t kFlushAt = 1 << 16;

bool reportedNow(const UserRow& row) {
  return row.verdict == RowVerdict::kMarked || row.verdict == RowVerdict::kReported;
}

}  // namespace

void Output::flushIfLarge() {
  if (text.size() < kFlushAt) return;
  if (file != nullptr) {
    flush();
  } else if (holdInBlocks) {
    held.push_back(std::move(text));
    // A moved-from string has no specified content, so a fresh one is assigned before more is
    // appended.
    text = std::string();
  }
}

void Output::flush() {
  if (file == nullptr) return;
  for (std::string& block : held) {
    // The write stands left of the ||, so later blocks are still tried after a failure, and
    // failed, once true, stays true.
    failed = !platform::writeWhole(file, block.data(), block.size()) || failed;
    // Swapping with a temporary gives the block's memory back as soon as it is written; clear()
    // could keep it.
    std::string().swap(block);
  }
  held.clear();
  if (!text.empty()) {
    failed = !platform::writeWhole(file, text.data(), text.size()) || failed;
    text.clear();
  }
}

bool viewShows(const RenderOptions& options, const UserRow& row) {
  switch (options.view) {
    case View::kReported:
      return reportedNow(row) || row.removed;
    case View::kAll:
      return true;
    // The bound is inclusive: with withinDays 7, a user with 7 days left is shown and one with 8
    // is not.
    case View::kWithin:
      // Not expired yet, last call after now included: a user dated in the
      // future expires too once the date has passed.
      return (row.verdict == RowVerdict::kActive || row.verdict == RowVerdict::kFuture) &&
             row.expires && row.daysLeft <= options.withinDays;
    case View::kSummary:
      // The text renderer relies on this to skip users in the summary, as its row() makes no test
      // of its own.
      return false;
  }
  return false;
}

std::unique_ptr<Renderer> makeRenderer(const RenderOptions& options, Output& out) {
  switch (options.format) {
    case Format::kText:
      return makeTextRenderer(options, out);
    case Format::kCsv:
      return makeCsvRenderer(options, out);
    case Format::kJson:
      return makeJsonRenderer(options, out);
  }
  return nullptr;
}

std::string lastCallText(std::uint16_t word) {
  const CivilDate d = normalisedDate(packedLocalDate(word));
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string limitText(std::uint32_t limit) {
  if (limit == 0) return "-";
  if (limitNeverReached(limit)) return "never";
  return std::to_string(limit);
}

std::string levelLabel(std::size_t row) {
  // This row lies one past the last slot, so it must be caught before slotKeyword is asked.
  if (row == kPrivilegeSlots) return "other";
  if (row == kTwitSlot) return fmt::format("{}, {}", slotKeyword(kTwitSlot), kTwitSlot);
  return std::string(slotKeyword(row));
}

int printReport(platform::Platform& platform, const ReportInput& input,
                const RenderOptions& options, std::FILE* file, std::FILE* err) {
  // The report is kept whole until user.bbs is closed again: a slow reader
  // (a pager left open) must not hold the lock that a nightly run needs.
  Output out;
  out.holdInBlocks = true;
  // CSV and JSON are read by programs: every word of them, the reasons and
  // warnings among them, is English in every language, and so are the
  // warnings beside them.
  const std::string language(i18n::languageInUse());
  const bool english = options.format != Format::kText;
  if (english) (void)i18n::useLanguage("");
  const std::unique_ptr<Renderer> renderer = makeRenderer(options, out);
  renderer->head();
  const BoardReport report = makeReport(platform, input, *renderer);
  if (const std::string problem = reportProblem(report); !problem.empty()) {
    (void)i18n::useLanguage(language);
    std::fprintf(err, "tolvane-report: %s\n", problem.c_str());
    return code(report.status);
  }
  out.file = file;
  renderer->tail(report);
  out.flush();
  if (english) (void)i18n::useLanguage(language);
  const bool written = !out.failed && std::fflush(file) == 0 && std::ferror(file) == 0;
  if (options.format != Format::kJson) {
    for (const Warning& w : report.warnings) {
      std::fprintf(err, "tolvane-report: %s %s\n", i18n::tr("warning:"), w.text.c_str());
    }
  }
  if (report.status != ReportStatus::kMade) {
    const std::string line =
        fmt::format(fmt::runtime(i18n::tr("a run here would end with status {}: {}")),
                    report.runStatus, report.runReason);
    std::fprintf(err, "tolvane-report: %s\n", line.c_str());
  }
  if (!written) {
    std::fprintf(err, "tolvane-report: %s\n", i18n::tr("the report could not be written whole"));
    return code(ReportStatus::kNotWritten);
  }
  return code(report.status);
}

}  // namespace tolvane::report
