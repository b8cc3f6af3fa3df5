// The X11 display on its own, as the window system calls it, on a private X
// server: input as Windows would report it, the grabs, the cursor, finding
// other programs' windows, the primary monitor's size and the waiting.

#include "platform/screen/x11/x11_screen.h"

// Before any X header: X.h defines None, a name gtest uses.
#include <gtest/gtest.h>

#include "platform/screen/x11/internal.h"
#include "tests/support/x11_harness.h"

#include <X11/XF86keysym.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using screen::InputEvent;
using screen::MouseButton;
using test::Eventually;
using x11test::Client;
using x11test::Server;
using Kind = InputEvent::Kind;

// The one id every test creates its window under; the last test also creates WINDOW + 1 and WINDOW
// + 2 on one screen, so only differing ids are assumed there.
constexpr screen::WindowId WINDOW = 0x10020;
// The key code of Alt.
constexpr int ALT = 0x12;

// Keeps each event the display hands it, in arrival order, so a test can compare the whole
// sequence at once.
class Recorder final : public screen::InputSink {
public:
    void Input(const InputEvent& event) override { events.push_back(event); }
    std::vector<InputEvent> events;
};

// Puts every field into one string, with " alt" only when it is set, so a failed comparison shows
// which field differs.
std::string Text(const InputEvent& e)
{
    return "kind " + std::to_string(int(e.kind)) + " key " + std::to_string(e.keyCode) +
           (e.alt ? " alt" : "") + " button " + std::to_string(int(e.button)) + " at " +
           std::to_string(e.x) + "," + std::to_string(e.y) + " wheel " +
           std::to_string(e.wheelNotches);
}

// Tests compare descriptions rather than events, so a mismatch prints both whole sequences
// readably.
std::vector<std::string> Describe(const std::vector<InputEvent>& events)
{
    std::vector<std::string> text;
    for (const InputEvent& e : events)
        text.push_back(Text(e));
    return text;
}

// Fields it does not name keep their defaults, and the events the display reports must match those
// too: no button, position 0,0, no wheel.
InputEvent Key(Kind kind, int keyCode, bool alt = false)
{
    return {.kind = kind, .keyCode = keyCode, .alt = alt};
}

// Key code and alt keep their defaults, as a mouse event is expected to carry them.
InputEvent Mouse(Kind kind, MouseButton button, int x, int y)
{
    return {.kind = kind, .button = button, .x = x, .y = y};
}

// Each test gets a fresh private server, a second connection standing for other programs, and the
// display under test.
class X11ScreenTest : public testing::Test {
protected:
    // A failed open explains itself in error, and the assertion stops the test before display_ is
    // used.
    void SetUp() override
    {
        std::string error;
        display_ = screen::OpenX11Screen(server_.Name().c_str(), error);
        ASSERT_NE(display_, nullptr) << error;
    }

    // The window is 640x480, the server's whole screen as the size test shows, and tests look for
    // its title as the top window's.
    void CreateShown(const char* title = "Mine")
    {
        ASSERT_TRUE(display_->CreateWindow(WINDOW, {0, 0, 640, 480}, title, true));
        display_->ShowWindow(WINDOW, true);
    }

    // Sends what the display has drawn or asked for.
    void Flush()
    {
        // A deadline of now makes Wait return at once, so this only passes on pending requests;
        // any events that came are dropped.
        Recorder ignored;
        display_->Wait(display_->Now(), ignored);
    }

    // Waits on the display until count events have come, or for a while
    // longer when more may follow; returns them all.
    std::vector<InputEvent> Collect(std::size_t count)
    {
        // Each round waits at most 50 ms; Eventually's own limit bounds the whole, and its result
        // is ignored so a shortfall shows up in the caller's comparison instead.
        Recorder recorder;
        Eventually([&] {
            display_->Wait(display_->Now() + 50, recorder);
            return recorder.events.size() >= count;
        });
        return recorder.events;
    }

