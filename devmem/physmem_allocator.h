// Device-memory allocators and samples, linked into both filter libraries.
//
// The hardware codec and the display device reach memory by physical address only, so every buffer
// they touch lies in one physically contiguous block that the processor can address as well. A
// PhysMemAllocator carves such a block into equal samples; a PhysMemSample knows the physical
// address of its buffer. Where the block comes from is the concrete allocator's business
// (AllocateBlock/FreeBlock): the codec's pool for the decoder's input allocator, the display device's
// pools for the renderer's allocators.
#pragma once

#include "streams.h"
#include "vcu_protocol.h"

// {E016004C-8DB0-40E2-ADB9-494E38044CEB}
DEFINE_GUID(IID_IPhysMemAllocator, 0xE016004C, 0x8DB0, 0x40E2, 0xAD, 0xB9, 0x49, 0x4E, 0x38, 0x04, 0x4C, 0xEB);
// {E87E4466-0111-41A3-A43F-1A5690DF4286}
DEFINE_GUID(IID_IPhysMemSample, 0xE87E4466, 0x0111, 0x41A3, 0xA4, 0x3F, 0x1A, 0x56, 0x90, 0xDF, 0x42, 0x86);

// The block behind an allocator, for a filter that hands it to a device. E_FAIL while there is none.
struct IPhysMemAllocator : IUnknown {
    STDMETHOD(GetVirtualBase)(DWORD* pdwVirtual) PURE;
    STDMETHOD(GetPhysicalBase)(DWORD* pdwPhysical) PURE;
    STDMETHOD(GetBlockSize)(DWORD* pdwSize) PURE;
};

struct IPhysMemSample : IUnknown {
    STDMETHOD_(DWORD, GetPhysicalAddress)() PURE;
};

// The memory request both media devices answer (vcu_protocol.h).
static_assert(sizeof(VPU_MEM_REQUEST_BLOCK) == 24);

// Asks `hDevice` for `size` bytes of contiguous memory from `pool`: the physical address, 0 when the
// device refuses; *pdwVirtual is written only on success.
DWORD RequestDeviceMemory(HANDLE hDevice, DWORD pool, DWORD size, DWORD* pdwVirtual);
// Gives a block back; TRUE when the device took it.
BOOL ReturnDeviceMemory(HANDLE hDevice, DWORD pool, DWORD physical, DWORD virtualAddress);

class PhysMemAllocator;

class PhysMemSample : public CMediaSample, public IPhysMemSample {
public:
    PhysMemSample(LPCWSTR pName, PhysMemAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }
    STDMETHODIMP_(DWORD) GetPhysicalAddress() override { return m_dwPhysical; }

protected:
    DWORD m_dwPhysical;
};

class PhysMemAllocator : public CBaseAllocator, public IPhysMemAllocator {
public:
    PhysMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~PhysMemAllocator() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

    STDMETHODIMP GetVirtualBase(DWORD* pdwVirtual) override;
    STDMETHODIMP GetPhysicalBase(DWORD* pdwPhysical) override;
    STDMETHODIMP GetBlockSize(DWORD* pdwSize) override;

protected:
    HRESULT Alloc() override;
    void Free() override;
    // One contiguous block of `size` bytes: its physical base (0 when none) and *pdwVirtual.
    virtual DWORD AllocateBlock(DWORD size, DWORD* pdwVirtual) = 0;
    virtual void FreeBlock(DWORD physical, DWORD virtualAddress) = 0;
    virtual PhysMemSample* CreateSample(HRESULT* phr, DWORD virtualAddress, LONG length, DWORD physical);

    // Prefix + size rounded up to the alignment: the distance between two samples in the block.
    LONG AlignedSampleSize() const;
    // For destructors of concrete allocators: the base's own destructor can no longer reach FreeBlock.
    void ReleaseBlock();

    DWORD m_dwPhysicalBase;
    DWORD m_dwVirtualBase;
    DWORD m_dwBlockSize;
};
