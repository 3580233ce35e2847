// Resource numbers of linkplacer, shared by the code and linkplacer.rc.
#pragma once

#define IDD_ABOUTBOX 100
#define IDR_MAINFRAME 128
#define IDC_STATIC_VERSION 1001
