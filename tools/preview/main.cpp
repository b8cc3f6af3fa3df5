// blinkorb-preview: runs the program itself on the in-memory screen, whose
// clock only moves while the program waits, and writes what it showed.

#include "platform/afx/afx.h"
#include "platform/screen/memory/memory_screen.h"
#include "platform/winapi/host.h"
#include "saver/main_frame.h"
#include "tools/preview/builtin_picture.h"
#include "tools/preview/failure.h"
#include "tools/preview/gif_animation.h"
#include "tools/preview/interruption.h"
#include "tools/preview/options.h"
#include "tools/preview/output_file.h"
#include "tools/preview/png_file.h"
#include "tools/preview/progress.h"
#include "tools/preview/trace.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace preview {

namespace {

// Watches the saver window's messages as the program runs: counts the timer
// ticks, records each tick's frame once its paint is done, and at the frame
// of the last tick writes the screen and presses a key, as a user would, so
// the program ends itself.
class RunWatcher {
public:
    RunWatcher(screen::MemoryScreen& display, const Options& options, OutputFile* out,
               std::FILE* trace, GifAnimation* animation, Progress& progress)
        : display_(display), lastTick_(options.ticks), every_(options.every), out_(out),
          trace_(trace), animation_(animation), progress_(progress)
    {
    }

    void OnMessage(HWND window, UINT message)
    {
        const CWnd* mainWindow = AfxGetApp()->m_pMainWnd;
        if (reachedLastFrame_ || mainWindow == nullptr || window != mainWindow->m_hWnd)
            return;
        if (message == WM_TIMER) {
            ++tick_;
            if (trace_)
                WriteTraceRow(trace_, tick_, Figure());
            progress_.Done(tick_);
        } else if (message == WM_PAINT) {
            // The first paint shows the figure as it started: tick 0.
            if (tick_ == 0 && trace_)
                WriteTraceRow(trace_, 0, Figure());
            if (animation_ && tick_ % every_ == 0)
                animation_->AddFrame(display_.Screen());
            if (tick_ == lastTick_)
                OnLastFrame();
        }
    }

    // Whether the run got to the frame of the last tick; throws what went
    // wrong in writing it.
    bool ReachedLastFrame() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
        return reachedLastFrame_;
    }

private:
    static const figure::FigureState& Figure()
    {
        return static_cast<const CMainFrame*>(AfxGetApp()->m_pMainWnd)->Figure();
    }

    // Written straight from the screen, which holds this frame only until
    // the program goes on: a copy would double the memory the tool needs.
    // Nothing may leave the program's message loop, so a failure waits.
    void OnLastFrame()
    {
        reachedLastFrame_ = true;
        if (out_) {
            try {
                WritePicture(out_->Stream(), out_->Name(), display_.Screen());
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        display_.KeyPress(display_.Now(), VK_SPACE);
    }

    screen::MemoryScreen& display_;
    const std::int64_t lastTick_;
    const int every_;
    OutputFile* const out_;
    std::FILE* const trace_;
    GifAnimation* const animation_;
    Progress& progress_;
    std::int64_t tick_ = 0;
    bool reachedLastFrame_ = false;
    std::exception_ptr failure_;
};

int Preview(const Options& options)
{
    std::optional<OutputFile> out, trace, gif;
    if (options.out)
        out.emplace(*options.out);
    if (options.trace)
        trace.emplace(*options.trace);
    if (options.gif)
        gif.emplace(*options.gif);

    const auto outputs = {&out, &trace, &gif};

    raster::Picture desktop = options.picture
                                  ? ReadPicture(*options.picture, options.width, options.height)
                                  : BuiltInPicture(options.width, options.height);
    for (std::optional<OutputFile>* file : outputs) {
        if (*file)
            (*file)->Begin();
    }
    std::optional<GifAnimation> animation;
    if (gif)
        animation.emplace(gif->Stream(), gif->Name(), options.width, options.height, options.every);
    if (trace)
        WriteTraceHeader(trace->Stream());

    auto memoryScreen = std::make_unique<screen::MemoryScreen>(std::move(desktop));
    screen::MemoryScreen& display = *memoryScreen;
    winapi::UseScreen(std::move(memoryScreen));
    Progress progress(stderr, options.ticks);
    RunWatcher watcher(display, options, out ? &*out : nullptr, trace ? trace->Stream() : nullptr,
                       animation ? &*animation : nullptr, progress);
    winapi::SetMessageObserver(
        [&watcher](HWND window, UINT message) { watcher.OnMessage(window, message); });
    char commandLine[] = "";
    const int status = AfxWinMain(::GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOW);
    winapi::SetMessageObserver(nullptr);

    if (!watcher.ReachedLastFrame())
        throw Failure("the program ended with status " + std::to_string(status) +
                      " before the frame of tick " + std::to_string(options.ticks));
    if (animation)
        animation->Finish();
    for (std::optional<OutputFile>* file : outputs) {
        if (*file)
            (*file)->Close();
    }
    // A signal waits until every output is in place: an interrupted run
    // leaves either all of them or none. Each output was checked before the
    // run; should one still fail to be put in place, the others are.
    const HeldSignals held;
    std::optional<Failure> failure;
    for (std::optional<OutputFile>* file : outputs) {
        try {
            if (*file)
                (*file)->Commit();
        } catch (const Failure& refused) {
            if (!failure)
                failure = refused;
        }
    }
    if (failure)
        throw *failure;
    return status;
}

} // namespace

} // namespace preview

int main(int argc, char** argv)
{
    try {
        const std::span<const char* const> arguments(argv, std::size_t(argc));
        const preview::Options options =
            preview::ParseOptions(arguments.empty() ? arguments : arguments.subspan(1));
        if (options.help) {
            std::fputs(preview::USAGE, stdout);
            return 0;
        }
        if (!options.AnyOutput()) {
            std::fputs(preview::USAGE, stderr);
            return 2;
        }
        preview::RemoveTemporaryFilesOnSignals();
        return preview::Preview(options);
    } catch (const preview::Failure& failure) {
        std::fprintf(stderr, "blinkorb-preview: %s\n", failure.what());
    } catch (const std::bad_alloc&) {
        std::fputs("blinkorb-preview: not enough memory\n", stderr);
    }
    return 2;
}
