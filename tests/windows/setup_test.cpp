// The Windows setup program under Wine, as on the two kinds of Windows it
// serves: a 32-bit prefix stands for 32-bit Windows, a 64-bit one for 64-bit
// Windows. Each test makes its own prefix, with its own HOME, in a temporary
// folder of its own, and runs Wine on an X server of its own. The setup
// program is a 32-bit one, so both need 32-bit Wine.

// Before any X header: X.h defines None, a name gtest uses.
#include "tests/windows/wine_support.h"

#include "tests/support/binary_file.h"
#include "tests/support/pictures.h"
#include "tests/support/x11_harness.h"

#include <X11/keysym.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test::Eventually;
using test::Process;
using winetest::PATIENCE;

// The Windows a prefix stands for, the build whose program belongs on it, and
// the Wine loader of that Windows' own programs. Windows starts a screen
// saver from a program of its own kind, which on 64-bit Windows sees the
// system folder as 64-bit programs do; where 32-bit Wine is installed the
// `wine` command is a 32-bit program, which would be led to SysWOW64.
struct Windows {
    const char* name;
    const char* wineArch;
    const char* program;
    const char* loader;
};

const Windows WIN32_WINDOWS{"win32", "win32", WINDOWS_BUILD_I686 "/Blinkorb.scr", "wine"};
const Windows WIN64_WINDOWS{"win64", "win64", WINDOWS_BUILD_X86_64 "/Blinkorb.scr", WINE64_LOADER};

constexpr char UNINSTALL_KEY[] =
    R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Blinkorb)";
constexpr char DESKTOP_KEY[] = R"(HKCU\Control Panel\Desktop)";
constexpr char INSTALLED_PROGRAM[] = R"(C:\windows\system32\Blinkorb.scr)";

// A registry: each key's value lines, as regedit exports them, by key.
using Registry = std::map<std::string, std::vector<std::string>>;

// The registry as Wine saves it when a prefix's session ends: what a
// restart keeps, so without the volatile keys (HKLM\Hardware, the devices'
// present state) that every start makes anew, on Windows too. The files
// hold the text that regedit exports, each key named with its backslashes
// doubled and followed by the time it was written, and lines of Wine's own
// that start with '#', among them more times.
Registry SavedRegistry(const fs::path& prefix)
{
    Registry registry;
    for (const auto& [file, hive] : {std::pair{"system.reg", "HKLM"},
                                     {"user.reg", "HKCU"},
                                     {"userdef.reg", "HKU\\.Default"}}) {
        const test::Bytes text = test::ReadFile(prefix / file);
        std::istringstream lines(std::string(text.begin(), text.end()));
        std::string line;
        std::vector<std::string>* values = nullptr;
        while (std::getline(lines, line)) {
            if (line.starts_with('[')) {
                std::string key = std::string(hive) + "\\";
                const std::string escaped = line.substr(1, line.rfind(']') - 1);
                for (std::size_t at = 0; at < escaped.size(); ++at) {
                    key += escaped[at];
                    at += escaped.compare(at, 2, "\\\\") == 0;
                }
                values = &registry[key];
            } else if (values && !line.empty() && !line.starts_with('#'))
                values->push_back(line);
        }
    }
    return registry;
}

// What Wine changes in the registry at every start of a prefix where a
// program shows a window: its display driver registers the display adapter
// again, stamping the driver's date with that moment.
bool ChangedByEveryStart(const std::string& key, const std::string& value)
{
    return key.starts_with(R"(HKLM\System\CurrentControlSet\Control\Class\)") &&
           value.starts_with(R"("DriverDateData"=)");
}

std::vector<std::string> Differences(const Registry& before, const Registry& after)
{
    const auto kept = [](const std::string& key, const std::vector<std::string>* values) {
        std::multiset<std::string> set;
        if (values)
            for (const std::string& value : *values)
                if (!ChangedByEveryStart(key, value))
                    set.insert(value);
        return set;
    };
    std::set<std::string> keys;
    for (const auto& [key, _] : before)
        keys.insert(key);
    for (const auto& [key, _] : after)
        keys.insert(key);
    std::vector<std::string> differences;
    for (const std::string& key : keys) {
        const auto was = before.find(key);
        const auto is = after.find(key);
        if (was == before.end() || is == after.end()) {
            differences.push_back((was == before.end() ? "added: " : "removed: ") + key);
            continue;
        }
        if (kept(key, &was->second) != kept(key, &is->second))
            differences.push_back("values changed: " + key);
    }
    return differences;
}

