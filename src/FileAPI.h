// One output file at a time, each operation reporting its own failure on the console.
#ifndef FILE_API_H
#define FILE_API_H

#include <cstdint>

#include "KestraneTypes.h"

BOOL FileAPI_CreateFile(const char* fileName, BOOL isBinary);
BOOL FileAPI_OpenFile_ToWrite(const char* fileName, BOOL isBinary);
BOOL FileAPI_OpenFile_ToRead(const char* fileName, BOOL isBinary);
BOOL FileAPI_writeToFile(const char* stringToWrite);
BOOL FileAPI_writeToFileBinary(const uint8_t* dataToWrite, uint32_t dataLength);
BOOL FileAPI_CloseFile();
// errno of the latest open, write or close that failed (0 when none has, or the system
// gave no reason): for a message that says why a file could not be written.
int FileAPI_LastErrorNumber();
// Why the latest step failed, in words: the system's text of that errno, or why a file
// is not replaced; "" when nothing has failed.
const char* FileAPI_LastErrorText();

// ---- a file replaced whole or not at all ----
// Starts replacing fileName: returns the name of a new, empty file beside it, which the
// operations above then write (create or open it, write, close), or null when fileName is
// no regular file (a directory, a device) or no file can be made beside it. Nothing is
// printed: the open of the null name that follows prints the open-failed line.
const char* FileAPI_BeginReplacement(const char* fileName);
// Once the new file is written whole and closed: it takes fileName's place, its bytes on
// the disk first. FALSE, with the write-failed line, when that fails; then, as after
// FileAPI_AbandonReplacement, the new file is gone and fileName is as it was.
BOOL FileAPI_FinishReplacement();
// Removes the new file of a replacement that failed on the way.
void FileAPI_AbandonReplacement();

#endif