    // Whether another program can take the keyboard and the pointer.
    bool OthersCanGrab()
    {
        // Flushing first lets the display's own grabs or releases reach the server before the
        // probe.
        Flush();
        ::Display* other = client_.Get();
        // A grab by this connection succeeds only while no other client holds the keyboard.
        const bool keyboard = XGrabKeyboard(other, client_.Root(), False, GrabModeAsync,
                                            GrabModeAsync, CurrentTime) == GrabSuccess;
        const bool pointer =
            XGrabPointer(other, client_.Root(), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        // Both grabs are let go at once, and synced, so probing never leaves the other connection
        // holding input when the display next acts.
        XUngrabKeyboard(other, CurrentTime);
        XUngrabPointer(other, CurrentTime);
        XSync(other, False);
        // True only when both grabs succeeded; one free device is not enough.
        return keyboard && pointer;
    }

    // Declared first so the server exists before client_ connects to it by name.
    Server server_;
    Client client_{server_.Name()};
    std::unique_ptr<screen::ScreenBackend> display_;
};

TEST_F(X11ScreenTest, KeysAndButtonsArriveAsWindowsReportsThem)
{
    CreateShown();
    // Focus is the first thing reported after showing, before any input.
    EXPECT_EQ(Describe(Collect(1)), Describe({{Kind::FocusGained}})) << "the grab brings the focus";

    struct Case {
        KeySym key;
        int keyCode;
    };
    // Expected codes are Windows virtual-key codes: letters and digits are their uppercase
    // characters, F1 is 0x70 and F12 0x7B.
    const Case keys[] = {
        {XK_a, 'A'},        {XK_z, 'Z'},          {XK_0, '0'},     {XK_7, '7'},
        {XK_F1, 0x70},      {XK_F10, 0x79},       {XK_F12, 0x7B},  {XK_Escape, 0x1B},
        {XK_Return, 0x0D},  {XK_space, 0x20},     {XK_Left, 0x25}, {XK_Down, 0x28},
        {XK_Shift_L, 0x10}, {XK_Control_L, 0x11}, {XK_Tab, 0x09},  {XK_BackSpace, 0x08},
    };
    // Typing a key is a press and a release, so each gives a KeyDown and a KeyUp with the same
    // code.
    for (const Case& c : keys) {
        SCOPED_TRACE(XKeysymToString(c.key));
        client_.Type(c.key);
        EXPECT_EQ(Describe(Collect(2)),
                  Describe({Key(Kind::KeyDown, c.keyCode), Key(Kind::KeyUp, c.keyCode)}));
    }

    // Alt itself is a system key, and so is every key while it is held.
    client_.Key(XK_Alt_L, true);
    // With Alt held, all four events carry alt, Alt's own press and release included.
    client_.Type(XK_a);
    client_.Key(XK_Alt_L, false);
    EXPECT_EQ(Describe(Collect(4)),
              Describe({Key(Kind::KeyDown, ALT, true), Key(Kind::KeyDown, 'A', true),
                        Key(Kind::KeyUp, 'A', true), Key(Kind::KeyUp, ALT, true)}));

    // A key the PC keyboard does not number still counts as a key.
    client_.Type(XF86XK_AudioMute);
    // Only the press is checked for NO_KEY_CODE; two events must still arrive.
    const std::vector<InputEvent> unknown = Collect(2);
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].kind, Kind::KeyDown);
    EXPECT_EQ(unknown[0].keyCode, screen::NO_KEY_CODE);

    // Moves one pixel apart must come as separate events.
    client_.MoveTo(50, 60);
    client_.MoveTo(51, 60);
    client_.MoveTo(90, 100);
    // The test expects moves to carry MouseButton::Left in their button field.
    EXPECT_EQ(Describe(Collect(3)), Describe({Mouse(Kind::Motion, MouseButton::Left, 50, 60),
                                              Mouse(Kind::Motion, MouseButton::Left, 51, 60),
                                              Mouse(Kind::Motion, MouseButton::Left, 90, 100)}))
        << "every move counts, none merged";
    // X buttons 1 to 3 are left, middle and right; the pointer is still at 90,100 from the last
    // move.
    const std::pair<unsigned, MouseButton> buttons[] = {{Button1, MouseButton::Left},
                                                        {Button2, MouseButton::Middle},
                                                        {Button3, MouseButton::Right}};
    for (const auto& [number, button] : buttons) {
        client_.Click(number);
        EXPECT_EQ(Describe(Collect(2)), Describe({Mouse(Kind::ButtonDown, button, 90, 100),
                                                  Mouse(Kind::ButtonUp, button, 90, 100)}));
    }
    // The key after the wheel shows that its releases brought nothing.
    client_.Click(Button4);
    // Button 4 gives one notch up, button 5 one notch down, each reported at the pointer.
    client_.Click(Button5);
    client_.Type(XK_a);
    // Collect waits for four events: had either release produced one, the key's events would be
    // pushed out of the expected places.
    EXPECT_EQ(Describe(Collect(4)),
              Describe({{.kind = Kind::Wheel, .x = 90, .y = 100, .wheelNotches = 1},
                        {.kind = Kind::Wheel, .x = 90, .y = 100, .wheelNotches = -1},
                        Key(Kind::KeyDown, 'A'),
                        Key(Kind::KeyUp, 'A')}));

    // Hiding our only window loses the focus.
    display_->ShowWindow(WINDOW, false);
    EXPECT_EQ(Describe(Collect(1)), Describe({{Kind::FocusLost}}));
}

