// The class and interface of the test server library (com_test_server.cpp), shared with its tests.
#pragma once

#include "unknwn.h"

DEFINE_GUID(CLSID_Counter, 0x6A1C3E20, 0x5B7D, 0x4E8F, 0x9A, 0x21, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81);
DEFINE_GUID(IID_ICounter, 0x6A1C3E21, 0x5B7D, 0x4E8F, 0x9A, 0x21, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81);

struct ICounter : IUnknown {
    STDMETHOD(Increment)() PURE;
    STDMETHOD_(LONG, Value)() PURE;
};
