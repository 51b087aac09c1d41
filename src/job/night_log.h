// tolvane-nightly's log, in one place: every section a job adds to it is a
// LoggedNight value, written by sectionText and read back by nightsOfBoard,
// so that what one program writes another reads as the same value.
//
// A log is a series of sections. Each begins with a date line, "== " at the
// start of a line, and goes on with lines indented by two spaces:
//
//   == 2026-12-17 03:00:01 +0100 tolvane in /srv/bbs: status 0, newly marked 1,
//      reported 3, records 300                 (one line)
//     300 User                                 (the run's report lines, notes)
//     marked: record 7 flags 0x0000 fingerprint 0x0123456789ABCDEF name "Anna \x94berg"
//
// The date lines and the "marked:", "maybe marked:", "cleared:", "kept:" and
// "keep taken back:" lines are read back by programs; their words are fixed. The other indented
// lines (report lines, notes, reasons, skipped users) are for people only: their words may change
// freely, and a reader passes them over.
//
// Every byte of a log is UTF-8 text: paths and notes as shown() shows them,
// report lines from code page 437 as cp437ToVisible shows them, names in the
// machine-read lines as escapedName writes them (ASCII). A byte order mark at
// the start is skipped; lines end in LF or CR LF. A section ends with a line
// feed: one cut inside its last line is not whole. A log keeps the form it was
// made in (inLogForm): a new one on Windows begins with a byte order mark and
// ends its lines in CR LF, elsewhere it has neither.
//
// Logs of 1.2.0 stay readable: their run date lines have no ", records N"
// and their marked lines no fingerprint; their paths were shown with only
// control characters escaped. A 1.2.0 reader takes the new run date lines as
// nights it cannot know, and refuses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tolvane::nightly {

// A path, or text that is meant to be UTF-8 (a note, a reason), as a line
// shows it: valid UTF-8 as it is, but every C0 control, DEL, C1 control
// (U+0080 to U+009F) and byte that is not part of valid UTF-8 as \xNN. A
// backslash stays as it is (a Windows path reads as one), except that it is
// doubled where a backslash or "x" follows in the text shown, so that \xNN
// and \\ always mean an escape.
std::string shown(std::string_view text);

// A name's code page 437 bytes for the machine-read lines: printable ASCII
// as it is, except \ and " as \\ and \", every other byte as \xNN (lowercase).
std::string escapedName(std::string_view bytes);

// The bytes back from escapedName's form (the text between the quotes);
// false for anything escapedName never writes.
bool unescapedName(std::string_view text, std::string& bytes);

// What a night's mark line carries to know the user again later: FNV-1a,
// 64 bits, over every byte of the record as the night read it but the flags
// word (offsets 164 and 165).
std::uint64_t recordFingerprint(const std::uint8_t* record, std::size_t length);

// A user named by a "marked:", "maybe marked:" or "cleared:" line: record
// counted from 1, the flags word before the change, the name as the run read
// it then (code page 437 bytes), and the record's fingerprint (none in the
// lines of 1.2.0 and in "cleared:" lines).
struct LoggedMark {
  std::uint64_t record = 0;
  std::uint16_t flags = 0;
  std::string name;
  std::optional<std::uint64_t> fingerprint;
};

// What tolvane-unmark did to a record's flags word. Only kCleared takes a
// delete mark back: a take-back of an earlier night reads no other kind as
// one, so that a keep mark set or taken back since never makes it skip the
// user.
enum class ChangeKind {
  kCleared,  // "cleared:": the delete mark taken back (with --keep, the keep
             // mark set with it)
  kKept,     // "kept:": the keep mark set on a user who carried no delete mark
  kUnkept,   // "keep taken back:": the keep mark cleared, the delete mark left
};

// A record whose flags tolvane-unmark changed: "cleared: record 7 flags
// 0x0001 to 0x0000 name ...", or, when the change was not found stored,
// "not cleared: record 7 flags 0x0001 name ..."; the same with "kept:" and
// "not kept:", "keep taken back:" and "keep not taken back:".
struct LoggedChange {
  LoggedMark before;
  std::uint16_t after = 0;
  bool stored = true;
  ChangeKind kind = ChangeKind::kCleared;
};

enum class NightKind {
  kRun,       // tolvane ran (also "stopped by SIG while it marked; ...")
  kOldRun,    // tolvane ran, logged by the old shell job: "status N" or
              // "stopped by SIG" alone; what it marked is not known
  kRefused,   // the check refused it: nobody was marked
  kNotRun,    // stopped before the run or before the marks: nobody was marked
  kLeftover,  // the report of an earlier job, picked up by a later one
  kUnmark,    // tolvane-unmark took marks back
};

enum class Stop { kNone, kBeforeRun, kBeforeMarks, kWhileMarking };

