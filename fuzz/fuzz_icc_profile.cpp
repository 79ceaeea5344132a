// Whole profiles on arbitrary bytes: LoadProfile from an image of exactly the input's size (so
// any read past it shows) and from a descriptor must agree; a loaded profile then converts
// pixels both ways for every intent and samples its reverse grid.
#include "color_profile.h"
#include "icc_numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

int MemoryFile(const uint8_t* data, size_t size)
{
    int fd = memfd_create("icc_profile", MFD_CLOEXEC);
    if (fd >= 0 && fd < 3) {
        close(fd);
        return -1;
    }
    if (fd < 0 || (size && write(fd, data, size) != ssize_t(size)) || FileSeek(fd, 0) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 400000)
        return 0;
    auto* image = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!image)
        return 0;
    if (size)
        std::memcpy(image, data, size);
    ColorProfile fromImage;
    const int result = fromImage.LoadProfile(image, -1, uint32_t(size));
    const int fd = MemoryFile(data, size);
    if (fd >= 0) {
        ColorProfile fromFile;
        Check(fromFile.LoadProfile(nullptr, fd, uint32_t(size)) == result);
        Check(fromFile.GetProfileKind() == fromImage.GetProfileKind());
        close(fd);
    }
    std::free(image);  // a loaded profile keeps nothing of the image
    if (result) {
        Check(fromImage.GetProfileKind() == 0 && fromImage.GetModel() == nullptr);
        return 0;
    }
    const uint32_t space = fromImage.GetColorSpace(), pcs = fromImage.GetPcs();
    const float values[] = {0.0f, 0.5f, 1.0f, -0.25f, 2.0f, 50.0f, -100.0f, NAN, INFINITY, 0.9642f,
                            100.0f, 0.8249f};
    for (int intent = 0; intent <= 3; ++intent) {
        fromImage.SetWorkingIntent(intent);
        float px[4 * 12];
        for (int i = 0; i < 48; ++i)
            px[i] = values[(i * 7 + i / 4) % 12];
        fromImage.Forward(space, px, 12, pcs);
        fromImage.Reverse(pcs, px, 12, space);
        for (int i = 0; i < 48; ++i)
            px[i] = values[(i * 5 + 1) % 12];
        fromImage.Reverse(IccSignature("Lab "), px, 12, space);
        fromImage.Forward(space, px, 12, IccSignature("XYZ "));
    }
    float* grid = nullptr;
    int count = 0;
    if (fromImage.GetModel()->SampleReverseGrid(1, 0, space, pcs, &grid, &count) == 0) {
        Check(grid != nullptr && count == kReverseGridCount);
        for (int i = 0; i < 4 * count; ++i)
            Check(std::isnan(grid[i]) || (grid[i] >= 0.0f && grid[i] <= 255.0f));
        delete[] grid;
    }
    return 0;
}
