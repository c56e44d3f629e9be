#include "AccountNames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// "name:password:number:..." with the number asked for. As for the system's own reading,
// leading blanks do not count and a line that starts with "#" is a comment; entries of the
// old NIS compatibility syntax ("+name", "-name", "+") name no local account.
static bool entryNamed(const char* line, unsigned long id, char* name, size_t size) {
    line += strspn(line, " \t");
    if (line[0] == '#') return false;
    const char* const nameEnd = strchr(line, ':');
    if (!nameEnd || nameEnd == line || line[0] == '+' || line[0] == '-') return false;
    const char* const passwordEnd = strchr(nameEnd + 1, ':');
    if (!passwordEnd) return false;
    const char* const number = passwordEnd + 1;
    if (*number < '0' || *number > '9') return false;
    char* numberEnd = nullptr;
    const unsigned long value = strtoul(number, &numberEnd, 10);
    if ((*numberEnd != ':' && *numberEnd != '\n' && *numberEnd != '\0') || value != id) return false;
    snprintf(name, size, "%.*s", static_cast<int>(nameEnd - line), line);
    return true;
}

// Only the first three fields matter: a longer line (a group of many members) is read on
// to its end, and the rest of it never taken for an entry of its own.
bool accountNameIn(const char* database, unsigned long id, char* name, size_t size) {
    FILE* const file = fopen(database, "re");
    if (!file) return false;
    char line[1024];
    bool found = false;
    bool atLineStart = true;
    while (!found && fgets(line, sizeof line, file)) {
        if (atLineStart) found = entryNamed(line, id, name, size);
        atLineStart = strchr(line, '\n') != nullptr;
    }
    fclose(file);
    return found;
}

static void nameOrNumber(const char* database, unsigned long id, char* name, size_t size) {
    if (!accountNameIn(database, id, name, size)) snprintf(name, size, "%lu", id);
}

void groupName(gid_t gid, char* name, size_t size) { nameOrNumber("/etc/group", gid, name, size); }

void userName(uid_t uid, char* name, size_t size) { nameOrNumber("/etc/passwd", uid, name, size); }
