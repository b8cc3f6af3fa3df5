#pragma once

// sd-bus, owned: what the files of this folder share. Included by them alone,
// so that D-Bus stays in this folder.

#if defined(BLINKORB_LAYER) && BLINKORB_LAYER < BLINKORB_LAYER_SCREEN
#error "a screen is included from a layer below it"
#endif

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace screen::dbus {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An error a call may fill, freed with it.
class Error {
public:
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { sd_bus_error_free(&error_); }

    sd_bus_error* get() { return &error_; }
    bool IsSet() const { return sd_bus_error_is_set(&error_); }
    bool Is(const char* name) const { return sd_bus_error_has_name(&error_, name); }
    // The error's message, or its name where it has none.
    std::string Text() const;

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The user's session bus; null, with the reason in failure, where there is
// none.
Bus OpenSessionBus(std::string& failure);

} // namespace screen::dbus
