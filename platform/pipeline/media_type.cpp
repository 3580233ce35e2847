// Media types: the record, its format block (task memory) and partial matching.
#include <cstring>

#include "streams.h"

// Manages media type records that own a format block in task memory and a counted reference in
// pUnk. Copies are deep: CopyMediaType duplicates the block and FreeMediaType gives back what a
// record holds, and CMediaType builds its copying, assignment and destruction on that pair. Its
// buffer methods change cbFormat and pbFormat together, and only after a new allocation has
// succeeded. Matching treats GUID_NULL in a partial type as a wildcard.
void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// The record itself must come from CoTaskMemAlloc, as CreateMediaType's does. Null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Overwrites the target without freeing it, so whatever it owned must be released beforehand, as
// Set does.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource)
{
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        // A size without a pointer, or the reverse, is copied as no block, so the target never
        // keeps the source's pointer.
        pmtTarget->pbFormat = nullptr;
        pmtTarget->cbFormat = 0;
    }
    // Balances the Release in FreeMediaType, now that two records hold the object.
    if (pmtTarget->pUnk)
        pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc)
{
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt)
        return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // The failed copy added no reference to pUnk, so only the record is freed; DeleteMediaType
        // would release one too many.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type)
{
    InitMediaType();
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr)
{
    HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr) && phr)
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr)
{
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

void CMediaType::InitMediaType()
{
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt)
{
    Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt)
{
    Set(rt);
    return *this;
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt)
{
    // Freeing first would destroy the very block about to be copied.
    if (&rt == this)
        return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &rt);
    return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

// Sample size, flags and pUnk do not count. Sizes are compared before bytes, so memcmp stays
// within both blocks.
BOOL CMediaType::operator==(const CMediaType& rt) const
{
    return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype && cbFormat == rt.cbFormat
        && (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG sz)
{
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

// An equal length returns the present block with its old bytes; any other length discards the
// contents.
BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    if (cbFormat == length)
        return pbFormat;
    auto* buffer = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!buffer)
        return nullptr;
    if (cbFormat != 0)
        CoTaskMemFree(pbFormat);
    cbFormat = length;
    pbFormat = buffer;
    return buffer;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    auto* buffer = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!buffer)
        return nullptr;
    if (cbFormat != 0) {
        // Growing from 40 to 60 bytes keeps 40 and leaves 20 uninitialised; shrinking to 24 keeps
        // the first 24.
        std::memcpy(buffer, pbFormat, std::min(length, cbFormat));
        CoTaskMemFree(pbFormat);
    }
    cbFormat = length;
    pbFormat = buffer;
    return buffer;
}

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length)
{
    if (!AllocFormatBuffer(length))
        return FALSE;
    std::memcpy(pbFormat, pformat, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    if (cbFormat)
        CoTaskMemFree(pbFormat);
    cbFormat = 0;
    pbFormat = nullptr;
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const
{
    if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype)
        return FALSE;
    if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype)
        return FALSE;
    // A null format type in the partial type also skips the block comparison.
    if (ppartial->formattype != GUID_NULL) {
        if (formattype != ppartial->formattype || cbFormat != ppartial->cbFormat)
            return FALSE;
        if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0)
            return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const
{
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}
