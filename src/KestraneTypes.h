// Types shared by every module of the tool.
#ifndef KESTRANE_TYPES_H
#define KESTRANE_TYPES_H

// Boolean results are the integers 1 and 0 throughout the tool.
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Exit status of every program of the project when the heap cannot supply a buffer.
#define EXIT_OUT_OF_MEMORY 2
// ... and when a standard descriptor is closed and the null device cannot take its place:
// the program ends before it opens anything.
#define EXIT_NO_STANDARD_DESCRIPTORS 2

#endif
