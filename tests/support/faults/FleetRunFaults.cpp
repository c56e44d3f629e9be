// Faults of the system on request, for the tests of --list and --all: put in front of the
// tool with LD_PRELOAD (Linux, not with the sanitizers, whose runtime must come first).
//   KESTRANE_FAULT_THREADS_AFTER=N  every thread after the first N fails to start (EAGAIN),
//                                   as when the system's limit on threads is reached; in the
//                                   parent of --list and --all only, not in its workers
//   SIGUSR1                         the next memory request that operator new makes fails
//                                   (std::bad_alloc), as when memory ran out for a moment
//   KESTRANE_FAULT_CRASH=TEXT       a process whose command line holds TEXT aborts as it
//                                   starts, as a process of the tool that crashed
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

std::atomic<int> gThreadsLeft{-1};
std::atomic<int> gFailingAllocations{0};

void onFailMemory(int) { gFailingAllocations = 1; }

std::string commandLine() {
    std::string text;
    if (FILE* const file = fopen("/proc/self/cmdline", "rb")) {
        int c;
        while ((c = fgetc(file)) != EOF) text += c ? static_cast<char>(c) : ' ';
        fclose(file);
    }
    return text;
}

__attribute__((constructor)) void setUp() {
    if (const char* const crash = getenv("KESTRANE_FAULT_CRASH")) {
        if (*crash && commandLine().find(crash) != std::string::npos) abort();
    }
    const char* const after = getenv("KESTRANE_FAULT_THREADS_AFTER");
    if (after && commandLine().find(" --port ") == std::string::npos) gThreadsLeft = atoi(after);
    signal(SIGUSR1, onFailMemory);
}

void* allocate(std::size_t size) {
    int failing = gFailingAllocations.load();
    while (failing > 0) {
        if (gFailingAllocations.compare_exchange_weak(failing, failing - 1)) throw std::bad_alloc();
    }
    void* const block = malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int left = gThreadsLeft.load();
    while (left >= 0) {
        if (left == 0) return EAGAIN;
        if (gThreadsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return real(thread, attributes, start, argument);
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
