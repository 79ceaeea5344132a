// The port reservation of a test's common library: RegOpenPort answers what the test queued (0
// once the queue is empty) and both calls are recorded with their port name and flag.
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common_library.h"

namespace {

struct ReservationCall {
  bool reserve;
  std::string port;
  DWORD multifunction;
};

struct State {
  std::mutex lock;
  std::deque<DWORD> answers;
  std::vector<ReservationCall> calls;
};

State& Shared() {
  static State state;
  return state;
}

}  // namespace

ZRKV_BEGIN_API

DWORD WINAPI RegOpenPort(LPCSTR portName, DWORD multifunction) {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.calls.push_back({true, portName ? portName : "", multifunction});
  if (s.answers.empty()) return 0;
  const DWORD answer = s.answers.front();
  s.answers.pop_front();
  return answer;
}

DWORD WINAPI UnregOpenPort(LPCSTR portName, DWORD multifunction) {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.calls.push_back({false, portName ? portName : "", multifunction});
  return 0;
}

void WINAPI StandInCommon_Reset() {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.answers.clear();
  s.calls.clear();
}

void WINAPI StandInCommon_Reserve(DWORD answer) {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.answers.push_back(answer);
}

DWORD WINAPI StandInCommon_Calls() {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<DWORD>(s.calls.size());
}

// One recorded call: reserve 1 for RegOpenPort, 0 for UnregOpenPort; the port name is cut to size.
BOOL WINAPI StandInCommon_Call(DWORD index, DWORD* reserve, char* port, DWORD portSize, DWORD* multifunction) {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  if (index >= s.calls.size() || port == nullptr || portSize == 0) return FALSE;
  const ReservationCall& c = s.calls[index];
  *reserve = c.reserve ? 1 : 0;
  *multifunction = c.multifunction;
  const size_t n = c.port.size() < portSize - 1 ? c.port.size() : portSize - 1;
  std::memcpy(port, c.port.data(), n);
  port[n] = '\0';
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

ZRKV_END_API
