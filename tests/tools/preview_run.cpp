/*
 * Starts blinkorb-preview with posix_spawn, sending its output and error to given descriptors,
 * with an environment edited from the test's own and with every signal unblocked and at its
 * default. RunPreview captures both streams in temporary files and reads them back once the tool
 * has exited. StartPreview alone lets a test signal a running tool before calling WaitFor.
 * WithMemoryLimit caps memory with a prlimit wrapper or, under AddressSanitizer, with its options;
 * the other helpers read back directories, GIFs, lines and whole files.
 */
#include "tests/tools/preview_run.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace preview_test {

std::set<std::string> Names(const fs::path& directory)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

std::string ReadAll(std::FILE* file)
{
    std::string text;
    // Rewinds first, since the tool wrote through its own descriptor and the text must be read
    // from the start.
    std::rewind(file);
    char buffer[4096];
    while (const std::size_t length = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, length);
    return text;
}

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    for (const std::string& change : changes) {
        // A change with no '=' is all name, so it only removes.
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(environment, [&name](const std::string& variable) {
            // Matches the name with its '=', so removing PATH leaves PATHEXT alone.
            return variable.compare(0, name.size() + 1, name + "=") == 0;
        });
        // Longer than its name only when it held '=': "NAME=" sets an empty value, "NAME" only
        // removes.
        if (change.size() > name.size())
            environment.push_back(change);
    }
    return environment;
}

} // namespace

pid_t StartPreview(const std::vector<std::string>& arguments, int out, int err,
                   const Launch& launch)
{
    // The wrapper comes first, so it runs the tool with the rest of the list as its command.
    std::vector<std::string> command = launch.wrapper;
    command.push_back(BLINKORB_PREVIEW);
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers point into command's strings, which must outlive the spawn.
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = Environment(launch.environment);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    // An empty mask unblocks every signal, and a full default set undoes any signal the test
    // inherited as ignored.
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error =
        ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number rather than setting errno.
    if (error != 0)
        throw std::runtime_error("cannot run " + command[0] + ": " + std::strerror(error));
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Outcome RunPreview(const std::vector<std::string>& arguments, const Launch& launch)
{
    const File out(std::tmpfile()), err(std::tmpfile());
    if (!out || !err)
        throw std::runtime_error("cannot capture the tool's output");
    const int status =
        WaitFor(StartPreview(arguments, fileno(out.get()), fileno(err.get()), launch));
    return {status, ReadAll(out.get()), ReadAll(err.get())};
}

Launch WithMemoryLimit(int mebibytes)
{
    // Shifting by 20 turns mebibytes into bytes, so 512 gives 536870912; the 64-bit cast keeps
    // 2048 and more from overflowing int.
    if (!ADDRESS_SANITIZER)
        return {{"prlimit", "--as=" + std::to_string(std::int64_t(mebibytes) << 20), "--"}, {}};
    const char* options = std::getenv("ASAN_OPTIONS");
    // Appended to any options already set; allocator_may_return_null makes an oversized allocation
    // fail rather than end the tool with a report.
    return {{},
            {"ASAN_OPTIONS=" + std::string(options ? options : "") +
             ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(mebibytes)}};
}

Gif ReadGif(const std::string& path)
{
    int error = D_GIF_SUCCEEDED;
    // The error code is only set here on failure to open; later failures are read from the handle.
    Gif gif(DGifOpenFileName(path.c_str(), &error));
    if (!gif)
        throw std::runtime_error(path + ": " + GifErrorString(error));
    // DGifSlurp reads every frame into the handle's SavedImages.
    if (DGifSlurp(gif.get()) == GIF_ERROR)
        throw std::runtime_error(path + ": " + GifErrorString(gif->Error));
    return gif;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A missing file yields an empty string.
    return {std::istreambuf_iterator<char>(file), {}};
}

} // namespace preview_test
