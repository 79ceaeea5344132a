// Devmodes that applications hand the interface DLL, on arbitrary bytes: the copy into the
// driver's devmode reads no further than the caller's size fields say (the input is exactly that
// long), and the copy back writes no further than the caller's buffer.
#include <windows.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devmode.h"
#include "interface_module.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD) + 2) return 0;
  // The first two bytes choose the caller's output room; the rest is the caller's devmode, cut
  // to what its size fields claim when they claim less.
  const DWORD room = DWORD(data[0]) << 4 | data[1] >> 4;
  const uint8_t* bytes = data + 2;
  size -= 2;
  DEVMODEW head;
  std::memcpy(&head, bytes, std::min(size, sizeof head));
  const size_t claimed = size_t(head.dmSize) + head.dmDriverExtra;
  if (head.dmSize < offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD) || claimed > size) return 0;
  std::vector<uint8_t> caller(bytes, bytes + claimed);
  const auto* in = reinterpret_cast<const DEVMODEW*>(caller.data());

  DriverDevmode target{};
  target.dm.dmSize = DRIVER_PUBLIC_SIZE;
  target.dm.dmDriverExtra = DRIVER_EXTRA_SIZE;
  CopyDevmodeIn(&target, in);
  Check(target.dm.dmSize == DRIVER_PUBLIC_SIZE && target.dm.dmDriverExtra == DRIVER_EXTRA_SIZE);

  std::vector<uint8_t> out(room + 32, 0xA5);
  if (CopyDevmodeToCallerBounded(&target.dm, in, reinterpret_cast<DEVMODEW*>(out.data()), room)) {
    for (size_t i = room; i < out.size(); ++i) Check(out[i] == 0xA5);
    const auto* written = reinterpret_cast<const DEVMODEW*>(out.data());
    if (room >= offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD))
      Check(size_t(written->dmSize) + written->dmDriverExtra <= room);
  }
  return 0;
}
