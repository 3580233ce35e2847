#include "updater/update_screen.h"

#include <cstring>

#include "engine/firmware.h"
#include "updater/device_settings.h"
#include "updater/installed_version.h"
#include "engine/message_catalogue.h"
#include "updater/progress_screen.h"
#include "updater/screen_resources.h"
#include "updater/updater.h"

CUpdateScreen* g_pUpdateScreen = NULL;

CUpdateScreen::CUpdateScreen()
    : m_hWnd(NULL)
    , m_dwState(SCREEN_BLANK)
    , m_dwPrevState(SCREEN_BLANK)
    , m_bClosing(0)
    , m_nPercent(0)
    , m_bResumed(0)
{
    memset(m_pszLines, 0, sizeof(m_pszLines));
    memset(m_szVersionLine, 0, sizeof(m_szVersionLine));
}

CUpdateScreen::~CUpdateScreen() { FreeLines(); }

void CUpdateScreen::FreeLines()
{
    for (int i = 0; i < BOX_LINES; ++i) {
        delete[] m_pszLines[i];
        m_pszLines[i] = NULL;
    }
}

void CUpdateScreen::Repaint() { InvalidateRect(m_hWnd, NULL, FALSE); }

LRESULT CUpdateScreen::OnCreate(HWND hWnd)
{
    m_hWnd = hWnd;
    InitElements(g_pScreenResources, SCREEN_WIDTH, SCREEN_HEIGHT);
    SetButtonLabels(g_pMessageTable[MSG_BUTTON_OK], g_pMessageTable[MSG_BUTTON_CANCEL]);

    SetScreen(SCREEN_BLANK);

    int nResult = g_pFirmware->Initialize(hWnd, g_szPackagePath);
    // A result other than FW_PACKAGE_READY doubles as the index of its text in the message table.
    // The function still returns 0, because -1 would make window creation fail and the user would
    // never see the box.
    if (nResult != FW_PACKAGE_READY) {
        ShowMessage(MESSAGE_KIND_EXIT, g_pMessageTable[nResult]);
        return 0;
    }
    PackageHeader* pHeader = g_pFirmware->GetHeader();
    if (!pHeader) {
        ShowMessage(MESSAGE_KIND_EXIT, g_pMessageTable[MSG_INCORRECT_FIRMWARE]);
        return 0;
    }

    WCHAR szVersion[VERSION_CCH];
    WCHAR szBuildDate[BUILD_DATE_CCH];
    GetInstalledVersion(szVersion, szBuildDate);
    // The package's version comes from the file: it is read within its field even when the field
    // lacks its terminator, and the line is cut at its buffer.
    int cchPackageVersion = int(wcsnlen(pHeader->version, sizeof(pHeader->version) / sizeof(pHeader->version[0])));
    _snwprintf(m_szVersionLine, VERSION_LINE_CCH, u"%s (%s) -> %.*s", szVersion, szBuildDate, cchPackageVersion,
        pHeader->version);
    // _snwprintf leaves out the terminator when the text reaches the count, so the last element is
    // set by hand.
    m_szVersionLine[VERSION_LINE_CCH - 1] = 0;

    // The version line must be complete by now, since this call hands it to the box.
    SetScreen(SCREEN_CONFIRM);
    SetTimer(m_hWnd, TIMER_ACPOLL, TIMER_ACPOLL_PERIOD, NULL);
    return 0;
}

LRESULT CUpdateScreen::OnDestroy()
{
    // Set before anything is torn down: from here on ControllerReady is false and the window
    // procedure passes no further message to this object.
    m_bClosing = 1;
    if (m_dwState == SCREEN_CONFIRM)
        KillTimer(m_hWnd, TIMER_ACPOLL);
    // Waits for the worker to end and closes the package.
    delete g_pFirmware;
    // Posted rather than sent, so that closing does not wait for the other windows to answer.
    NotifyLaunchers(0, FALSE);
    return 0;
}

