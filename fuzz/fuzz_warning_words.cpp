// The shared block's words as the warning gate reads them, on arbitrary bytes: the code list and
// its count, the warning mode text and the answer words, which the status program (another
// process) writes. The warning codes collected stay within their array and the mode within its
// four values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "port_context.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zrdmn::SharedPortStatus block;
  static HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  std::memset(&block, 0, sizeof block);
  DWORD code = 0;
  if (size >= 4) {
    std::memcpy(&code, data, 4);
    data += 4;
    size -= 4;
  }
  // The input lands on the words the gate reads, the code list first.
  auto* bytes = reinterpret_cast<uint8_t*>(&block);
  const size_t listAt = offsetof(zrdmn::SharedPortStatus, codeList);
  size_t n = size < sizeof block - listAt ? size : sizeof block - listAt;
  std::memcpy(bytes + listAt, data, n);
  if (size > n) {
    size_t rest = size - n < zrdmn::kWarningModeBytes ? size - n : zrdmn::kWarningModeBytes;
    std::memcpy(block.warningMode, data + n, rest);
  }

  zrdmn::PortContext context{};
  context.shared = &block;
  context.portMutex = mutex;
  int collected = zrdmn::CollectWarningCodes(&context, code);
  Check(block.warningCount <= zrdmn::kWarningCodeEntries);
  if (collected) Check(block.warningCount >= 1);
  if (zrdmn::ReadWarningModeFromBlock(&context)) Check(context.warningMode <= zrdmn::WARNING_PERDAY);
  zrdmn::GateAnswer answer = zrdmn::ReadGateAnswer(&block.warningShowing, &block.warningAnswered, &block.warningAnswer);
  Check(answer.answered == (block.warningAnswered == 1));
  Check(answer.cancel == (block.warningAnswer == 2));
  return 0;
}
