#include "register_window.h"

BOOL cPhysicalAddress::Open()
{
    if (m_dwVirtual) {
        RETAILMSG(1, (u"[arc][FAIL]cPhysicalAddress::Already Open %x\r\n", m_dwPhysical));
        return FALSE;
    }
    void* reserved = VirtualAlloc(nullptr, m_dwSize, MEM_RESERVE, PAGE_NOACCESS);
    if (!reserved) {
        RETAILMSG(1, (u"[arc][FAIL]cPhysicalAddress::Open\r\n"));
        return FALSE;
    }
    DWORD map[3] = { m_dwPhysical >> 8, DWORD(uintptr_t(reserved)), m_dwSize };
    // A reservation the kernel did not back would fault at the first register write.
    if (!KernelIoControl(KERNEL_MAP_PHYSICAL, map, sizeof map, nullptr, 0, nullptr)) {
        VirtualFree(reserved, 0, MEM_RELEASE);
        RETAILMSG(1, (u"[arc][FAIL]cPhysicalAddress::Open\r\n"));
        return FALSE;
    }
    m_dwVirtual = DWORD(uintptr_t(reserved));
    return TRUE;
}

BOOL cPhysicalAddress::Close()
{
    if (!m_dwVirtual)
        return FALSE;
    BOOL released = VirtualFree(reinterpret_cast<void*>(uintptr_t(m_dwVirtual)), 0, MEM_RELEASE);
    m_dwVirtual = 0;
    return released;
}

DWORD cPhysicalAddress::Read(DWORD offset) const
{
    if (!m_dwVirtual || offset > m_dwSize - 4 || m_dwSize < 4)
        return 0;
    return *reinterpret_cast<volatile DWORD*>(uintptr_t(m_dwVirtual) + offset);
}

void cPhysicalAddress::Write(DWORD offset, DWORD value)
{
    if (!m_dwVirtual || offset > m_dwSize - 4 || m_dwSize < 4)
        return;
    *reinterpret_cast<volatile DWORD*>(uintptr_t(m_dwVirtual) + offset) = value;
}
