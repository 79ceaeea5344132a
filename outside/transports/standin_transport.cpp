// One recording transport, built once per outside library under that library's entry name.
// Answers are queued per command and used in order; the last one queued for a command stays and
// answers every later call of it. A command with no answer succeeds and writes nothing.
#include <zrkv_standin_transport.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#ifndef STANDIN_ENTRY
#error "STANDIN_ENTRY names the entry point this module exports"
#endif

namespace {

// Plays a device transport for tests: the exported entry passes its arguments to one handler,
// which logs the call and then replies from a script loaded through the StandIn_ functions. The
// log, the declared block sizes and the queued answers share one state behind one mutex. A
// command's block size has to be declared before the call, because without it the block's bytes
// are neither logged nor used for a reply. StandIn_Reset empties all three.
struct State {
  std::mutex lock;
  std::vector<StandInCall> calls;
  std::map<DWORD, DWORD> blockBytes;
  std::map<DWORD, std::deque<StandInAnswer>> answers;
};

State& Shared() {
  static State state;
  return state;
}

int32_t Handle(DWORD command, UINT_PTR handle, INT32 portNumber, void* block) {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  // Zeroed first, so a call whose command has no declared size is logged with blockBytes 0.
  StandInCall call{};
  call.command = command;
  call.handle = handle;
  call.portNumber = portNumber;
  call.blockPresent = block != nullptr;
  if (block != nullptr) {
    auto it = s.blockBytes.find(command);
    if (it != s.blockBytes.end()) {
      call.blockBytes = it->second;
      // Reads the full declared size, so the caller's block must be at least that long.
      // StandIn_SetBlockBytes has already refused sizes above kStandInBlockMax.
      std::memcpy(call.block, block, call.blockBytes);
    }
  }
  // Logged before an answer is chosen, so unscripted calls count too and the copy shows the block
  // as it came in.
  s.calls.push_back(call);

  auto queued = s.answers.find(command);
  if (queued == s.answers.end() || queued->second.empty()) return 0;
  // Copied by value because pop_front below destroys the queued element.
  StandInAnswer answer = queued->second.front();
  if (queued->second.size() > 1) queued->second.pop_front();

  if (answer.target == kStandInThroughHandle && answer.length > 0) {
    // The handle value itself is the destination address here, so the declared block size plays no
    // part.
    if (handle != 0) std::memcpy(reinterpret_cast<void*>(handle), answer.bytes, answer.length);
    return answer.result;
  }
  if (answer.target != kStandInNoBytes && answer.length > 0) {
    // A script that aims outside the block it declared for the command writes nothing.
    auto reach = s.blockBytes.find(command);
    // An undeclared command counts as 0 bytes, which makes both range checks below fail.
    const DWORD known = reach == s.blockBytes.end() ? 0 : reach->second;
    BYTE* base = static_cast<BYTE*>(block);
    if (base == nullptr) return answer.result;
    if (answer.target == kStandInIntoBlock) {
      // The sum is made in 64 bits so it cannot wrap: offset 0xFFFFFFFF plus length 8 would be 7
      // in 32 bits and pass for an 8-byte block.
      if (uint64_t{answer.offset} + answer.length <= known) std::memcpy(base + answer.offset, answer.bytes, answer.length);
    } else if (answer.target == kStandInThroughPointer) {
      // Only the pointer has to lie inside the declared block; the answer's bytes go to the
      // address it holds.
      if (uint64_t{answer.offset} + sizeof(void*) <= known) {
        void* destination = nullptr;
        std::memcpy(&destination, base + answer.offset, sizeof destination);
        if (destination != nullptr) std::memcpy(destination, answer.bytes, answer.length);
      }
    }
  }
  return answer.result;
}

}  // namespace

extern "C" {

#ifdef STANDIN_PARALLEL
__attribute__((visibility("default"))) int32_t WINAPI STANDIN_ENTRY(DWORD command, UINT_PTR handle,
                                                                    INT32 portNumber, void* block) {
  return Handle(command, handle, portNumber, block);
}
#else
__attribute__((visibility("default"))) int32_t WINAPI STANDIN_ENTRY(DWORD command, UINT_PTR handle,
                                                                    void* block) {
  // This entry form has no port argument, so -1 is logged in its place.
  return Handle(command, handle, -1, block);
}
#endif

__attribute__((visibility("default"))) void WINAPI StandIn_Reset() {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.calls.clear();
  s.blockBytes.clear();
  s.answers.clear();
}

__attribute__((visibility("default"))) BOOL WINAPI StandIn_SetBlockBytes(DWORD command, DWORD bytes) {
  if (bytes > kStandInBlockMax) return FALSE;
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.blockBytes[command] = bytes;
  return TRUE;
}

__attribute__((visibility("default"))) BOOL WINAPI StandIn_Answer(const StandInAnswer* answer) {
  if (answer == nullptr || answer->length > kStandInReplyMax || answer->target > kStandInThroughHandle)
    return FALSE;
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.answers[answer->command].push_back(*answer);
  return TRUE;
}

// Drops the answers queued for one command, so that the next one queued answers at once.
__attribute__((visibility("default"))) void WINAPI StandIn_Forget(DWORD command) {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  // If the old answer stayed queued, it would serve one more call before a newly added one took
  // over.
  s.answers.erase(command);
}

__attribute__((visibility("default"))) DWORD WINAPI StandIn_CallCount() {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<DWORD>(s.calls.size());
}

__attribute__((visibility("default"))) BOOL WINAPI StandIn_GetCall(DWORD index, StandInCall* call) {
  State& s = Shared();
  std::lock_guard<std::mutex> hold(s.lock);
  if (call == nullptr || index >= s.calls.size()) return FALSE;
  *call = s.calls[index];
  return TRUE;
}

}  // extern "C"
