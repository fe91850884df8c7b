/* Compiler and C library settings of our lwIP port. */
#ifndef PELLIX_LWIP_ARCH_CC_H
#define PELLIX_LWIP_ARCH_CC_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define LWIP_ERRNO_STDINCLUDE 1
/* The system's headers have their own htons and friends. */
#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS

#ifdef __cplusplus
extern "C" {
#endif
/* Random numbers for initial ports: the C++ library's random device. */
uint32_t sys_arch_random(void);
#ifdef __cplusplus
}
#endif
#define LWIP_RAND() sys_arch_random()

#define LWIP_ERROR(message, expression, handler) \
  do {                                           \
    if (!(expression)) {                         \
      handler;                                   \
    }                                            \
  } while (0)

typedef unsigned int sys_prot_t;

#endif
