// Base64 and AES helpers. They answer failure until they are built.

#include "api/HandleList.h"
#include "api/Login.h"
#include "lumastrel/Lumastrel.h"

LUMA_API int QVIX_Trans2base24Data(QVIX_HANDLE loginId, char*, const unsigned char*, int)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_AES_Encrypt(const char*, int, std::intptr_t, const unsigned char*, int,
                              unsigned char*, std::uint32_t)
{
    return 0;
}

LUMA_API int QVIX_AES_Decrypt(const char*, int, std::intptr_t, const unsigned char*, int,
                              unsigned char*, std::uint32_t)
{
    return 0;
}
