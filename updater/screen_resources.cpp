/*
 * Creates two bold fonts, loads four bitmaps from the module's resources and owns all six handles
 * until the object is destroyed. The constructor only nulls the handles; Load fills them in turn
 * and returns FALSE at the first failure, keeping what it has made so far. The destructor releases
 * whichever handles are set, so an object whose Load failed can simply be deleted.
 */
#include "updater/screen_resources.h"

#include <cstring>

CScreenResources* g_pScreenResources = NULL;

namespace {

HFONT MakeFont(LONG lHeight)
{
    LOGFONTW lf;
    // Fields not set below stay zero; a zero lfWidth lets GDI choose the width that suits the
    // height.
    memset(&lf, 0, sizeof(lf));
    lf.lfHeight = lHeight;
    lf.lfWeight = FW_BOLD;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    wcscpy(lf.lfFaceName, FONT_FACE);
    return CreateFontIndirectW(&lf);
}

void DeleteHandle(HGDIOBJ* phObject)
{
    if (*phObject) {
        DeleteObject(*phObject);
        *phObject = NULL;
    }
}

} // namespace

CScreenResources::CScreenResources(HINSTANCE hInstance)
    : m_hInstance(hInstance)
    , m_hFontPercent(NULL)
    , m_hFontText(NULL)
    , m_hCaption(NULL)
    , m_hAnimation(NULL)
    , m_hButtons(NULL)
    , m_hIcon(NULL)
{
}

CScreenResources::~CScreenResources()
{
    DeleteHandle(&m_hFontPercent);
    DeleteHandle(&m_hFontText);
    DeleteHandle(&m_hCaption);
    DeleteHandle(&m_hAnimation);
    DeleteHandle(&m_hButtons);
    DeleteHandle(&m_hIcon);
}

BOOL CScreenResources::Load()
{
    m_hFontPercent = MakeFont(FONT_HEIGHT_PERCENT);
    m_hFontText = MakeFont(FONT_HEIGHT_TEXT);
    if (!m_hFontPercent || !m_hFontText)
        return FALSE;
    m_hCaption = LoadBitmapW(m_hInstance, MAKEINTRESOURCEW(IDB_CAPTION));
    if (!m_hCaption)
        return FALSE;
    m_hAnimation = LoadBitmapW(m_hInstance, MAKEINTRESOURCEW(IDB_ANIMATION));
    if (!m_hAnimation)
        return FALSE;
    m_hIcon = LoadBitmapW(m_hInstance, MAKEINTRESOURCEW(IDB_ICON));
    if (!m_hIcon)
        return FALSE;
    m_hButtons = LoadBitmapW(m_hInstance, MAKEINTRESOURCEW(IDB_BUTTONS));
    if (!m_hButtons)
        return FALSE;
    return TRUE;
}
