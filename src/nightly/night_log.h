// tolvane-nightly's log, written and read back: the "marked:" lines a night
// writes for each user it newly marks, and the nights of one board as a log
// holds them, for taking a night back (tolvane-unmark --from-log).
//
// A log is a series of sections. Each begins with a date line, "== " at the
// start of a line, and goes on with lines indented by two spaces:
//
//   == 2026-12-17 03:00:01 +0100 tolvane in /srv/bbs: status 0, newly marked 2, reported 3
//     User ...                               (the run's report lines)
//     note: ...
//     marked: record 7 flags 0x0000 name "Anna \x94berg"
//
// A run that ended with status 3 says "newly marked at most M" and writes
// "maybe marked:" lines. Other date lines: a night the check refused ("==
// DATE tolvane was not run in BOARD: ..."), a night stopped before the run
// ("== DATE tolvane in BOARD: stopped by SIGTERM before the run; ..."), a
// report of an earlier job picked up ("== DATE tolvane-nightly found the
// report ..."), tolvane-unmark's own sections ("== DATE tolvane-unmark in
// BOARD: ..."), and the nights of the old shell job, which logged
// "== DATE tolvane in BOARD: status N" (or "stopped by SIGxxx") and no
// marked lines. DATE is "YYYY-MM-DD HH:MM:SS +hhmm", or "@SECONDS" when the
// UTC offset was not known. Lines end in LF or CR LF; a last line without
// its line feed counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::nightly {

// A name's code page 437 bytes for the "marked:" lines: printable ASCII as
// it is, except \ and " as \\ and \", every other byte as \xNN (lowercase).
std::string escapedName(std::string_view bytes);

// The bytes back from escapedName's form (the text between the quotes);
// false for anything escapedName never writes.
bool unescapedName(std::string_view text, std::string& bytes);

// A user a night newly marked, as its "marked:" (or "maybe marked:") line
// names it: record counted from 1, the flags word before the run, the name as
// the run read it then (code page 437 bytes).
struct LoggedMark {
  std::uint64_t record = 0;
  std::uint16_t flags = 0;
  std::string name;
};

// "  marked: record 7 flags 0x0000 name \"...\"\n" (maybe: "  maybe marked: ...").
std::string markedLine(const LoggedMark& mark, bool maybe);

// tolvane-unmark's line for a record whose flags it changed (or, stored
// false, meant to change but found otherwise afterwards):
// "  cleared: record 7 flags 0x0001 to 0x0000 name \"...\"\n", or
// "  not cleared: record 7 flags 0x0001 name \"...\"\n".
std::string clearedLine(const LoggedMark& before, std::uint16_t after, bool stored);

enum class NightKind {
  kRun,       // tolvane ran: "status N, newly marked [at most ]M, reported R",
              // also after "stopped by SIG while it marked; "
  kOldRun,    // tolvane ran, logged before the log named the users it newly
              // marked: "status N" and nothing more, or "stopped by SIG" alone
  kRefused,   // the check refused it: nobody was marked
  kNotRun,    // stopped before the run or before the marks: nobody was marked
  kLeftover,  // the report of an earlier job, picked up by a later one; no
              // board is named, so board is empty
  kUnmark,    // tolvane-unmark took marks back: marks holds its "cleared:"
              // lines, the flags before it cleared them
};

struct LoggedNight {
  std::string date;        // as the date line has it: "YYYY-MM-DD HH:MM:SS +hhmm" or "@SECONDS"
  std::uint64_t line = 0;  // of the date line, from 1
  NightKind kind = NightKind::kRun;
  int status = -1;                // kRun, kOldRun: tolvane's status
  std::uint64_t newlyMarked = 0;  // kRun: M (for status 3 at most M)
  std::uint64_t reported = 0;     // kRun: R, those marked before included
  bool maybe = false;             // kRun with "maybe marked:" lines (status 3)
  std::vector<LoggedMark> marks;  // kRun: its marked (or maybe marked) lines
  // kRun: the section is whole: its line is one tolvane-nightly writes,
  // every line after it is indented, every "marked:" line parses and is of
  // the status's kind, no record is named twice, and for status 0 there are
  // exactly newlyMarked of them (for status 3 at most; for the others none).
  // A log cut or edited inside the section makes it false. Its marks are
  // those of the lines that parse, whole or not.
  bool whole = false;
};
// A date line that names the board as a run's ("== DATE tolvane in BOARD: ")
// but does not read as one (its date or its tail edited, or cut) is a kRun
// night that is not whole, with status -1; its date is the text as it
// stands.

// The sections of the given board (as the date lines name it, byte for byte:
// the board's full name with control characters as \xNN) in a log, and the
// picked-up reports of earlier jobs (kLeftover), oldest first. A section is
// its date line and the lines up to the next line that begins "== ". Sections
// of other boards and lines that are not part of a section are passed over;
// tolvane-unmark's own sections of the board are kUnmark. Never fails: what cannot be read as a
// section of the board is not one; what follows "BOARD: " must be all of a date line's tail as the
// job writes it, so no other board's line reads as this one's.
std::vector<LoggedNight> nightsOfBoard(std::string_view log, std::string_view board);

// A moment as --night takes it: "YYYY-MM-DD", "YYYY-MM-DD HH:MM",
// "YYYY-MM-DD HH:MM:SS", or that with " +hhmm" or " -hhmm" as the date lines
// have it; fields in range. false for anything else.
bool validNightText(std::string_view when);

// Whether a night's date line falls under when (validNightText): the fields
// given are the same, and those left out may be anything. A night dated
// "@SECONDS" matches nothing.
bool nightMatches(const LoggedNight& night, std::string_view when);

}  // namespace tolvane::nightly
