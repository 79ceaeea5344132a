/*
 * Keeps the control codes sent to each device instance in order of arrival and counts them on
 * request; recording and counting take the same lock.
 */
#include "device/usb_device_log.h"

#include <zrkv/devices.h>

#include <map>
#include <mutex>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {
namespace {

std::mutex g_logLock;
std::map<std::string, std::vector<DWORD>>& Log() {
  static auto* log = new std::map<std::string, std::vector<DWORD>>;
  return *log;
}

}  // namespace

void RecordUsbControl(const std::string& instance, DWORD code, const void*, DWORD) {
  std::lock_guard<std::mutex> guard(g_logLock);
  Log()[instance].push_back(code);
}

}  // namespace zrkv

DWORD ZrkvUsbControlCount(LPCSTR instance, DWORD code) {
  if (!instance) return 0;
  std::lock_guard<std::mutex> guard(zrkv::g_logLock);
  auto it = zrkv::Log().find(instance);
  if (it == zrkv::Log().end()) return 0;
  // Code 0 matches every record: after codes 5, 7, 5 it gives 3, while code 5 gives 2.
  DWORD count = 0;
  for (DWORD recorded : it->second)
    if (code == 0 || recorded == code) ++count;
  return count;
}
