// Numbers shared by the resource scripts of the string and dialog modules.
#pragma once

// Dialog templates.
#define IDD_SETUP_PAGE 100
#define IDD_JOB_OPTION_PAGE 200
#define IDD_IMAGE_PAGE 301
#define IDD_FONT_DIALOG 1600
#define IDD_DEVICE_OPTION_PAGE 400
#define IDD_PROCESS_MODE 1700
#define IDD_ABOUT 1800
#define IDD_SETTING_NAME 2100
#define IDD_NOTICE 2300
#define IDD_CONFLICT 2200
// The job options page's dialogs.
#define IDD_JOB_ADVANCED 1201
#define IDD_JOB_SECURE_PRINT 1100
#define IDD_JOB_SECURE_PRINT_AT_START 1101

// Pictures.
#define IDB_OVERLAY_ADD_PICTURE 290
#define IDB_OVERLAY_REMOVE_PICTURE 291
#define IDB_CONFLICT_PICTURE 294

// Class names of the interface DLL's picture controls (never translated).
#define IDS_CLASS_WATERMARK_PREVIEW 2
#define IDS_CLASS_REGION_SELECT 3
#define IDS_CLASS_LAYOUT_PREVIEW 4
#define IDS_CLASS_BITMAP 5

// Controls of the templates.
#define IDC_PAPER_SUMMARY 31
#define IDC_SETTING_SUMMARY 32
#define IDC_HELP_BUTTON 50
#define IDC_PAPER_SIZE_LABEL 111
#define IDC_PAPER_SIZE 112
#define IDC_SAVED_SETTING_LABEL 140
#define IDC_SAVED_SETTING 141
#define IDC_SETTING_NAME 2111
#define IDC_SETTING_PAPER 2112
#define IDC_NOTICE_MESSAGE 2310
#define IDC_NOTICE_DISABLE 2311
#define IDC_CONFLICT_PICTURE 2210
#define IDC_CONFLICT_MESSAGE 2211
#define IDC_CONFLICT_LIST 2212

