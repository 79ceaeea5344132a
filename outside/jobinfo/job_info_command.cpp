// ZRJOBCMD.DLL: the job-information command module. It answers the command that the graphics
// DLL writes into the job header after its PJL lines: one PJL comment naming the printer, the
// spooler job and the pages per side, ended like every other PJL line of the job by LF alone.
// The environment variable ZRJOBCMD_SIZE, when set, is the size the module reports instead (the
// command is then that many 'J' bytes), so that a test can ask for empty and oversized commands.
// Every call is written to the "jobinfo" test log as
// "GetJobInfoCmd printer=<name> job=<id> pages=<n> buffer=<0|1>".
#include <windows.h>

#include <zrkv/test_log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct JobInfoRequest {
  char* PrinterName;
  char* CapabilityFile;
  DWORD JobId;
  DWORD PagesPerSide;
  DWORD Reserved;
  DWORD Padding;
};
static_assert(sizeof(JobInfoRequest) == 32, "JobInfoRequest layout");

std::string Command(const JobInfoRequest& r, bool* sized) {
  char configured[32] = {};
  *sized = GetEnvironmentVariableA("ZRJOBCMD_SIZE", configured, sizeof configured) > 0;
  if (*sized) return std::string(size_t(strtoul(configured, nullptr, 10)), 'J');
  char line[700];
  snprintf(line, sizeof line, "@PJL COMMENT JOBINFO PRINTER=\"%.512s\" JOB=%u NUP=%u\n",
           r.PrinterName ? r.PrinterName : "", unsigned(r.JobId), unsigned(r.PagesPerSide));
  return line;
}

}  // namespace

extern "C" {

// Null buffer: 1 and the size needed. With a buffer of that size: 0 once it is filled.
__attribute__((visibility("default"))) BOOL WINAPI GetJobInfoCmd(DWORD reserved, JobInfoRequest* request,
                                                                  char* buffer, DWORD* size) {
  if (reserved != 0 || !request || !size) return 2;
  char line[700];
  snprintf(line, sizeof line, "GetJobInfoCmd printer=%.512s job=%u pages=%u buffer=%d\n",
           request->PrinterName ? request->PrinterName : "", unsigned(request->JobId),
           unsigned(request->PagesPerSide), buffer ? 1 : 0);
  ZrkvTestLogAppend("jobinfo", line);
  bool sized = false;
  const std::string command = Command(*request, &sized);
  if (!buffer) {
    *size = DWORD(command.size());
    return 1;
  }
  if (*size < command.size()) return 2;
  std::memcpy(buffer, command.data(), command.size());
  return 0;
}

}  // extern "C"