// Every file, folder and link under root, with each file's size and each
// link's target; links are not followed.
std::set<std::string> Listing(const fs::path& root)
{
    std::set<std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            entries.insert(path + " -> " + fs::read_symlink(entry.path()).string());
        else if (entry.is_directory())
            entries.insert(path + "/");
        else
            entries.insert(path + " " + std::to_string(entry.file_size()));
    }
    return entries;
}

std::vector<std::string> Differences(const std::set<std::string>& before,
                                     const std::set<std::string>& after)
{
    std::vector<std::string> differences;
    for (const std::string& entry : before)
        if (!after.contains(entry))
            differences.push_back("gone: " + entry);
    for (const std::string& entry : after)
        if (!before.contains(entry))
            differences.push_back("new: " + entry);
    return differences;
}

// A temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string name = (fs::temp_directory_path() / "blinkorb-setup.XXXXXX").string();
        if (!mkdtemp(name.data()))
            ADD_FAILURE() << "mkdtemp failed";
        path_ = name;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

class SetupTest : public testing::TestWithParam<Windows> {
protected:
    void SetUp() override
    {
        if (const auto missing = winetest::Wine32Missing())
            GTEST_SKIP() << "the setup program is a 32-bit one: " << *missing;
        fs::create_directory(Home());
        ASSERT_EQ(Run({"wineboot", "--init"}), 0);
        EndSession();
        // What a fresh prefix changes the first time it starts with a
        // window shown, as a Windows that has been to its desktop once:
        // the display driver registers its devices, and an empty key that
        // wineboot made goes.
        ASSERT_EQ(Run({"wine", "rundll32"}), 0);
        EndSession();
    }

    void TearDown() override
    {
        Process kill({"wineserver", "-k"}, Environment());
        kill.WaitForExit(PATIENCE);
        EndSession();
    }

    // No prompt to install Mono or Gecko, which nothing here needs, and no
    // menu entries of the prefix's programs in HOME.
    Process::Environment Environment() const
    {
        return {{"WINEPREFIX", Prefix().string()},
                {"WINEARCH", GetParam().wineArch},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
                {"HOME", Home().string()},
                {"DISPLAY", server_.Name()}};
    }

    std::unique_ptr<Process> Start(std::vector<std::string> argv) const
    {
        return std::make_unique<Process>(argv, Environment());
    }

    // A program's exit status; nullopt if it does not end in time.
    std::optional<int> Run(std::vector<std::string> argv) const
    {
        const auto process = Start(std::move(argv));
        const auto status = process->WaitForExit(PATIENCE);
        EXPECT_TRUE(status) << process->Errors();
        return status;
    }

    // Waits until every program of the session, the uninstaller's copy of
    // itself too, has ended, and then Wine itself: its registry is saved,
    // and the next program starts the prefix again as Windows starts, doing
    // what was left for the next start.
    void EndSession() const
    {
        Process wait({"wineserver", "-w"}, Environment());
        EXPECT_TRUE(wait.WaitForExit(PATIENCE)) << "Wine did not end";
    }

    std::optional<int> Install(const std::vector<std::string>& switches) const
    {
        std::vector<std::string> argv{"wine", BLINKORB_SETUP};
        argv.insert(argv.end(), switches.begin(), switches.end());
        const auto status = Run(argv);
        EndSession();
        return status;
    }

    std::optional<int> Uninstall() const
    {
        const auto status = Run({"wine", R"(C:\Program Files\Blinkorb\uninstall.exe)", "/S"});
        EndSession();
        return status;
    }

    // Every file of the prefix and of HOME but the prefix's registry, which
    // Wine writes out as it ends each session: SavedRegistry reads that.
    std::set<std::string> Files() const
    {
        std::set<std::string> files = Listing(Prefix());
        std::erase_if(files, [](const std::string& entry) {
            return entry.find('/') == std::string::npos && entry.find(".reg ") != std::string::npos;
        });
        for (const std::string& entry : Listing(Home()))
            files.insert("HOME/" + entry);
        return files;
    }

