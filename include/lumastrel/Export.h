#ifndef LUMASTREL_EXPORT_H
#define LUMASTREL_EXPORT_H

// Symbols of the public interface; everything else in liblumastrel.so is hidden.
#define LUMA_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define LUMA_EXTERN_C extern "C"
#else
#define LUMA_EXTERN_C
#endif

#define LUMA_API LUMA_EXTERN_C LUMA_EXPORT

#endif
