// Modal dialogs from dialog resources: DoModal runs the platform's dialog box with this object's
// procedure, which hands WM_INITDIALOG and the OK and Cancel commands to the virtual members.
#include "appframe.h"

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate)
    , m_pParentWnd(pParentWnd)
{
}

INT_PTR CDialog::DoModal()
{
    CWinApp* app = AppGetApp();
    CWnd* parent = m_pParentWnd ? m_pParentWnd : app ? app->m_pMainWnd : nullptr;
    HINSTANCE instance = app ? app->m_hInstance : GetModuleHandleW(nullptr);
    INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(m_nIDTemplate), parent ? parent->m_hWnd : nullptr,
        DialogProc, LPARAM(this));
    m_hWnd = nullptr;
    return result;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        dialog->m_hWnd = hWnd;
        SetWindowLongPtrW(hWnd, GWL_USERDATA, LONG_PTR(dialog));
        return dialog->OnInitDialog();
    }
    auto* dialog = static_cast<CDialog*>(CWnd::FromHandle(hWnd));
    if (!dialog || message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        dialog->OnOK();
        return TRUE;
    case IDCANCEL:
        dialog->OnCancel();
        return TRUE;
    }
    return dialog->OnCommand(LOWORD(wParam));
}