TEST_F(X11ScreenTest, GrabsWaitForAnotherProgramsAndGoWithTheWindow)
{
    ::Display* other = client_.Get();
    // The other program holds the keyboard before our window exists.
    ASSERT_EQ(
        XGrabKeyboard(other, client_.Root(), False, GrabModeAsync, GrabModeAsync, CurrentTime),
        GrabSuccess);
    XSync(other, False);
    // The release uses the same connection from another thread; it is joined before the test
    // thread uses client_ again.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XUngrabKeyboard(other, CurrentTime);
        XSync(other, False);
    });
    // The display has to take the keyboard once the other grab ends, which the typed q then
    // proves.
    CreateShown();
    release.join();
    Collect(1); // the focus
    client_.Type(XK_q);
    EXPECT_EQ(Collect(2).size(), 2u) << "the keyboard was not taken after the other grab ended";

    // Wrapped so Eventually can retry the probe.
    const auto othersCanGrab = [&] { return OthersCanGrab(); };
    EXPECT_FALSE(othersCanGrab());
    display_->ShowWindow(WINDOW, false);
    // Letting go may lag behind hiding, hence the retries; taking input when shown is checked at
    // once.
    EXPECT_TRUE(Eventually(othersCanGrab)) << "hiding the window kept the grabs";
    display_->ShowWindow(WINDOW, true);
    EXPECT_FALSE(othersCanGrab());
    display_->DestroyWindow(WINDOW);
    EXPECT_TRUE(Eventually(othersCanGrab)) << "destroying the window kept the grabs";
}

TEST_F(X11ScreenTest, LockerShapedWindowGetsTheInputAndOnceShownTheScreenGivesWay)
{
    // Another program's override-redirect window over the whole monitor,
    // not yet shown: the input is left to it.
    CreateShown();
    Collect(1); // the focus
    ASSERT_FALSE(OthersCanGrab());
    // Override-redirect, covering the whole 640x480 monitor, and not mapped: merely creating it
    // makes the display let input go.
    const ::Window locker = client_.CreateWindow(client_.Root(), 0, 0, 640, 480, true, false);
    EXPECT_TRUE(Eventually([&] { return OthersCanGrab(); })) << "the input was not let go";
    // Mapping it is what makes the display give way.
    XMapWindow(client_.Get(), locker);
    XSync(client_.Get(), False);
    // Our window went, and with it the focus.
    const auto closes = [](const std::vector<InputEvent>& events) {
        // Close is how the display asks the window system to close the window.
        return std::count_if(events.begin(), events.end(),
                             [](const InputEvent& e) { return e.kind == Kind::Close; });
    };
    Recorder recorder;
    EXPECT_TRUE(Eventually([&] {
        display_->Wait(display_->Now() + 50, recorder);
        return closes(recorder.events) > 0;
    })) << "the screen did not give way";
    // An empty top title means our window no longer shows over the screen.
    EXPECT_TRUE(Eventually([&] { return client_.TopWindowTitle().empty(); }));
    EXPECT_TRUE(OthersCanGrab());
    // The window system closes the window; until then nothing shows it.
    display_->ShowWindow(WINDOW, false);
    display_->ShowWindow(WINDOW, true);
    Flush();
    EXPECT_TRUE(client_.TopWindowTitle().empty()) << "our window came back over the locker";
    // Another 200 ms of waiting still gives exactly one Close, not one per show.
    display_->Wait(display_->Now() + 200, recorder);
    EXPECT_EQ(closes(recorder.events), 1) << Describe(recorder.events).size() << " events";
}

