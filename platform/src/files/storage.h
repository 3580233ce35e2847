// The capacity of the device's internal storage. The host's disk is far larger than a player's NAND,
// so without a limit a runaway write (an archive that unpacks to gigabytes) would succeed here where
// the player fails. The capacity is the device setting "storage" (bytes); the space in use is the
// sum of the sizes of the files below fs/, the memory card's "\SD Card" excepted (the card is a
// medium of its own, not limited here).
#pragma once

#include <cstdint>
#include <string_view>

#include "host/error.h"

namespace host::files {

// True for "\SD Card" and every path below it (canonical spelling, any case).
bool is_on_memory_card(std::u16string_view canonical);

// True for "\SD Card" itself while no card is in: the folder belongs to the card, and one made in its
// place would keep the card from coming back.
bool is_memory_card_mount_point(std::u16string_view canonical);

// Asks for `growth` more bytes of internal storage, for a write or an extension that is about to
// happen. ERROR_DISK_FULL when they do not fit; nothing is reserved then.
ErrorOr<void> claim_storage(uint64_t growth);

} // namespace host::files
