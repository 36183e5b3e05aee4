// Resource numbers of the application. The Windows resource script uses them
// for the icon and the version block; the Qt dialog templates (the .ui files)
// name their controls instead, and these numbers say which control is which.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128

// System-menu commands; the low four bits of a system command carry the
// platform's own flags, so a command is compared after masking them.
#define IDM_ABOUTBOX 0x0010
#define IDM_STATION 0x0020

#define IDC_EDIT_PORT 1000
#define IDC_EDIT_STATUS 1001
#define IDC_PROGRESS 1002
#define IDC_BUTTON_WRITE_DSP 1003
#define IDC_BUTTON_WRITE_FPGA 1004
