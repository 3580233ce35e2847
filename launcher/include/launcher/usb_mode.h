// USB function mode: whether the player booted attached to a computer, the port's function clients
// and the switch back to the first of them, and the power key; through "UFN1:" and "BTN1:".
#pragma once

#include "windows.h"

// Requests of the USB function controller "UFN1:".
#define IOCTL_UFN_ENUMERATE_AVAILABLE_CLIENTS_RESTART 0x00220004
#define IOCTL_UFN_ENUMERATE_AVAILABLE_CLIENTS 0x00220008
#define IOCTL_UFN_GET_CURRENT_CLIENT 0x0022000C
#define IOCTL_UFN_CHANGE_CURRENT_CLIENT 0x00220010
// The controller is opened for its bus namespace.
#ifndef DEVACCESS_BUSNAMESPACE
#define DEVACCESS_BUSNAMESPACE 0x100
#endif
// Request of the key device "BTN1:".
#define IOCTL_BTN_GET_KEY_STATE 0x80001000

#define UFN_CLIENT_NAME_CHARS 128
#define UFN_CLIENT_DESCRIPTION_CHARS 250

// The controller's client record, 756 bytes.
struct UFN_CLIENT_INFO {
    WCHAR szName[UFN_CLIENT_NAME_CHARS];
    WCHAR szDescription[UFN_CLIENT_DESCRIPTION_CHARS];
};
static_assert(sizeof(UFN_CLIENT_INFO) == 756, "client record layout");

// The key device's state record.
#define KEY_STATE_SIZE 10
#define KEY_POWER_BYTE 0
#define KEY_POWER_BIT 0x01
#define KEY_CABLE_BYTE 2
#define KEY_CABLE_BIT 0x20

enum UsbClientKind {
    USB_CLIENT_MASS_STORAGE = 0,
    USB_CLIENT_SERIAL = 1,
    USB_CLIENT_MTP = 2,
};

struct UsbClientEntry {
    BYTE kind; // UsbClientKind; 0 for a name the launcher does not know
    UFN_CLIENT_INFO info;
};

#define USB_CLIENT_LIST_SIZE 3

struct UsbClientList {
    UsbClientEntry entries[USB_CLIENT_LIST_SIZE];
    int nCount;  // entries found (at most USB_CLIENT_LIST_SIZE)
    BOOL bBuilt; // built once per run
};

extern UsbClientList g_UsbClients;

// TRUE when a USB cable is connected and the current client is mass storage or MTP.
BOOL IsUsbHostMode();
// TRUE when the power key is held down; FALSE also when "BTN1:" cannot be read.
BOOL IsPowerKeyPressed();
// Builds the client list, once; a later call returns TRUE at once.
BOOL BuildUsbClientList();
// 0 mass storage, 1 serial, 2 MTP, another non-zero value for any other client; 0 when "UFN1:"
// cannot be opened.
DWORD GetCurrentUsbMode();
// Makes list entry i current unless it already is.
void SwitchUsbClient(int i);
// Boot: the list built, and the port put back to its first client when it is not in mass storage.
void PrepareUsb();