LRESULT CUpdateScreen::OnPaint()
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWnd, &ps);
    if (!hdc)
        return 0;
    // Drawn off screen first, so the box and the progress never flicker through the background.
    HDC hdcMem = CreateCompatibleDC(hdc);
    // The bitmap has the size of the whole screen, so the update rectangle has the same
    // coordinates in both device contexts.
    HBITMAP hbmMem = CreateCompatibleBitmap(hdc, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (hdcMem && hbmMem) {
        HGDIOBJ hOld = SelectObject(hdcMem, hbmMem);
        PaintElements(hdcMem, &ps.rcPaint, g_Elements);
        BitBlt(hdc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
            ps.rcPaint.bottom - ps.rcPaint.top, hdcMem, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        // GDI does not delete a bitmap that is still selected into a device context, so the old
        // one goes back first.
        SelectObject(hdcMem, hOld);
    }
    if (hbmMem)
        DeleteObject(hbmMem);
    if (hdcMem)
        DeleteDC(hdcMem);
    // Runs even when the off-screen drawing could not be set up: without it the region stays
    // invalid and WM_PAINT keeps coming.
    EndPaint(m_hWnd, &ps);
    return 0;
}

// Windows timers repeat, so each case kills its own first and acts once per SetTimer.
LRESULT CUpdateScreen::OnTimer(UINT_PTR nTimer)
{
    switch (nTimer) {
    case TIMER_EXIT:
        KillTimer(m_hWnd, TIMER_EXIT);
        PostMessageW(m_hWnd, WM_DESTROY, 0, 0);
        break;
    case TIMER_POWEROFF:
        KillTimer(m_hWnd, TIMER_POWEROFF);
        RestoreAutoOff();
        PreparePowerOff();
        PostMessageW(m_hWnd, WM_DESTROY, 0, 0);
        break;
    case TIMER_ACPOLL:
        KillTimer(m_hWnd, TIMER_ACPOLL);
        // The poll is only armed again on the confirm screen, so it ends by itself at the first
        // tick after OK was pressed.
        if (m_dwState == SCREEN_CONFIRM) {
            PollExternalPower();
            SetTimer(m_hWnd, TIMER_ACPOLL, TIMER_ACPOLL_PERIOD, NULL);
        }
        break;
    }
    return 0;
}

// OK is only offered while external power is connected: an update must not run out of battery.
void CUpdateScreen::PollExternalPower()
{
    SYSTEM_POWER_STATUS_EX status;
    // Zero is the offline value of ACLineStatus: if the query fills nothing in, OK is disabled.
    memset(&status, 0, sizeof(status));
    GetSystemPowerStatusEx(&status, TRUE);
    BOOL bDisabled = IsFirstButtonDisabled();
    // Both branches act only on a change, so a steady power state causes no repaint at each tick.
    if (status.ACLineStatus == AC_LINE_ONLINE && bDisabled) {
        EnableFirstButton(TRUE);
        Repaint();
    } else if (status.ACLineStatus != AC_LINE_ONLINE && !bDisabled) {
        EnableFirstButton(FALSE);
        Repaint();
    }
}

LRESULT CUpdateScreen::OnCommand(WPARAM wButton)
{
    switch (m_dwState) {
    case SCREEN_CONFIRM:
        if (wButton == BUTTON_OK) {
            SetScreen(SCREEN_UPDATING);
            Repaint();
            StartUpdate();
        } else {
            SetTimer(m_hWnd, TIMER_EXIT, TIMER_EXIT_PERIOD, NULL);
        }
        break;
    case SCREEN_FINISHED:
    case SCREEN_FATAL:
        SetTimer(m_hWnd, TIMER_POWEROFF, TIMER_POWEROFF_PERIOD, NULL);
        break;
    case SCREEN_RETRY:
    case SCREEN_NOTICE:
        SetScreen(m_dwPrevState);
        Repaint();
        g_pFirmware->ResumeWorker();
        break;
    case SCREEN_ERROR_EXIT:
        SetTimer(m_hWnd, TIMER_EXIT, TIMER_EXIT_PERIOD, NULL);
        break;
    default:
        break;
    }
    return 0;
}

void CUpdateScreen::StartUpdate()
{
    WCHAR szRecorded[MAX_PATH];
    m_bResumed = ReadUpdateInProgress(szRecorded, MAX_PATH) ? 1 : 0;
    // On the flash before anything on the device changes, so that a power cut from here on finds the
    // update to resume at the next boot. Without it the update does not start.
    if (!RecordUpdateInProgress(g_szPackagePath)) {
        NKDbgPrintfW(u"%04d The update cannot be recorded.\r\n", __LINE__);
        PostMessageW(m_hWnd, WM_FW_ERROR, MESSAGE_KIND_FATAL, (LPARAM)g_pMessageTable[MSG_CANNOT_START_UPGRADE]);
        return;
    }
    NotifyLaunchers(1, TRUE);
    if (!g_pFirmware->StartThread())
        PostMessageW(m_hWnd, WM_FW_ERROR, MESSAGE_KIND_FATAL, (LPARAM)g_pMessageTable[MSG_CANNOT_START_UPGRADE]);
}

void CUpdateScreen::ForgetUnstartedUpdate(LPCWSTR pszText)
{
    // A damaged package is found by the checksum, before the first section; a worker that never
    // started changed nothing either. Every other end of an update may have changed the device.
    if (m_bResumed)
        return;
    if (pszText == g_pMessageTable[MSG_FIRMWARE_DAMAGED] || pszText == g_pMessageTable[MSG_CANNOT_START_UPGRADE])
        ForgetUpdateInProgress();
}

LRESULT CUpdateScreen::OnPress(POINT pt)
{
    PressElements(m_hWnd, g_Elements, pt);
    return 0;
}

LRESULT CUpdateScreen::OnRelease(POINT pt)
{
    ReleaseElements(m_hWnd, g_Elements, pt);
    return 0;
}

LRESULT CUpdateScreen::OnProgress(int nPercent)
{
    UpdateProgress(m_hWnd, nPercent);
    return 0;
}

LRESULT CUpdateScreen::OnDone()
{
    // The update has ended; only the settings wait for the finished box's OK.
    ForgetUpdateInProgress();
    if (m_dwState == SCREEN_UPDATING)
        SetScreen(SCREEN_FINISHED);
    Repaint();
    return 0;
}

LRESULT CUpdateScreen::ShowMessage(int nKind, LPCWSTR pszText)
{
    // Up to three lines, split at the line feeds.
    LPCWSTR pszLineStart[BOX_LINES] = { NULL, NULL, NULL };
    size_t cchLine[BOX_LINES] = { 0, 0, 0 };
    int nLines = 0;
    if (pszText) {
        LPCWSTR psz = pszText;
        while (nLines < BOX_LINES) {
            LPCWSTR pszEnd = wcschr(psz, u'\n');
            pszLineStart[nLines] = psz;
            // A fourth line, which no message has, is not shown.
            if (!pszEnd || nLines == BOX_LINES - 1) {
                cchLine[nLines++] = pszEnd ? size_t(pszEnd - psz) : wcslen(psz);
                break;
            }
            cchLine[nLines++] = size_t(pszEnd - psz);
            psz = pszEnd + 1;
        }
    }

    switch (nKind) {
    case MESSAGE_KIND_EXIT:
        SetScreen(SCREEN_ERROR_EXIT);
        break;
    case MESSAGE_KIND_NOTICE:
        g_pFirmware->SuspendWorker();
        SetScreen(SCREEN_NOTICE);
        break;
    case MESSAGE_KIND_FATAL:
        ForgetUnstartedUpdate(pszText);
        SetScreen(SCREEN_FATAL);
        break;
    case MESSAGE_KIND_RETRY:
        g_pFirmware->SuspendWorker();
        SetScreen(SCREEN_RETRY);
        break;
    default:
        break;
    }

    SetLayout(TRUE, nLines, FALSE);
    for (int i = 0; i < BOX_LINES; ++i) {
        delete[] m_pszLines[i];
        m_pszLines[i] = NULL;
        if (i < nLines) {
            m_pszLines[i] = new WCHAR[cchLine[i] + 1];
            memcpy(m_pszLines[i], pszLineStart[i], cchLine[i] * sizeof(WCHAR));
            m_pszLines[i][cchLine[i]] = 0;
        }
        SetBoxLine(i, m_pszLines[i]);
    }
    Repaint();
    return 0;
}

void CUpdateScreen::SetScreen(DWORD dwState)
{
    // A second notice while one is showing stops here, so m_dwPrevState still names the screen
    // beneath the box and not the box itself.
    if (dwState == m_dwState)
        return;
    m_dwPrevState = m_dwState;
    // The button's state would otherwise carry over from the confirm screen, which may have left
    // it disabled.
    EnableFirstButton(TRUE);
    if (dwState == SCREEN_UPDATING) {
        SetLayout(FALSE, 0, FALSE);
        SetProgress(TRUE, 0);
    } else {
        // The blank screen's layout shows the bar again, at the value it had.
        SetProgress(FALSE, 0);
        switch (dwState) {
        case SCREEN_BLANK:
            SetLayout(FALSE, 0, FALSE);
            break;
        case SCREEN_CONFIRM:
            // OK stays disabled until PollExternalPower finds external power, at the earliest on
            // the first timer tick.
            EnableFirstButton(FALSE);
            SetBoxLine(0, g_pMessageTable[MSG_FIRMWARE_FOUND]);
            SetBoxLine(1, g_pMessageTable[MSG_CONNECT_ADAPTOR]);
            SetBoxLine(2, m_szVersionLine);
            SetLayout(TRUE, 3, TRUE);
            break;
        case SCREEN_FINISHED:
            SetBoxLine(0, g_pMessageTable[MSG_TURNING_OFF]);
            SetLayout(TRUE, 1, FALSE);
            break;
        default:
            // The message's own box comes with ShowMessage.
            break;
        }
    }
    m_dwState = dwState;
}
