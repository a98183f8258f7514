/* The unzip library's C interface, shared by the library and the archive
 * component that loads it at run time. Plain C types only; nothing throws
 * across it. Every function is WINAPI (__stdcall on i686) and exported
 * undecorated through UnzDll.def. */
#ifndef KELVANE_UNZDLL_H
#define KELVANE_UNZDLL_H

#include <windows.h>

#include "unzdll/UnzResults.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version this library reports and the lowest one the component accepts. */
#define UNZ_DLL_VERSION 176

/* Export names, as the component looks them up. */
#define UNZ_DLL_EXEC_NAME "UnzDllExec"
#define UNZ_DLL_VERSION_NAME "GetUnzDllVersion"
#define UNZ_DLL_PRIV_VERSION_NAME "GetUnzDllPrivVersion"

/* UnzRequest.options */
#define UNZ_OPT_TEST 0x01      /* check every selected entry, write nothing */
#define UNZ_OPT_FRESHEN 0x02   /* only replace existing files older than the entry */
#define UNZ_OPT_UPDATE 0x04    /* like freshen, and also write files that do not exist */
#define UNZ_OPT_DIRNAMES 0x08  /* recreate stored directories: refused, see UnzDllExec */
#define UNZ_OPT_OVERWRITE 0x10 /* replace existing files without asking */
#define UNZ_OPT_TRACE 0x20     /* report a UNZ_MSG_TRACE notice for every entry it handles */

/* UnzReport.kind */
#define UNZ_REPORT_PROGRESS 1  /* entry, bytesDone of bytesTotal */
#define UNZ_REPORT_MESSAGE 2   /* code and text about one entry or the archive */
#define UNZ_REPORT_OVERWRITE 3 /* without UNZ_OPT_OVERWRITE: may entry replace the existing file? */

/* What the callback returns. */
#define UNZ_CALLBACK_CONTINUE 0
#define UNZ_CALLBACK_CANCEL 1 /* stop the run: UnzDllExec returns UNZ_ERR_CANCELLED */
#define UNZ_CALLBACK_FAILED 2 /* the handler failed: UnzDllExec returns UNZ_ERR_HANDLER */

/* UnzReport.code of a message */
#define UNZ_MSG_TRACE 0       /* a notice, not an error */
#define UNZ_MSG_ARCHIVE 1     /* the archive cannot be opened or read */
#define UNZ_MSG_NAME 2        /* an entry name was refused */
#define UNZ_MSG_DAMAGED 3     /* an entry is damaged (CRC, size, data) */
#define UNZ_MSG_WRITE 4       /* an entry could not be written */
#define UNZ_MSG_UNSUPPORTED 5 /* encrypted or unknown method */
#define UNZ_MSG_SKIPPED 6     /* not written: exists and overwriting was declined */
/* A notice, not an error: the existing file was in use (a loaded library, say)
 * and could not be replaced, so it was renamed aside in its folder and the
 * entry took its name; the old file is deleted at the next start of Windows.
 * The entry counts as written; a restart finishes the replacement. */
#define UNZ_MSG_REPLACED_IN_USE 7

/* Negative results of UnzDllExec: UNZ_ERR_* in UnzResults.h. */

typedef struct UnzReport {
    int kind;            /* UNZ_REPORT_* */
    int code;            /* UNZ_MSG_* for messages, else 0 */
    const char* entry;   /* the stored entry name, or NULL */
    const char* text;    /* message text (English), or NULL */
    ULONGLONG bytesDone; /* progress */
    ULONGLONG bytesTotal;
    int answer; /* UNZ_REPORT_OVERWRITE: preset 0 (keep the file); set to 1 to replace it */
    /* UNZ_REPORT_MESSAGE: the system's error behind it (GetLastError of the
     * failed create, write or rename, such as 112 for a full disk), or 0; the
     * text then ends in ", error 112: " and the system's words for it. */
    DWORD systemError;
} UnzReport;

/* Called on the thread of UnzDllExec for every report; returns UNZ_CALLBACK_*. */
typedef int(WINAPI* UnzCallback)(UnzReport* report, void* context);

typedef struct UnzRequest {
    DWORD size;               /* sizeof(UnzRequest) */
    DWORD options;            /* UNZ_OPT_* */
    const char* archive;      /* path of the zip file (8-bit code page) */
    const char* const* specs; /* file specifications ('*', '?'); none selects every entry */
    int specCount;
    const char* extractDir; /* existing directory; entries land there under their bare names */
    const char* password;   /* for encrypted entries, which this library refuses */
    int passwordRetries;
    UnzCallback callback; /* may be NULL */
    void* context;        /* passed to the callback */
} UnzRequest;

/* Runs one request. Returns the number of files written (or, with
 * UNZ_OPT_TEST, found sound), or a negative UNZ_ERR_* code. Problems with
 * single entries are reported as messages and do not stop the run; a damaged
 * entry never replaces an existing file. */
typedef long(WINAPI* UnzDllExecFn)(const UnzRequest* request);
/* Returns UNZ_DLL_VERSION. */
typedef long(WINAPI* GetUnzDllVersionFn)(void);
/* Returns this build's number. */
typedef long(WINAPI* GetUnzDllPrivVersionFn)(void);

#ifdef __cplusplus
}
#endif

#endif
