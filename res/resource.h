// Resource ids of the launcher, shared by the resource scripts and the code.
#pragma once

// Memory check dialog.
#define IDD_CHECK_MEMORY 289
#define IDC_FREE_MEMORY 1003
#define IDC_FREE_VIDEO_MEMORY 1004
#define IDC_MEMORY_MESSAGE 1017
#define IDC_MEMORY_CONTINUE 1018
#define IDC_MEMORY_GIVE_UP 1019

// Compact update dialog.
#define IDD_COMMON_UPDATE 294
#define IDC_UPDATE_PROGRESS 1021
#define IDC_UPDATE_FILE 1022
#define IDC_UPDATE_INFO 1023
#define IDC_UPDATE_START 1025
#define IDC_UPDATE_CANCEL 1026

// Skinned controls (res/controls.rc): ids of their bitmaps, icons, menu and strings go here.
#define IDI_LAUNCHER 5
#define IDS_ABOUTBOX 101
#define IDI_INFO 128
#define IDB_RADIO_NORMAL 259
#define IDB_RADIO_SELECTED 260
#define IDB_SCROLL_TRACK 277
#define IDB_SCROLL_THUMB 283
#define IDB_SCROLL_UP 284
#define IDB_SCROLL_DOWN 286
#define IDR_TRAY_MENU 287
#define IDB_SCROLL_DOWN_PRESSED 291
#define IDB_SCROLL_UP_PRESSED 292
#define ID_TRAY_EXIT 32774
#define ID_TRAY_SHOW 32775
#define ID_TRAY_FIRST 32776

// Resource check, update server selection and video setup (res/dialogs_settings.rc).
#define IDD_CHECK_SKIN 266
#define IDC_SKIN_LINE1 1007
#define IDC_SKIN_LINE2 1008
#define IDD_SERVER_CONFIRM 176
#define IDC_SERVER_SCROLL_PLACE 1011
#define IDC_SERVER_SCROLL_BAR 1012
#define IDD_VIDEO_SETUP 252
#define IDC_VIDEO_RESOLUTIONS 1009
// The main window (res/mainwnd.rc): its template, controls and commands, and the about box.
#define IDD_ABOUTBOX 100
#define IDD_MAIN 102
#define IDC_MAIN_BROWSER 1002
#define IDC_MAIN_VERSIONS 1010
#define ID_MAIN_FULL_UPDATE 100
#define ID_MAIN_HOME_PAGE 101
#define ID_MAIN_PLAYER_PAGE 102
#define ID_MAIN_START_GAME 103
#define ID_MAIN_REGISTER 104
#define ID_MAIN_FEE 105
#define ID_MAIN_EXIT 106
#define ID_MAIN_UPDATE 107
#define ID_MAIN_CANCEL 108
#define ID_MAIN_SERVER 109
#define ID_MAIN_SWITCH_VERSION 110
#define ID_MAIN_ACCOUNT 111
#define ID_MAIN_VIDEO_SETUP 112
#define ID_MAIN_MINIMIZE 113
#define ID_MAIN_SHOP 114
#define IDM_ABOUTBOX 16

// The component registration tool, type "EXE", language 2052.
#define IDR_REGTOOL_EXE 230
