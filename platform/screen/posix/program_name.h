#pragma once

// What the real screens say on stderr: one line each, after the program's
// name.

#include <string>
#include <string_view>

namespace screen::posix {

void SetProgramName(std::string_view name);
const std::string& ProgramName();

// Writes "name: message" and a new line to stderr.
void Say(std::string_view message);

} // namespace screen::posix
