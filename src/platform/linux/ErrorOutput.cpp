// Standard error on Linux: texts go out as they are (the terminal's encoding is the
// system's), and the notice of a call that is slow comes from a thread that waits beside
// it.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "Platform.h"

void Platform_WriteError(const char* text) { fputs(text, stderr); }

static pthread_mutex_t s_slowLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_slowDone;
static pthread_t s_slowWatch;
static bool s_slowWatching = false;
static bool s_slowEnded = false;
static const char* s_slowNotice = nullptr;
static struct timespec s_slowDeadline;

static void* watchSlowCall(void*) {
    pthread_mutex_lock(&s_slowLock);
    int waited = 0;
    while (!s_slowEnded && waited != ETIMEDOUT) waited = pthread_cond_timedwait(&s_slowDone, &s_slowLock, &s_slowDeadline);
    const bool slow = !s_slowEnded;
    pthread_mutex_unlock(&s_slowLock);
    if (slow) Platform_WriteError(s_slowNotice);
    return nullptr;
}

void Platform_BeginSlowNotice(const char* notice, int ms) {
    Platform_EndSlowNotice();
    static bool clockSet = false;
    if (!clockSet) {
        pthread_condattr_t monotonic;
        pthread_condattr_init(&monotonic);
        pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
        pthread_cond_init(&s_slowDone, &monotonic);
        pthread_condattr_destroy(&monotonic);
        clockSet = true;
    }
    clock_gettime(CLOCK_MONOTONIC, &s_slowDeadline);
    s_slowDeadline.tv_sec += ms / 1000;
    s_slowDeadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    if (s_slowDeadline.tv_nsec >= 1000000000) {
        s_slowDeadline.tv_sec += 1;
        s_slowDeadline.tv_nsec -= 1000000000;
    }
    s_slowNotice = notice;
    s_slowEnded = false;
    // Without a thread there is no notice, and the call goes on as before.
    s_slowWatching = pthread_create(&s_slowWatch, nullptr, watchSlowCall, nullptr) == 0;
}

void Platform_EndSlowNotice() {
    if (!s_slowWatching) return;
    pthread_mutex_lock(&s_slowLock);
    s_slowEnded = true;
    pthread_cond_signal(&s_slowDone);
    pthread_mutex_unlock(&s_slowLock);
    // Returns once a notice that had begun is written whole.
    pthread_join(s_slowWatch, nullptr);
    s_slowWatching = false;
}
