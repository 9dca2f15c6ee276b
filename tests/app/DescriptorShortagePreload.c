// Loaded into a tov run by a test (LD_PRELOAD): every thread but the main
// one is out of the descriptors a waiting thread needs (epoll, eventfd,
// timerfd), as in a process that ran out of them after its start. The main
// thread's own start is left whole, so the run gets past its start's check.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#define OFF_THE_MAIN_THREAD_FAILS(name, params, args)                                                                  \
    int name params                                                                                                    \
    {                                                                                                                  \
        static int(*real) params;                                                                                      \
        if (gettid() != getpid()) {                                                                                    \
            errno = EMFILE;                                                                                            \
            return -1;                                                                                                 \
        }                                                                                                              \
        if (!real)                                                                                                     \
            real = (int(*) params)dlsym(RTLD_NEXT, #name);                                                             \
        return real args;                                                                                              \
    }

OFF_THE_MAIN_THREAD_FAILS(epoll_create1, (int flags), (flags))
OFF_THE_MAIN_THREAD_FAILS(eventfd, (unsigned int count, int flags), (count, flags))
OFF_THE_MAIN_THREAD_FAILS(timerfd_create, (int clock, int flags), (clock, flags))
