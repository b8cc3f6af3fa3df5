#pragma once

// A session bus for a desktop under test, started by dbus-run-session with
// the configuration written here: the system's own listens in /tmp, where
// the socket of a session that is killed would stay behind.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test {

// Writes into folder a session bus configuration that listens there and
// is otherwise as permissive as a user's session; returns the option that
// names it to dbus-run-session.
inline std::string SessionBusConfigOption(const std::filesystem::path& folder)
{
    const std::filesystem::path config = folder / "session.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=)" << folder.string()
                          << R"(</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    if (!std::filesystem::exists(config))
        throw std::runtime_error("cannot write " + config.string());
    return "--config-file=" + config.string();
}

} // namespace test
