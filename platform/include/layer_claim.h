// The overlay-layer claim of the display device "MSC0:". The LCD controller's three overlay layers are
// one resource of the whole device, whichever program shows video on them: a renderer claims the layer
// it is about to program and gives it back when it no longer shows anything there. The renderer
// (vrenderer/) sends the request and the display device model (devices/msc/) answers it; both take the
// code and the layout from here.
//
// | code       | request          | input                                   | output |
// |------------|------------------|-----------------------------------------|--------|
// | 0x00223EAC | MSC_CLAIM_LAYER  | 8 bytes: word 0 layer (0-2), word 1 1 = claim / 0 = give back | none |
//
// A claim belongs to the open of "MSC0:" that made it: claiming a layer this open holds already
// succeeds, a layer held through any other open (of this program or another) fails with ERROR_BUSY,
// and closing the handle gives back every claim it holds, also when the program ends without closing
// it (a killed program or a power cut leaves no layer claimed). Giving back a layer not held is not an
// error.
#pragma once

#include "windef.h"

constexpr DWORD MSC_CLAIM_LAYER = 0x00223EAC;

struct MSC_CLAIM_LAYER_REQUEST {
    DWORD dwLayer;
    DWORD dwClaim; // 1: claim, 0: give back
};
static_assert(sizeof(MSC_CLAIM_LAYER_REQUEST) == 8);
