#pragma once

#include <cstdint>

namespace winsys {

// The Windows virtual-key code of a key symbol (X11's and xkbcommon's), the
// symbol of the key's first level: 0xFF for keys that have none.
int VirtualKeyOfKeysym(std::uint32_t keysym);

} // namespace winsys
