// Standard input, output and error on Windows: the C runtime's descriptors 0, 1 and 2 and
// the handles behind them. A program started without them (a service, a detached
// process) has none there, and the runtime's next open takes the lowest free descriptor:
// a file the program writes would then receive its console text.
#include <fcntl.h>
#include <io.h>

#include "WindowsApi.h"

#include "Platform.h"

static const DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

static bool isOpen(int fd, DWORD standard) {
    const HANDLE handle = GetStdHandle(standard);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && _get_osfhandle(fd) != -1;
}

BOOL Platform_OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (isOpen(fd, kStandardHandles[fd])) continue;
        const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (null == INVALID_HANDLE_VALUE) return FALSE;
        const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(null), fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) {
            CloseHandle(null);
            return FALSE;
        }
        if (opened != fd) {
            const bool moved = _dup2(opened, fd) == 0;
            _close(opened);
            if (!moved) return FALSE;
        }
        SetStdHandle(kStandardHandles[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    }
    return TRUE;
}
