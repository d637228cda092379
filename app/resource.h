// Resource and control ids shared by korvane.rc and the dialogs. The values
// are fixed: the templates, the code and the tests all name them.
#pragma once

#define IDD_ABOUTBOX 100
#define IDR_MAINFRAME 128
#define IDD_MAINDLG 129

#define IDC_OPT_RELOC 1000
#define IDC_OPT_STRUCT 1001
#define IDC_OPT_IMM 1002
#define IDC_OPT_STACK 1003
#define IDC_INSTR_TEXT 1004
#define IDC_CONVERT 1005
#define IDC_SIGNATURE 1006
#define IDC_CODE_ADDR 1009
#define IDC_OPT_JUMP 1010
#define IDC_LISTING 1011
#define IDC_MODE_X86 1012
#define IDC_MODE_X64 1013
#define IDC_PRECISE 1014
#define IDC_TARGET_FILE 1015
#define IDC_BROWSE 1016
#define IDC_MODULE_ADDR 1017
#define IDC_ABOUT 1019
#define IDC_HOMEPAGE 1020
#define IDC_MAKE_SIGNATURE 1021
#define IDC_SIGNATURE_STATUS 1022
