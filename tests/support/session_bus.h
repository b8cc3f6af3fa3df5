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
// is otherwise as permissive and as roomy as a user's session; returns the
// option that names it to dbus-run-session.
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
  <!-- A user's session bus lifts the daemon's own limits, which are the
       system bus's: a desktop's services take it as they find it. -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
)";
    if (!std::filesystem::exists(config))
        throw std::runtime_error("cannot write " + config.string());
    return "--config-file=" + config.string();
}

} // namespace test