TEST_F(X11ScreenTest, WindowsThatAreNoLockerLeaveItRunningOnTopWithTheInput)
{
    ::Display* other = client_.Get();
    // Each case is a window the display must not take for a locker.
    struct Case {
        const char* name;
        XRectangle area;
        bool overrideRedirect;
        // A selection its client owns: the window manager's or the
        // compositing manager's.
        const char* selection;
        // Destroyed before it shows, else shown.
        bool destroyedUnshown;
    };
    const Case cases[] = {
        {"made and destroyed unshown", {0, 0, 640, 480}, true, nullptr, true},
        {"short of the monitor's edge", {0, 0, 640, 470}, true, nullptr, false},
        {"not override-redirect", {0, 0, 640, 480}, false, nullptr, false},
        {"the window manager's", {0, 0, 640, 480}, true, "WM_S0", false},
        {"the compositing manager's", {0, 0, 640, 480}, true, "_NET_WM_CM_S0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate connection per case, so its windows and selections are another client's.
        Client owner(server_.Name());
        if (c.selection) {
            // Atoms are the server's, so one interned on the other connection names the same
            // selection here.
            XSetSelectionOwner(owner.Get(), XInternAtom(other, c.selection, False),
                               owner.CreateWindow(owner.Root(), 0, 0, 1, 1, true, false),
                               CurrentTime);
            XSync(owner.Get(), False);
        }
        CreateShown();
        Collect(1); // the focus
        // The last argument maps the window unless it is to be destroyed unshown.
        const ::Window window =
            owner.CreateWindow(owner.Root(), c.area.x, c.area.y, c.area.width, c.area.height,
                               c.overrideRedirect, !c.destroyedUnshown);
        // The unshown window first looks like a locker, so input is let go; destroying it must
        // bring the input back.
        if (c.destroyedUnshown) {
            EXPECT_TRUE(Eventually([&] { return OthersCanGrab(); }));
            XDestroyWindow(owner.Get(), window);
            XSync(owner.Get(), False);
        }
        // Each round flushes so the display's raise reaches the server before the title is read.
        EXPECT_TRUE(Eventually([&] {
            Flush();
            return client_.TopWindowTitle() == "Mine";
        })) << "not raised over it";
        EXPECT_TRUE(Eventually([&] { return !OthersCanGrab(); })) << "the input was not taken";
        client_.Type(XK_q);
        const std::vector<InputEvent> events = Collect(2);
        EXPECT_EQ(Describe(events), Describe({Key(Kind::KeyDown, 'Q'), Key(Kind::KeyUp, 'Q')}));
        // Destroying the window ends the case, so the next case can create WINDOW again.
        display_->DestroyWindow(WINDOW);
        Flush();
    }
}

TEST_F(X11ScreenTest, LockerShapedWindowThatNeverShowsGetsTheInputForAWhileOnly)
{
    CreateShown();
    Collect(1); // the focus
    // Locker-shaped but never mapped: the input is let go, then taken back after a while without
    // any further event.
    client_.CreateWindow(client_.Root(), 0, 0, 640, 480, true, false);
    EXPECT_TRUE(Eventually([&] { return OthersCanGrab(); })) << "the input was not let go";
    EXPECT_TRUE(Eventually([&] { return !OthersCanGrab(); })) << "the input was not taken back";
}

TEST_F(X11ScreenTest, ProgramThatAlsoKeepsItselfOnTopMeetsABoundedNumberOfRaises)
{
    CreateShown();
    Flush();
    // Our window's raises, as another client sees them.
    Client watcher(server_.Name());
    // The watcher sees every restacking of the root's children, our window's raises among them.
    XSelectInput(watcher.Get(), watcher.Root(), SubstructureNotifyMask);
    XSync(watcher.Get(), False);
    // An override-redirect popup that this loop raises 200 times, each followed by a 5 ms wait on
    // the display.
    const ::Window popup = client_.CreateWindow(client_.Root(), 10, 10, 50, 50, true);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        XRaiseWindow(client_.Get(), popup);
        XSync(client_.Get(), False);
        Recorder ignored;
        display_->Wait(display_->Now() + 5, ignored);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    XSync(watcher.Get(), False);
    int raises = 0;
    // XSync has queued everything, so draining what is pending counts all raises.
    while (XPending(watcher.Get()) > 0) {
        XEvent event;
        XNextEvent(watcher.Get(), &event);
        // Only ConfigureNotify events for windows other than the popup count as our window's
        // raises.
        raises += event.type == ConfigureNotify && event.xconfigure.window != popup;
    }
    // Five at once, and one more each 200 ms.
    EXPECT_GE(raises, 1);
    // The bound allows five raises at once, one per 200 ms and one for rounding: a 1000 ms loop
    // allows 5 + 5 + 1 = 11.
    EXPECT_LE(raises, 5 + int(elapsed.count() / 200) + 1) << "in " << elapsed.count() << " ms";
    EXPECT_TRUE(Eventually([&] {
        Flush();
        return client_.TopWindowTitle() == "Mine";
    })) << "not on top once the other program stopped";
}

TEST_F(X11ScreenTest, CursorHidesOverOurWindowsAndComesBack)
{
    CreateShown();
    client_.MoveTo(300, 200);
    EXPECT_FALSE(client_.CursorInvisible());
    // Checked with the pointer at 300,200, over our window.
    display_->SetCursorVisible(false);
    EXPECT_TRUE(Eventually([&] {
        Flush();
        return client_.CursorInvisible();
    }));
    display_->SetCursorVisible(true);
    EXPECT_TRUE(Eventually([&] {
        Flush();
        return !client_.CursorInvisible();
    }));

    // A window made while the cursor is hidden hides it from the start.
    display_->DestroyWindow(WINDOW);
    // Hidden before the window exists, so the new window must start with no cursor.
    display_->SetCursorVisible(false);
    CreateShown();
    EXPECT_TRUE(Eventually([&] {
        Flush();
        return client_.CursorInvisible();
    }));
    display_->DestroyWindow(WINDOW);
    // With no window of ours left, the cursor shows again even though it was set hidden.
    EXPECT_TRUE(Eventually([&] {
        Flush();
        return !client_.CursorInvisible();
    })) << "the cursor stayed hidden without our window";
}

TEST_F(X11ScreenTest, FindsOtherProgramsWindowsByEitherTitleButNotOurs)
{
    ::Display* other = client_.Get();
    const Atom netWmName = XInternAtom(other, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(other, "UTF8_STRING", False);
    // Titles go either through XStoreName or only as a UTF-8 _NET_WM_NAME, so both title
    // properties are searched.
    const auto named = [&](::Window window, const char* title, bool utf8Only) {
        if (utf8Only)
            XChangeProperty(other, window, netWmName, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
        else
            XStoreName(other, window, title);
        XSync(other, False);
        return window;
    };
    struct Case {
        const char* title;
        bool utf8Only;
        // Inside a frame, as a window manager puts it.
        bool framed;
        bool mapped;
    };
    // Every case is found: old or UTF-8 title, top-level or inside a frame, and unmapped too.
    const Case found[] = {
        {"Blinkorb", false, false, true},  {"Blinkorb", true, false, true},
        {"Blinkorb", false, true, true},   {"Blinkorb", true, true, true},
        {"Blinkorb", false, false, false},
    };
    for (const Case& c : found) {
        SCOPED_TRACE(testing::Message()
                     << c.title << (c.utf8Only ? " utf8" : "") << (c.framed ? " framed" : "")
                     << (c.mapped ? "" : " unmapped"));
        const ::Window top = client_.CreateWindow(client_.Root(), 0, 0, 50, 50, false, c.mapped);
        // When framed, the title is on a child of the top-level window, where a window manager's
        // frame puts it.
        const ::Window window =
            c.framed ? client_.CreateWindow(top, 0, 0, 40, 40, false, c.mapped) : top;
        named(window, c.title, c.utf8Only);
        EXPECT_TRUE(display_->HasForeignWindow("Blinkorb"));
        // Only the exact title matches, not a prefix or a longer title.
        EXPECT_FALSE(display_->HasForeignWindow("Blinkor"));
        EXPECT_FALSE(display_->HasForeignWindow("Blinkorb2"));
        XDestroyWindow(other, top);
        XSync(other, False);
        // Once destroyed, the window is no longer found.
        EXPECT_FALSE(display_->HasForeignWindow("Blinkorb"));
    }

    // Near misses, a longer title and one differing in case, are left in place while our own
    // window takes the title.
    named(client_.CreateWindow(client_.Root(), 0, 0, 50, 50), "Blinkorb2", false);
    named(client_.CreateWindow(client_.Root(), 0, 0, 50, 50), "blinkorb", true);
    CreateShown("Blinkorb");
    EXPECT_FALSE(display_->HasForeignWindow("Blinkorb"))
        << "our own window was taken for another's";
}

TEST_F(X11ScreenTest, SizeIsThePrimaryMonitorsAndFollowsChanges)
{
    EXPECT_EQ(display_->Width(), 640);
    EXPECT_EQ(display_->Height(), 480);

    // The server's one output shows a smaller mode and becomes primary: the
    // screen stays 640x480, the primary monitor is 320x240.
    ::Display* other = client_.Get();
    const std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> resources(
        XRRGetScreenResourcesCurrent(other, client_.Root()), XRRFreeScreenResources);
    // The test needs at least one output and one CRTC to change.
    ASSERT_TRUE(resources && resources->noutput > 0 && resources->ncrtc > 0);
    const RROutput output = resources->outputs[0];
    char name[] = "320x240";
    XRRModeInfo info{};
    info.width = 320;
    info.height = 240;
    // With hTotal and vTotal equal to the visible size, this clock gives 60 Hz: 4608000 / (320 *
    // 240) = 60.
    info.dotClock = 320 * 240 * 60;
    info.hTotal = 320;
    info.vTotal = 240;
    info.name = name;
    info.nameLength = sizeof name - 1;
    const RRMode mode = XRRCreateMode(other, client_.Root(), &info);
    XRRAddOutputMode(other, output, mode);
    RROutput outputs[] = {output};
    // The first CRTC shows the new mode at the root's origin on that one output.
    ASSERT_EQ(XRRSetCrtcConfig(other, resources.get(), resources->crtcs[0], CurrentTime, 0, 0, mode,
                               RR_Rotate_0, outputs, 1),
              Success);
    XRRSetOutputPrimary(other, client_.Root(), output);
    XSync(other, False);
    // Flushing each round lets the display take in the server's size-change events.
    const auto sizeIs = [&](int width, int height) {
        return Eventually([&] {
            Flush();
            return display_->Width() == width && display_->Height() == height;
        });
    };
    EXPECT_TRUE(sizeIs(320, 240));

    // No primary output: the monitor at the root's origin, that output.
    XRRSetOutputPrimary(other, client_.Root(), None);
    XSync(other, False);
    EXPECT_TRUE(sizeIs(320, 240));
}

TEST_F(X11ScreenTest, WaitEndsAtTheDeadlineOrAtOnceWhenItHasPassed)
{
    Recorder recorder;
    // False means Wait can never return with anything, so a caller must not wait on it.
    EXPECT_FALSE(display_->Wait(std::nullopt, recorder))
        << "with no window and no deadline, nothing can ever come";

    CreateShown();
    Collect(1); // the focus
    // With a window but no input, Wait returns true with no events, and not before the deadline.
    const std::int64_t deadline = display_->Now() + 30;
    EXPECT_TRUE(display_->Wait(deadline, recorder));
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_GE(display_->Now(), deadline) << "returning early makes the caller spin";
    // Would never return if it blocked: there is no input.
    EXPECT_TRUE(display_->Wait(display_->Now(), recorder));
    // A deadline already passed also returns at once.
    EXPECT_TRUE(display_->Wait(display_->Now() - 1000, recorder));
}

// Xlib's error handlers are the process's, told only the connection: what
// they note of a refused window is each connection's own.
TEST(X11ConnectionsTest, WindowRefusedOnOneConnectionIsNoneOfAnothers)
{
    // Two servers, so serial numbers on each connection count independently.
    const Server first, second;
    std::string error;
    // As the program opens its screen, which installs the handlers.
    ASSERT_NE(screen::OpenX11Screen(first.Name().c_str(), error), nullptr) << error;
    struct Opened {
        ::Display* connection;
        std::unique_ptr<screen::x11::X11Screen> screen;
    };
    // The raw pointer is taken before the connection is moved into the screen, so the test can
    // still send requests on it.
    const auto open = [&](const Server& server) {
        screen::x11::Connection connection(XOpenDisplay(server.Name().c_str()));
        ::Display* display = connection.get();
        return Opened{display, screen::x11::X11Screen::Open(std::move(connection), error)};
    };
    const Opened one = open(first), other = open(second);
    ASSERT_TRUE(one.screen && other.screen) << error;

    // The server refuses a window on one connection at the serial number
    // that the other's next request, a window of its screen's, will have.
    const Pixmap notAWindow =
        XCreatePixmap(one.connection, DefaultRootWindow(one.connection), 1, 1,
                      unsigned(DefaultDepth(one.connection, DefaultScreen(one.connection))));
    // No-ops bring both connections to the same next serial: if one is at 40 and the other at 37,
    // the other sends three.
    while (NextRequest(one.connection) < NextRequest(other.connection))
        XNoOp(one.connection);
    while (NextRequest(other.connection) < NextRequest(one.connection))
        XNoOp(other.connection);
    // The refusal arrives at the serial that other's next request will use.
    XCreateWindow(one.connection, notAWindow, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                  CopyFromParent, 0, nullptr);
    XSync(one.connection, False);
    EXPECT_TRUE(other.screen->CreateWindow(WINDOW, {0, 0, 100, 100}, "Mine", true))
        << "a window refused on another connection was taken for this one's";

    // A refusal on its own connection is still its own.
    const XErrorHandler installed = XSetErrorHandler(nullptr);
    XSetErrorHandler(installed);
    // A forged BadAlloc for CreateWindow at the serial of other's next request.
    XErrorEvent refusal{.type = 0,
                        .display = other.connection,
                        .resourceid = 0,
                        .serial = NextRequest(other.connection),
                        .error_code = BadAlloc,
                        .request_code = X_CreateWindow,
                        .minor_code = 0};
    // Fed straight to the handler, it must make other's next CreateWindow fail.
    installed(other.connection, &refusal);
    EXPECT_FALSE(other.screen->CreateWindow(WINDOW + 1, {0, 0, 100, 100}, "Mine", true));
    // The following CreateWindow has a later serial, so the noted refusal does not fail it.
    EXPECT_TRUE(other.screen->CreateWindow(WINDOW + 2, {0, 0, 100, 100}, "Mine", true));
}

} // namespace
