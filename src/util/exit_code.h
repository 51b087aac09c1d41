// The exit status that an entry of one of the programs' status tables stands
// for (exit_status.h, report_status.h, night_status.h, unmark_status.h).
#pragma once

#include <type_traits>

namespace tolvane {

template <typename Status>
requires std::is_enum_v<Status>
constexpr int code(Status status) { return static_cast<int>(status); }

}  // namespace tolvane