    // A value of the current user's desktop settings; nullopt if it is not
    // there.
    std::optional<std::string> DesktopValue(const std::string& name) const
    {
        const auto query = Start({"wine", "reg", "query", DESKTOP_KEY, "/v", name});
        std::optional<std::string> value;
        while (const auto line = query->ReadLine(PATIENCE)) {
            const std::string type = "REG_SZ";
            if (const auto at = line->find(type); at != std::string::npos) {
                value = line->substr(line->find_first_not_of(' ', at + type.size()));
                if (!value->empty() && value->back() == '\r')
                    value->pop_back();
            }
        }
        query->WaitForExit(PATIENCE);
        return value;
    }

    void SetDesktopValue(const std::string& name, const std::optional<std::string>& value) const
    {
        if (value)
            EXPECT_EQ(Run({"wine", "reg", "add", DESKTOP_KEY, "/v", name, "/t", "REG_SZ", "/d",
                           *value, "/f"}),
                      0);
        else
            Run({"wine", "reg", "delete", DESKTOP_KEY, "/v", name, "/f"});
    }

    fs::path Prefix() const { return folder_.Path() / "prefix"; }
    fs::path Home() const { return folder_.Path() / "home"; }
    fs::path DriveC() const { return Prefix() / "drive_c"; }

    TemporaryFolder folder_;
    x11test::Server server_{winetest::WIDTH, winetest::HEIGHT};
};

std::string WindowsName(const testing::TestParamInfo<Windows>& info)
{
    return info.param.name;
}

// The value lines of one exported key as name and value, the value as
// regedit writes it: "text" or dword:00000000.
std::map<std::string, std::string> Values(const Registry& registry, const std::string& key)
{
    std::map<std::string, std::string> values;
    if (const auto found = registry.find(key); found != registry.end())
        for (const std::string& line : found->second)
            if (const auto equals = line.find("\"="); equals != std::string::npos)
                values[line.substr(1, equals - 1)] = line.substr(equals + 2);
    return values;
}

