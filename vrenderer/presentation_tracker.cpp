#include "presentation_tracker.h"

#include <algorithm>
#include <new>

void PresentationTracker::Reset()
{
    CAutoLock lock(&m_csFigures);
    m_Figures = {};
    m_llErrorSum = 0;
    m_Records.clear();
}

void PresentationTracker::CountReceived()
{
    CAutoLock lock(&m_csFigures);
    m_Figures.lReceived++;
}

void PresentationTracker::CountLate()
{
    CAutoLock lock(&m_csFigures);
    m_Figures.lLate++;
}

void PresentationTracker::CountPresented(bool timed, REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME now)
{
    CAutoLock lock(&m_csFigures);
    m_Figures.lPresented++;
    if (timed) {
        const LONGLONG error = now > start ? now - start : start - now;
        m_llErrorSum += error;
        m_Figures.llWorstError = std::max(m_Figures.llWorstError, error);
        m_Figures.llAverageError = m_llErrorSum / m_Figures.lPresented;
        if (m_bKeepRecords) {
            try {
                m_Records.push_back({ start, stop, now });
            } catch (const std::bad_alloc&) {
                m_bKeepRecords = false; // the log ends where memory did; presentation goes on
            }
        }
    }
}

HRESULT PresentationTracker::GetFigures(PresentationFigures* pFigures)
{
    if (!pFigures)
        return E_POINTER;
    CAutoLock lock(&m_csFigures);
    *pFigures = m_Figures;
    return S_OK;
}

HRESULT PresentationTracker::KeepRecords(BOOL bKeep)
{
    CAutoLock lock(&m_csFigures);
    m_bKeepRecords = bKeep;
    m_Records.clear();
    if (bKeep) {
        // Room for ten minutes at 30 pictures a second up front: the render thread seldom allocates.
        try {
            m_Records.reserve(18000);
        } catch (const std::bad_alloc&) {
        }
    } else {
        m_Records.shrink_to_fit();
    }
    return S_OK;
}

HRESULT PresentationTracker::GetRecords(LONG lFirst, LONG lMax, PresentationRecord* pRecords, LONG* plCopied)
{
    if (!plCopied || (lMax > 0 && !pRecords))
        return E_POINTER;
    *plCopied = 0;
    if (lFirst < 0 || lMax < 0)
        return E_INVALIDARG;
    CAutoLock lock(&m_csFigures);
    if (size_t(lFirst) >= m_Records.size())
        return S_OK;
    const size_t count = std::min(m_Records.size() - size_t(lFirst), size_t(lMax));
    std::copy_n(m_Records.begin() + lFirst, count, pRecords);
    *plCopied = LONG(count);
    return S_OK;
}
