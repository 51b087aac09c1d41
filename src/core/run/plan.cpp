#include "core/run/plan.h"

namespace tolvane {
namespace {

// The first problem decides, as in a run.
void meet(RunPlan& plan, UserFileProblem problem, PlanPhase phase, int error = 0) {
  if (plan.problem != UserFileProblem::kNone || problem == UserFileProblem::kNone) return;
  plan.problem = problem;
  plan.phase = phase;
  plan.error = error;
}

// A problem that ends the reading, for a run and a look alike.
void stop(const PlanInput& input, RunPlan& plan, UserFileProblem problem, PlanPhase phase) {
  meet(plan, problem, phase);
  if (input.mode == PlanMode::kLook) plan.lookProblem = problem;
}

// A run opens user.bbs for writing and locks it; false when it cannot, or
// when the observer refuses the file (the output is user.bbs itself).
bool openForRun(const PlanInput& input, PlanObserver& observer, RunPlan& plan) {
  if (const UserFileProblem p =
          openUserFile(input.platform, input.userPath, Access::kUpdate, plan.handle);
      p != UserFileProblem::kNone) {
    meet(plan, p, PlanPhase::kOpen, plan.handle.error);
    return false;
  }
  if (observer.refusesFile(plan.handle)) {
    meet(plan, UserFileProblem::kCannotOpen, PlanPhase::kOpen);
    return false;
  }
  plan.writable = plan.handle.writable;
  return true;
}

// A look asks first what a run's open would meet, without opening the file
// for writing, which other programs could see as a save; then it opens the
// file for reading. false when it cannot be read at all.
bool openForLook(const PlanInput& input, RunPlan& plan) {
  platform::OpenedFile run;
  const bool runOpens = input.platform.probeUpdateOpen(input.userPath, run);
  if (const UserFileProblem p =
          openUserFile(input.platform, input.userPath, Access::kReadOnly, plan.handle);
      p != UserFileProblem::kNone) {
    meet(plan, p, PlanPhase::kOpen, plan.handle.error);
    plan.lookProblem = p;
    return false;
  }
  if (!runOpens) {
    meet(plan, openProblem(run), PlanPhase::kOpen, run.error);
  } else if (input.platform.otherLockRefuses(plan.handle, run.writable)) {
    meet(plan, UserFileProblem::kLocked, PlanPhase::kOpen);
  }
  plan.writable = runOpens && run.writable;
  if (runOpens && !run.writable && plan.problem == UserFileProblem::kNone) {
    plan.error = run.error;  // why a run could not write: kept for its message
  }
  return true;
}

// The records' layout and a stream to read them by. false when the file
// holds no whole record or there is no memory for a chunk of records.
bool sizeRecords(const PlanInput& input, PlanObserver& observer, const ByteSource& source,
                 RecordStream& stream, RunPlan& plan) {
  plan.fileSize = source.size;
  if (const UserFileProblem p = sizeUserFile(source, plan.layout); p != UserFileProblem::kNone) {
    stop(input, plan, p, PlanPhase::kSize);
    return false;
  }
  if (openRecordStream(plan.layout, stream) != UserFileProblem::kNone) {
    // A look's own shortage says nothing about a run.
    if (input.mode == PlanMode::kLook) {
      plan.lookProblem = UserFileProblem::kNoMemory;
    } else {
      meet(plan, UserFileProblem::kNoMemory, PlanPhase::kSize);
    }
    return false;
  }
  if (!observer.sized(plan.layout)) {
    meet(plan, UserFileProblem::kNoMemory, PlanPhase::kDecide);
    return false;
  }
  return true;
}

// Decides every record in file order and shows the observer the users it
// asks for. false when a record cannot be read or the observer runs out of
// memory.
bool decideRecords(const PlanInput& input, PlanObserver& observer, const ByteSource& source,
                   RecordStream& stream, RunPlan& plan) {
  plan.clock = makeAgeClock(input.now);
  const bool everyUser = observer.everyUser;
  for (;;) {
    RecordChunk chunk;
    if (const UserFileProblem p = readChunk(source, stream, chunk); p != UserFileProblem::kNone) {
      stop(input, plan, p, PlanPhase::kRead);
      return false;
    }
    if (chunk.count == 0) return true;
    for (std::size_t i = 0; i < chunk.count; ++i) {
      const DecidedRecord record = decideAt(chunk, i, plan.limits, plan.clock);
      const bool expires = record.decision.verdict == Verdict::kExpire;
      if (expires) {
        ++plan.reported;
        if (newlyMarked(record)) {
          ++plan.newlyMarked;
          plan.lastMark = record.index;
        }
      }
      ++plan.users;
      if ((everyUser || expires) && !observer.user(record)) {
        meet(plan, UserFileProblem::kNoMemory, PlanPhase::kDecide);
        return false;
      }
    }
  }
}

}  // namespace

void planRun(const PlanInput& input, PlanObserver& observer, RunPlan& plan) {
  plan.limitsFile = loadLimitsFile(input.platform, input.limitsPath, plan.limits, input.limitsLines,
                                   input.limitsContext);
  observer.limitsLoaded(plan.limitsFile, plan.limits);

  const bool opened =
      input.mode == PlanMode::kRun ? openForRun(input, observer, plan) : openForLook(input, plan);
  if (!opened) return;
  const ByteSource source = fileSource(plan.handle);
  RecordStream stream;
  if (!sizeRecords(input, observer, source, stream, plan) ||
      !decideRecords(input, observer, source, stream, plan)) {
    return;
  }
  meet(plan,
       markProblem(plan.writable, plan.layout, plan.newlyMarked, plan.lastMark,
                   input.platform.fileSizeLimit()),
       PlanPhase::kWrite, plan.error);
  if (plan.problem == UserFileProblem::kNone) plan.phase = PlanPhase::kDone;
}

}  // namespace tolvane
