// Numbers shared by the resource scripts of the string and dialog modules.
#pragma once

// Dialog templates.
#define IDD_SETUP_PAGE 100
#define IDD_SETTING_NAME 2100

// Controls of the templates.
#define IDC_PAPER_SUMMARY 31
#define IDC_SETTING_SUMMARY 32
#define IDC_HELP_BUTTON 50
#define IDC_PAPER_SIZE_LABEL 111
#define IDC_PAPER_SIZE 112
#define IDC_SAVED_SETTING_LABEL 140
#define IDC_SAVED_SETTING 141
#define IDC_SETTING_NAME 2101

