/*
 * Gives an sd-bus error's readable text, and opens the user's session bus or says why it could
 * not.
 */
#include "platform/screen/dbus/bus.h"

#include <cstring>

namespace screen::dbus {

std::string Error::Text() const
{
    if (error_.message && *error_.message)
        return error_.message;
    return error_.name ? error_.name : "unknown error";
}

Bus OpenSessionBus(std::string& failure)
{
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        // sd-bus returns a negated errno, so strerror takes -r.
        failure = std::string("no session bus: ") + std::strerror(-r);
        return nullptr;
    }
    return Bus(bus);
}

} // namespace screen::dbus
