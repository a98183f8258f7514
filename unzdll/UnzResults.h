/* Negative results of the unzip library's UnzDllExec (UnzDll.h). Apart from
 * the rest of its interface, which needs Windows, so that the archive
 * component's texts for them build and are tested on any machine. */
#ifndef KELVANE_UNZRESULTS_H
#define KELVANE_UNZRESULTS_H

#define UNZ_ERR_ABORT -1 /* the archive or the extraction directory is unusable */
/* An abort of another cause: this library gives UNZ_ERR_ABORT instead; callers
 * read both alike. */
#define UNZ_ERR_ABORT_OTHER -2
#define UNZ_ERR_BUSY -3      /* called again while a request runs */
#define UNZ_ERR_CANCELLED -4 /* the callback asked to stop */
#define UNZ_ERR_NO_MEMORY -5 /* out of memory */
#define UNZ_ERR_STRUCTURE -6 /* the request is malformed */
#define UNZ_ERR_HANDLER -8   /* the callback reported its own failure */

#endif