TEST_P(SetupTest, SilentInstallPutsTheProgramInPlaceAndItsUninstallLeavesThePrefixAsBefore)
{
    const Registry registryBefore = SavedRegistry(Prefix());
    const std::set<std::string> filesBefore = Files();

    ASSERT_EQ(Install({"/S"}), 0);

    // The program of this Windows, where 64-bit programs see the system
    // folder, and none where 32-bit programs on 64-bit Windows do.
    const fs::path installed = DriveC() / "windows/system32/Blinkorb.scr";
    ASSERT_TRUE(fs::exists(installed));
    EXPECT_EQ(test::ReadFile(installed), test::ReadFile(GetParam().program))
        << "not the program built for " << GetParam().name;
    EXPECT_FALSE(fs::exists(DriveC() / "windows/syswow64/Blinkorb.scr"));

    const Registry installedRegistry = SavedRegistry(Prefix());
    const auto entry = Values(installedRegistry, UNINSTALL_KEY);
    const std::string uninstaller = R"(\"C:\\Program Files\\Blinkorb\\uninstall.exe\")";
    const std::map<std::string, std::string> expected = {
        {"DisplayName", R"("Blinkorb")"},
        {"Publisher", R"("Blinkorb developers")"},
        {"DisplayVersion", "\"" BLINKORB_VERSION "\""},
        {"DisplayIcon", R"("C:\\windows\\system32\\Blinkorb.scr,0")"},
        {"InstallLocation", R"("C:\\Program Files\\Blinkorb")"},
        {"UninstallString", "\"" + uninstaller + "\""},
        {"QuietUninstallString", "\"" + uninstaller + " /S\""},
        {"NoModify", "dword:00000001"},
        {"NoRepair", "dword:00000001"},
    };
    for (const auto& [name, value] : expected) {
        const auto found = entry.find(name);
        EXPECT_TRUE(found != entry.end() && found->second == value)
            << name << ": " << (found == entry.end() ? "missing" : found->second);
    }
    // In kilobytes, rounded up: the program and the uninstaller.
    const std::uintmax_t bytes =
        fs::file_size(installed) + fs::file_size(DriveC() / "Program Files/Blinkorb/uninstall.exe");
    std::ostringstream size;
    size << "dword:" << std::hex << std::setw(8) << std::setfill('0') << (bytes + 1023) / 1024;
    EXPECT_EQ(entry.contains("EstimatedSize") ? entry.at("EstimatedSize") : "missing", size.str());
    EXPECT_FALSE(installedRegistry.contains(
        R"(HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Blinkorb)"))
        << "the entry is where only 32-bit programs look";

    // As Windows starts a screen saver.
    x11test::Client client(server_.Name());
    const raster::Picture wallpaper = test::Pattern(winetest::WIDTH, winetest::HEIGHT);
    winetest::SetWallpaper(server_.Name(), wallpaper);
    const auto saver = Start({GetParam().loader, INSTALLED_PROGRAM, "/s"});
    testing::AssertionResult shown = testing::AssertionFailure();
    EXPECT_TRUE(Eventually(
        [&] { return bool(shown = winetest::ShowsAFigure(client.Screenshot(), wallpaper)); },
        PATIENCE))
        << shown.message();
    client.Type(XK_Escape);
    EXPECT_EQ(saver->WaitForExit(PATIENCE), 0) << saver->Errors();
    EndSession();

    ASSERT_EQ(Uninstall(), 0);
    // The uninstaller runs from a copy of itself in %TEMP%, so that it can
    // delete the one in its folder; Windows deletes the copy as it next
    // starts.
    ASSERT_EQ(Run({"wineboot", "--restart"}), 0);
    EndSession();
    const std::set<std::string> filesAfter = Files();
    for (const std::string& difference : Differences(registryBefore, SavedRegistry(Prefix())))
        ADD_FAILURE() << "registry " << difference;
    for (const std::string& difference : Differences(filesBefore, filesAfter))
        ADD_FAILURE() << difference;
}

TEST_P(SetupTest, ChangesTheCurrentScreenSaverOnlyWhenAskedAndItsUninstallPutsItBack)
{
    const std::string other = R"(C:\windows\system32\other.scr)";
    const std::string later = R"(C:\windows\system32\later.scr)";
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::vector<std::string> switches;
        std::optional<std::string> installed;
        // Chosen by the user between the install and the uninstall.
        std::optional<std::string> chosenMeanwhile;
        std::optional<std::string> uninstalled;
    };
    const Case cases[] = {
        {"none chosen, not asked", std::nullopt, {"/S"}, std::nullopt, std::nullopt, std::nullopt},
        {"another chosen, not asked", other, {"/S"}, other, std::nullopt, other},
        {"none chosen, asked",
         std::nullopt,
         {"/S", "/MAKECURRENT"},
         INSTALLED_PROGRAM,
         std::nullopt,
         std::nullopt},
        {"another chosen, asked",
         other,
         {"/S", "/MAKECURRENT"},
         INSTALLED_PROGRAM,
         std::nullopt,
         other},
        {"asked, and the user chose a third one since",
         other,
         {"/S", "/MAKECURRENT"},
         INSTALLED_PROGRAM,
         later,
         later},
    };
    // The timeout is the user's: the setup never touches it.
    SetDesktopValue("ScreenSaveTimeOut", "600");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDesktopValue("SCRNSAVE.EXE", c.before);
        ASSERT_EQ(Install(c.switches), 0);
        EXPECT_EQ(DesktopValue("SCRNSAVE.EXE"), c.installed);
        if (c.chosenMeanwhile)
            SetDesktopValue("SCRNSAVE.EXE", c.chosenMeanwhile);
        ASSERT_EQ(Uninstall(), 0);
        EXPECT_EQ(DesktopValue("SCRNSAVE.EXE"), c.uninstalled);
        EXPECT_EQ(DesktopValue("ScreenSaveTimeOut"), "600");
    }
}

INSTANTIATE_TEST_SUITE_P(, SetupTest, testing::Values(WIN32_WINDOWS, WIN64_WINDOWS), WindowsName);

} // namespace
