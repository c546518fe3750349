/*
 * Binds the About box to its dialog resource, adding no behaviour of its own.
 */
#include "CAboutDlg.h"

#include "Resource.h"

namespace vexlo {

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
}

}  // namespace vexlo
