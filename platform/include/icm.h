// Records of the image colour management interface.
#pragma once
#include <windows.h>

#define PROFILE_FILENAME 1
#define PROFILE_MEMBUFFER 2

typedef struct tagPROFILE {
  DWORD dwType;
  PVOID pProfileData;
  DWORD cbDataSize;
} PROFILE, *PPROFILE, *LPPROFILE;
