#include "tests/tools/preview_run.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace preview_test {

std::string ReadAll(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    char buffer[4096];
    while (const std::size_t length = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, length);
    return text;
}

pid_t StartPreview(const std::vector<std::string>& arguments, int out, int err)
{
    std::vector<char*> argv{const_cast<char*>(BLINKORB_PREVIEW)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, BLINKORB_PREVIEW, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error(std::string("cannot run the tool: ") + std::strerror(error));
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Outcome RunPreview(const std::vector<std::string>& arguments)
{
    const File out(std::tmpfile()), err(std::tmpfile());
    if (!out || !err)
        throw std::runtime_error("cannot capture the tool's output");
    const int status = WaitFor(StartPreview(arguments, fileno(out.get()), fileno(err.get())));
    return {status, ReadAll(out.get()), ReadAll(err.get())};
}

Gif ReadGif(const std::string& path)
{
    int error = D_GIF_SUCCEEDED;
    Gif gif(DGifOpenFileName(path.c_str(), &error));
    if (!gif)
        throw std::runtime_error(path + ": " + GifErrorString(error));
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
    return {std::istreambuf_iterator<char>(file), {}};
}

} // namespace preview_test
