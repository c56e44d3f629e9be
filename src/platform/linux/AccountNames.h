// The names of a user and of a group by their numbers, read from /etc/passwd and
// /etc/group themselves. The Linux programs are linked statically, and a static glibc's
// getpwuid and getgrgid load the system's name-service modules into the program, which
// crashes where those modules belong to another glibc. Serial devices belong to local
// groups (dialout, uucp) and users, which those files hold.
#ifndef ACCOUNT_NAMES_H
#define ACCOUNT_NAMES_H

#include <sys/types.h>

#include <cstddef>

// The name of the entry with number id (the third field) in a file of the format of
// /etc/passwd or /etc/group; false when no entry has it or the file cannot be read. The
// first entry with the number counts, as for the system's own look-up.
bool accountNameIn(const char* database, unsigned long id, char* name, size_t size);

// The name of the group or user, or its number when the file names none.
void groupName(gid_t gid, char* name, size_t size);
void userName(uid_t uid, char* name, size_t size);

#endif
