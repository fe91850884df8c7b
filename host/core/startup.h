// The start command written for start at log-on, and its comparison. Works
// on narrow (Linux) and wide (Windows) text alike.
#pragma once

#include <string>

namespace pellix::host {

// A double quote, the executable's path, a double quote, " --background".
template <typename Char>
std::basic_string<Char> buildStartupCommand(const std::basic_string<Char>& executablePath) {
  std::basic_string<Char> cmd;
  cmd += Char('"');
  cmd += executablePath;
  cmd += Char('"');
  for (char c : std::string(" --background")) cmd += Char(c);
  return cmd;
}

// On only when the stored command is exactly ours: a command that names
// another copy of the program, or ours in other letter case, counts as off.
template <typename Char>
bool startupCommandMatches(const std::basic_string<Char>& stored, const std::basic_string<Char>& command) {
  return stored.size() == command.size() && stored == command;
}

}  // namespace pellix::host