// Fields in the order of the lines they come from, not packed.
struct LoggedNight {  // NOLINT(clang-analyzer-optin.performance.Padding)
  NightKind kind = NightKind::kRun;
  std::string date;   // "YYYY-MM-DD HH:MM:SS +hhmm" or "@SECONDS"
  std::string board;  // the board's path as the system gives it (written: shown())
  // kRun, kNotRun: what stopped it, a signal's name ("SIGTERM", "Ctrl+C").
  Stop stop = Stop::kNone;
  std::string signal;
  // kRun, kOldRun: tolvane's status (-1 when not known).
  int status = -1;
  std::uint64_t newlyMarked = 0;  // kRun: M ("at most M" for status 3); written: marks.size()
  std::uint64_t reported = 0;     // kRun: R, those marked before included
  bool maybe = false;             // kRun with status 3: "maybe marked:" lines
  // kRun: the records the night saw; none in 1.2.0's date lines.
  std::optional<std::uint64_t> records;
  // kRun: the marked (or maybe marked) lines; kUnmark: the records whose
  // delete mark was cleared, with their flags before (read back only; no
  // keep mark set or taken back is one).
  std::vector<LoggedMark> marks;
  // kRefused: tolvane-report --check's status in the old shell job's lines.
  int checkStatus = -1;
  // kLeftover: the report file's name.
  std::string file;
  // kUnmark: the night taken back (its date), else how users were named:
  // "by name", "by number", "by name and number".
  std::string tookBack;
  std::string how;
  std::uint64_t cleared = 0;
  std::optional<std::uint64_t> of;  // the records it meant to change, of every kind
  std::uint64_t kept = 0;           // keep marks set on users not marked
  std::uint64_t keepTakenBack = 0;
  std::optional<std::uint64_t> skipped;
  bool keepSet = false;
  std::vector<LoggedChange> changes;  // written: a line for each
  // The lines for people, without their indent: report lines and notes as
  // UTF-8 text (reportLines, shown()), written before any mark line (read
  // back as they stand).
  std::vector<std::string> lines;

  // Read back only: the line of the date line (from 1), and whether the
  // section is whole: its date line reads, every line after it is one the
  // jobs write there and ends in a line feed, the mark lines are of the
  // status's kind, name each record once and are exactly as many as the date
  // line says (for status 3 too). Marks of a section that is not whole are
  // those of the lines that read.
  std::uint64_t line = 0;
  bool whole = false;
  // kRun of 1.2.0: the records its report's count line ("N User") gives.
  std::optional<std::uint64_t> countLine;
};

// The date line's moment: YYYY-MM-DD HH:MM:SS +hhmm in local time, or
// @SECONDS when the UTC offset cannot be had.
std::string dateText(std::int64_t t);

// The section as the log holds it, ending in a line feed.
std::string sectionText(const LoggedNight& night);

// How much of a log's start inLogForm looks at.
inline constexpr std::size_t kLogHeadSize = 4096;

// The bytes that add text (sections as sectionText writes them, LF line ends)
// to a log whose first bytes are head, in the log's own form. A log that is
// not empty keeps its form: no byte order mark is added in its middle, and
// its lines end in CR LF when its first line does (or, when head holds no
// line feed, when it begins with a byte order mark). An empty head, a new or
// empty log, takes the form fresh.
std::string inLogForm(std::string_view head, platform::TextForm fresh, std::string_view text);

// A date line that names the board as a run's but does not read as one (its
// date or its tail edited, or cut) is a kRun night that is not whole, with
// status -1 and the date as it stands.
//
// The sections of the board at path (named in the date lines as shown() or
// as 1.2.0 showed it), and the picked-up reports of earlier jobs (kLeftover),
// oldest first. A section is its date line and the lines up to the next line
// that begins "== ". Sections of other boards and lines outside a section are
// passed over. Never fails: what cannot be read as a section of the board is
// not one; what follows "BOARD: " must be all of a date line's tail as a job
// writes it, so no other board's line reads as this one's.
std::vector<LoggedNight> nightsOfBoard(std::string_view log, std::string_view path);

// tolvane's report (code page 437 bytes) as lines of a log, without their
// line ends and shown as cp437ToVisible shows them. Lines end where the
// report's form says: the count line at its first line feed, each report line
// at the line feed after ") wurde gel\x94scht", so that a line feed inside a
// name stays inside its line (as \x0a).
std::vector<std::string> reportLines(std::string_view report);

// A moment as --night takes it: "YYYY-MM-DD", "YYYY-MM-DD HH:MM",
// "YYYY-MM-DD HH:MM:SS", or that with " +hhmm" or " -hhmm" as the date lines
// have it, or with " +hh:mm" as the messages show it; fields in range. false
// for anything else.
bool validNightText(std::string_view when);

// Whether a night's date line falls under when (validNightText): the fields
// given are the same, and those left out may be anything. A night dated
// "@SECONDS" matches nothing.
bool nightMatches(const LoggedNight& night, std::string_view when);

// The moment of a date line in seconds since 1970 (UTC), when it reads.
std::optional<std::int64_t> nightInstant(std::string_view date);

}  // namespace tolvane::nightly
