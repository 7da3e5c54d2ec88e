// The record file that tools/rtspsim serves for playback and download tests.
#ifndef LUMA_TEST_RECORD_FILE_SUPPORT_H
#define LUMA_TEST_RECORD_FILE_SUPPORT_H

#include <cstdint>
#include <cstring>

#include "lumastrel/Lumastrel.h"

namespace LumaTest {

inline QVIX_RECORDFILE_INFO simRecordFile(std::uint32_t sizeKB = 30)
{
    QVIX_RECORDFILE_INFO file = {};
    std::strcpy(file.fileName, "/mnt/sd/2024-01-02/001/03.04.05-03.05.05[R][0@0][0].ov");
    file.sizeKB = sizeKB;
    file.startTime = {2024, 1, 2, 3, 4, 5};
    file.endTime = {2024, 1, 2, 3, 5, 5};
    return file;
}

} // namespace LumaTest

#endif
