/* Operating-system types of our lwIP port: opaque handles that sys_arch.cpp
 * implements with the C++ standard library's threads. */
#ifndef PELLIX_LWIP_ARCH_SYS_ARCH_H
#define PELLIX_LWIP_ARCH_SYS_ARCH_H

#define SYS_MBOX_NULL NULL
#define SYS_SEM_NULL NULL

struct sys_sem;
typedef struct sys_sem* sys_sem_t;
#define sys_sem_valid(sem) (((sem) != NULL) && (*(sem) != NULL))
#define sys_sem_valid_val(sem) ((sem) != NULL)
#define sys_sem_set_invalid(sem) \
  do {                           \
    if ((sem) != NULL) {         \
      *(sem) = NULL;             \
    }                            \
  } while (0)
#define sys_sem_set_invalid_val(sem) \
  do {                               \
    (sem) = NULL;                    \
  } while (0)

struct sys_mutex;
typedef struct sys_mutex* sys_mutex_t;
#define sys_mutex_valid(mutex) sys_sem_valid(mutex)
#define sys_mutex_set_invalid(mutex) sys_sem_set_invalid(mutex)

struct sys_mbox;
typedef struct sys_mbox* sys_mbox_t;
#define sys_mbox_valid(mbox) sys_sem_valid(mbox)
#define sys_mbox_valid_val(mbox) sys_sem_valid_val(mbox)
#define sys_mbox_set_invalid(mbox) sys_sem_set_invalid(mbox)
#define sys_mbox_set_invalid_val(mbox) sys_sem_set_invalid_val(mbox)

struct sys_thread;
typedef struct sys_thread* sys_thread_t;

#endif
