/*
 * Keeps the program's name in a function-local static and writes it before each line sent to
 * stderr.
 */
#include "platform/screen/posix/program_name.h"

#include <cstdio>

namespace screen::posix {
namespace {

std::string& MutableProgramName()
{
    static std::string name;
    return name;
}

} // namespace

void SetProgramName(std::string_view name)
{
    MutableProgramName() = name;
}

const std::string& ProgramName()
{
    return MutableProgramName();
}

void Say(std::string_view message)
{
    // %.*s takes the length, since a string_view need not end in a null.
    std::fprintf(stderr, "%s: %.*s\n", ProgramName().c_str(), int(message.size()), message.data());
}

} // namespace screen::posix
