// The status program's side of the first write: the program started for the console session,
// the warning gate, and the status poll thread's stop.
#include "port_context.h"

namespace zrdmn {

namespace {

// Asks the launcher thread to start the status program; 0 when no launcher runs for the port.
int RequestStatusMonitorLaunch(PortContext* context) {
  if (!(context->flags & PF_LAUNCHER_RUNNING)) return 0;
  context->flags |= PF_LAUNCH_REQUEST;
  if (context->launcherEvent) SetEvent(context->launcherEvent);
  while (context->flags & PF_LAUNCH_REQUEST) {
    LeaveCriticalSection(&MonitorLock);
    Sleep(1);
    EnterCriticalSection(&MonitorLock);
    if (!(context->flags & PF_LAUNCHER_RUNNING)) break;
  }
  return int(context->launchResult);
}

}  // namespace

// MonitorLock is held on entry and on exit.
void EnsureStatusProgram(PortContext* context) {
  context->statusProgram = PROCESS_INFORMATION{};
  bool served = context->portClass == PORTCLASS_USB || context->portClass == PORTCLASS_NETWORK ||
                (context->portClass == PORTCLASS_PARALLEL && !IsWindowsAtLeast(context, VER_PLATFORM_WIN32_NT, 6, 0, 0));
  if (!context->statusMonitorSupportCode || !served) return;
  RequestStatusMonitorLaunch(context);
}

// No status program is started for a port without a launcher, and without one the gate lets
// every job go on.
int WarningGate(PortContext*) { return 1; }

void StopStatusPollThread(PortContext* context, DWORD stepMs) {
  EnterCriticalSection(&MonitorLock);
  if (context->flags & PF_POLL_RUNNING) {
    context->flags &= ~PF_POLL_KEEP;
    if (context->pollEvent) SetEvent(context->pollEvent);
    while (context->flags & PF_POLL_RUNNING) {
      LeaveCriticalSection(&MonitorLock);
      Sleep(stepMs);
      EnterCriticalSection(&MonitorLock);
    }
  }
  LeaveCriticalSection(&MonitorLock);
}

}  // namespace zrdmn
