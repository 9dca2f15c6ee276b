// Loaded into a tov run by a test (LD_PRELOAD): every thread but the main
// one is out of the descriptors a waiting thread needs (epoll, eventfd,
// timerfd), as in a process that ran out of them after its start. The main
// thread's own start is left whole, so the run gets past its start's check,
// unless TOV_TEST_SHORTAGE is "everywhere": then the main thread is out of
// them too, from the start.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

static int everywhere(void)
{
    const char* where = getenv("TOV_TEST_SHORTAGE");
    return where && strcmp(where, "everywhere") == 0;
}

#define OFF_THE_MAIN_THREAD_FAILS(name, params, args)                                                                  \
    int name params                                                                                                    \
    {                                                                                                                  \
        static int(*real) params;                                                                                      \
        if (gettid() != getpid() || everywhere()) {                                                                                    \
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
