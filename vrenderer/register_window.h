// The window through which the renderer writes the LCD controller's registers: a range of this
// program's address space that the kernel backs with the register block's physical memory.
#pragma once

#include "pkfuncs.h"
#include "windows.h"

constexpr DWORD KERNEL_MAP_PHYSICAL = IOCTL_MAP_PHYSICAL;

// A mapped register window: a window of this program's address space onto physical memory, here the
// LCD controller's register block, read and written a 32-bit register at a time.
class cPhysicalAddress {
public:
    cPhysicalAddress(DWORD physical = 0, DWORD size = 0) : m_dwPhysical(physical), m_dwSize(size), m_dwVirtual(0) {}
    ~cPhysicalAddress() { Close(); }
    cPhysicalAddress(const cPhysicalAddress&) = delete;
    cPhysicalAddress& operator=(const cPhysicalAddress&) = delete;

    void Set(DWORD physical, DWORD size) { m_dwPhysical = physical; m_dwSize = size; }
    BOOL Open();
    BOOL Close();
    DWORD GetVirtual() const { return m_dwVirtual; }

    // The register view of the window; only offsets inside it are written.
    DWORD Read(DWORD offset) const;
    void Write(DWORD offset, DWORD value);

private:
    DWORD m_dwPhysical;
    DWORD m_dwSize;
    DWORD m_dwVirtual;
};
