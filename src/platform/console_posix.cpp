#include "platform/console.h"

namespace tolvane::platform {

// A POSIX terminal takes the bytes as they are; its locale says how to show them.
void useUtf8Console() {}

}  // namespace tolvane::platform
