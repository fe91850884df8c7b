/* The tunnel library's exports. Requests and replies are UTF-8 JSON; every
 * returned buffer is released with PellixFree exactly once. */
#ifndef PELLIXAWG_H
#define PELLIXAWG_H

#include <stdint.h>

#if defined(_WIN32)
#define PELLIXAWG_API __declspec(dllexport)
#else
#define PELLIXAWG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Carries out one request; returns the reply, never null. */
PELLIXAWG_API char* PellixCall(const char* request);

/* Downloads one file; *status is always written. On 200 returns the body
 * (*length bytes) and writes its media type into mediaType (128 bytes);
 * otherwise returns null. */
PELLIXAWG_API uint8_t* PellixDownload(const char* request, int32_t* length, int32_t* status, char* mediaType);

/* Wipes and releases a buffer returned by the two calls above. */
PELLIXAWG_API void PellixFree(void* buffer);

#ifdef __cplusplus
}
#endif

#endif
