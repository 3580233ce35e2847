// The filter mapper steps of IAMovieSetup: a filter's record, its pins and their media types.
#include "streams.h"

HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper* pIFM, BOOL bRegister)
{
    if (!psetupdata || !pIFM)
        return E_POINTER;
    // A record that is not there is as good as removed.
    HRESULT hr = pIFM->UnregisterFilter(*psetupdata->clsID);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        hr = S_OK;
    if (!bRegister || FAILED(hr))
        return hr;
    hr = pIFM->RegisterFilter(*psetupdata->clsID, psetupdata->strName, psetupdata->dwMerit);
    for (UINT p = 0; SUCCEEDED(hr) && p < psetupdata->nPins; ++p) {
        const AMOVIESETUP_PIN& pin = psetupdata->lpPin[p];
        hr = pIFM->RegisterPin(*psetupdata->clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
            pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL, pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            hr = pIFM->RegisterPinType(*psetupdata->clsID, pin.strName, *pin.lpMediaType[t].clsMajorType,
                *pin.lpMediaType[t].clsMinorType);
        }
    }
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        hr = S_OK;
    return hr;
}
