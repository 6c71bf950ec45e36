#ifndef BRINDLE_H
#define BRINDLE_H

/* The update library's interface for the programs of the suite that load it.
 *
 * Texts are UTF-8 and zero-terminated. Owner is the caller's QObject and
 * AppHandle the caller's top-level QWidget, both passed as void * (either may
 * be null); the library's windows and message boxes belong to AppHandle for
 * the call. Calls must not overlap. A program without a QApplication gets
 * one for the length of each call that shows windows. */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRINDLE_API __attribute__((visibility("default")))

/* The settings of "Config.dat". The caller owns the record and the four
 * buffers; each size counts the buffer's bytes, the terminating zero
 * included. */
typedef struct BrindleCntInfo {
    char *ServerName;
    int ServerNameSize;
    char *DBName;
    int DBNameSize;
    char *UserName;
    int UserNameSize;
    char *Password;
    int PasswordSize;
    int DBType; /* 0 SQL Server, 1 Oracle */
} BrindleCntInfo;

/* Fills Info from "Config.dat"; false, and no buffer written, when the file
 * is missing or incomplete or a buffer is too small for its text. */
BRINDLE_API bool GetCntInfo(BrindleCntInfo *Info);
/* Shows the connection settings dialog modally. */
BRINDLE_API void SetCntInfo(void *Owner, void *AppHandle);
/* Fetches the changed update files into "UFiles"; true with *Count the
 * number downloaded (1 from 100 on), false after showing why. */
BRINDLE_API bool UpdateClientFiles(void *Owner, void *AppHandle, int *Count);
/* Publishes Count files (paths) with their version texts into the server
 * database, replacing the last publish; false after showing why. */
BRINDLE_API bool UpdateServerFiles(const char *const *Files, const char *const *Versions, int Count,
                                   void *Owner, void *AppHandle);
/* 1 when the server database of the user's settings opens, else 0. */
BRINDLE_API int TestConnection(void);
/* 1 when at least one file of ZipName was extracted into DestDir, else 0. */
BRINDLE_API int DecompressFile(const char *ZipName, const char *DestDir);
/* 1 when Src was zipped into a new archive ZipName, else 0. */
BRINDLE_API int CompressFile(const char *Src, const char *ZipName);

#ifdef __cplusplus
}
#endif

#endif
