/*
 * Passes the stream check on and adds a message only when the check refuses and has filled in
 * output; a refusal that leaves output empty returns false without a word from here.
 */
#include "util/stream_words.h"

#include <cstdio>

#include "util/i18n.h"

namespace tolvane {

bool streamsAreFreeSaying(platform::Platform& platform, const std::vector<std::string>& boards,
                          Streams needs, const char* program, const char* outcome) {
  std::string output;
  if (streamsAreFree(platform, boards, needs, &output)) return true;
  if (!output.empty()) {
    // TRANSLATORS: {0} user.bbs as found, {1} what came of it ("nothing written").
    const std::string text =
        i18n::say(i18n::tr("standard output is {} itself: {}"), output, outcome);
    // The text goes in as an argument, not as the format, so a % in a path is printed as it
    // stands.
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
  }
  return false;
}

}  // namespace tolvane
