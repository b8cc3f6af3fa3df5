#pragma once

// What every build of the program carries, as wrestool lists it: the title's
// string block, the icon group and its two icons, the version record and the
// application manifest, each in US English and nothing else; and what the
// manifest declares.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace test {

inline void ExpectTheProgramsResources(const std::vector<std::string>& listing)
{
    std::set<std::string> resources;
    for (const std::string& line : listing) {
        EXPECT_NE(line.find("--language=1033 "), std::string::npos) << line;
        resources.insert(line.substr(0, line.find(" --language")));
    }
    // Strings go in blocks of 16: 57344 is the first of block 3585. The
    // system reads the manifest of type 24 under the name 1 when it starts
    // the program.
    const std::set<std::string> expected = {
        "--type=3 --name=1",    "--type=3 --name=2",  "--type=6 --name=3585",
        "--type=14 --name=128", "--type=16 --name=1", "--type=24 --name=1",
    };
    EXPECT_EQ(resources, expected);
}

// The application manifest declares the program DPI-aware, per monitor where
// the system offers it and else system-wide, so that no system scales its
// coordinates or stretches its window. The system reads the values without
// regard to case, and the first of dpiAwareness's list that it knows.
inline void ExpectADpiAwareManifest(const std::vector<std::uint8_t>& manifest)
{
    std::string text(manifest.begin(), manifest.end());
    text = std::regex_replace(text, std::regex("<!--[\\s\\S]*?-->"), "");
    text = std::regex_replace(text, std::regex(">\\s+<"), "><");
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    std::smatch settings;
    ASSERT_TRUE(std::regex_search(
        text, settings,
        std::regex(R"(^\s*(<\?xml version="1\.0" encoding="UTF-8"[^?]*\?>)?)"
                   R"(<assembly xmlns="urn:schemas-microsoft-com:asm\.v1" manifestVersion="1\.0">)"
                   R"(<application xmlns="urn:schemas-microsoft-com:asm\.v3"><windowsSettings>)"
                   R"(([\s\S]*)</windowsSettings></application></assembly>\s*$)")))
        << "no application manifest with window settings:\n"
        << text;
    const std::string windowsSettings = settings[2];

    std::smatch dpiAware;
    ASSERT_TRUE(std::regex_search(
        windowsSettings, dpiAware,
        std::regex(R"(<dpiAware xmlns="http://schemas\.microsoft\.com/SMI/2005/WindowsSettings">)"
                   R"(\s*([^<]*?)\s*</dpiAware>)")))
        << windowsSettings;
    EXPECT_EQ(lower(dpiAware[1]), "true/pm");

    std::smatch dpiAwareness;
    ASSERT_TRUE(std::regex_search(
        windowsSettings, dpiAwareness,
        std::regex(
            R"(<dpiAwareness xmlns="http://schemas\.microsoft\.com/SMI/2016/WindowsSettings">)"
            R"(([^<]*)</dpiAwareness>)")))
        << windowsSettings;
    std::vector<std::string> values;
    const std::string list = dpiAwareness[1];
    const std::regex item(R"(\s*([^,\s]+)\s*(,|$))");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item);
         it != std::sregex_iterator(); ++it)
        values.push_back(lower((*it)[1]));
    EXPECT_EQ(values, (std::vector<std::string>{"permonitorv2", "permonitor"})) << list;
}

} // namespace test
