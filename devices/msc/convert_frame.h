// The scaler of "MSC0:": one MSC_CONVERT_FRAME request (msc_protocol.h) carried out with libswscale.
#pragma once

#include "host/error.h"
#include "msc_protocol.h"

struct SwsContext;

namespace devices::msc {

// Carries out one conversion with the scaler context (made or replaced as the sizes need).
host::ErrorOr<void> convert_frame(const MSC_CONVERT_FRAME_REQUEST& request, SwsContext*& context);

} // namespace devices::msc
