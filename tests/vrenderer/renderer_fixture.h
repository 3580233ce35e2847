// What the renderer's in-process tests share: the filter made as its class factory makes it, and an
// upstream pin that stands for a connected decoder.
#pragma once

#include <gtest/gtest.h>

#include "panelrenderer.h"

namespace renderer_test {

// An output pin that only says which way it points: enough for the renderer's pin to accept a
// connection from it.
struct UpstreamPin final : IPin {
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IPin) {
            *ppv = static_cast<IPin*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return S_OK; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override
    {
        *direction = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
};

inline CMediaType VideoType(const GUID& subtype)
{
    CMediaType type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    return type;
}

// Plugs an HDMI screen in (on nonzero) or out, as the display driver's settings say it.
inline void set_hdmi(DWORD on, DWORD width, DWORD height)
{
    HKEY key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, DISPLAY_CONFIG_KEY, 0, nullptr, 0, 0, nullptr, &key, nullptr);
    RegSetValueExW(key, u"HDMISet", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
    RegSetValueExW(key, u"HDMIWidth", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&width), 4);
    RegSetValueExW(key, u"HDMIHeight", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&height), 4);
    RegCloseKey(key);
}

class Renderer : public testing::Test {
protected:
    void SetUp() override
    {
        // Every case starts on the panel.
        HKEY key;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, DISPLAY_CONFIG_KEY, 0, nullptr, 0, 0, nullptr, &key, nullptr);
        RegDeleteValueW(key, u"HDMISet");
        RegCloseKey(key);
        HRESULT hr = S_OK;
        filter = static_cast<panelrenderer*>(panelrenderer::CreateInstance(nullptr, &hr));
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(filter, nullptr);
        filter->NonDelegatingAddRef();
        pin = filter->GetPin(0);
        ASSERT_NE(pin, nullptr);
        pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    }
    void TearDown() override
    {
        if (!filter)
            return;
        filter->Stop();
        if (input)
            input->Release();
        filter->NonDelegatingRelease();
    }
    HRESULT connect(const GUID& subtype)
    {
        CMediaType type = VideoType(subtype);
        return pin->ReceiveConnection(&upstream, &type);
    }

    UpstreamPin upstream;
    panelrenderer* filter {};
    CBasePin* pin {};
    IMemInputPin* input {};
};

} // namespace renderer_test
