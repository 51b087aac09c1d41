// The views and formats of tolvane-report. A Renderer is the RowSink of a
// report: it writes the head, then each user that its view shows as it
// arrives, then the tail with the counts and warnings. Output goes to a
// std::string, handed on to a FILE whenever it grows large (or kept whole,
// for the fuzzer).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "report/board.h"
#include "report/words.h"

namespace tolvane::report {

enum class View { kReported, kAll, kWithin, kSummary };
enum class Format { kText, kCsv, kJson };

struct RenderOptions {
  View view = View::kReported;
  std::int64_t withinDays = 0;
  Format format = Format::kText;
  std::string board;       // as given (JSON's board)
  std::string shownBoard;  // in the text's head: its full path
  std::int64_t now = 0;
  bool atGiven = false;  // now was asked for (--at)
};

struct Output {
  std::string text;
  std::FILE* file = nullptr;  // null: keep everything (in text, or held)
  // Without a file: keep the text in blocks of about kFlushAt bytes rather
  // than in one string, which would need twice its size each time it grows.
  bool holdInBlocks = false;
  std::vector<std::string> held;
  bool failed = false;  // a write to file failed
  void flushIfLarge();
  void flush();
};

class Renderer : public RowSink {
 public:
  virtual void head() = 0;
  virtual void tail(const BoardReport& report) = 0;
};

// Whether a view shows a row.
bool viewShows(const RenderOptions& options, const UserRow& row);

std::unique_ptr<Renderer> makeRenderer(const RenderOptions& options, Output& out);

// No line of a text view is wider than this, counted in characters as a
// terminal shows the names' UTF-8 (one per code point); only a word longer
// than a line, such as a board's path, can make one wider.
inline constexpr std::size_t kTextColumns = 100;

// tolvane-report without --check: reads the board on platform, renders it to
// file and writes the warnings (except in JSON, which holds them) and a
// failure to err. The status to end with.
int printReport(platform::Platform& platform, const ReportInput& input,
                const RenderOptions& options, std::FILE* file, std::FILE* err);

}  // namespace tolvane::report
