// What the renderers of the three formats share: a base that holds the
// options and the output, the makers of each, and the texts of a few fields.
// Only render*.cpp include it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "report/render.h"

namespace tolvane::report {

class RendererBase : public Renderer {
 protected:
  RendererBase(const RenderOptions& options, Output& out) : o_(options), out_(out) {}
  const RenderOptions& o_;
  Output& out_;
};

std::unique_ptr<Renderer> makeTextRenderer(const RenderOptions& options, Output& out);
std::unique_ptr<Renderer> makeCsvRenderer(const RenderOptions& options, Output& out);
std::unique_ptr<Renderer> makeJsonRenderer(const RenderOptions& options, Output& out);

// The last call as the run counts it: a day 0 or a month 13 to 15 stands for
// the day or month it normalises to. "YYYY-MM-DD".
std::string lastCallText(std::uint16_t word);

// "-" for none, "never" for a negative limit, else the days.
std::string limitText(std::uint32_t limit);

// A level's row of the counts: its keyword ("TWIT, 9" for TWIT), or "other".
std::string levelLabel(std::size_t row);

// The limit of a row of the counts (0 for the row of values without a level).
inline std::uint32_t levelLimit(const BoardReport& report, std::size_t row) {
  return row < kPrivilegeSlots ? report.limits[row] : 0;
}

// A limit of so many days: not none, nor a negative number (never).
inline bool limitInDays(std::uint32_t limit) { return limit > 0 && !limitNeverReached(limit); }

inline bool overridden(const BoardReport& report) {
  return std::any_of(report.limitOverride.begin(), report.limitOverride.end(),
                     [](bool b) { return b; });
}

}  // namespace tolvane::report
