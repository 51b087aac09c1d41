// A word as a shell reads it back, for the commands that messages give to
// copy: a path with a blank or a quote stays one word.
#pragma once

#include <string>

namespace tolvane {

// word as a shell reads it back: in single quotes unless it holds only
// characters that a shell takes as they are.
std::string shellWord(const std::string& word);

}  // namespace tolvane
