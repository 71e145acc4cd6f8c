// Compiled, not run, by format_check.cmake: the printf-style constructors and
// logger calls must refuse outside text as a format. Without MISUSE the file
// compiles cleanly; each MISUSE value must make the compiler fail.
#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/logger.h"

void formatUse(const char* outside, MLogger& log)
{
    MCoreLoggerException a("%s file is invalid or does not exist.", outside);
    MCoreReportMngrException b(5, "Failed to open file %s. %s", outside, outside);
    MCoreIFCException c(2, "%d", 4);
    log.info("%s", outside);
    (void)a, (void)b, (void)c;
#if MISUSE == 1
    MCoreLoggerException bad(outside);
#elif MISUSE == 2
    MCoreReportMngrException bad(5, outside);
#elif MISUSE == 3
    MCoreIFCException bad(2, "%d", outside);
#elif MISUSE == 4
    log.error(outside);
#elif MISUSE == 5
    log.debug("%s %s", outside);
#endif
}
