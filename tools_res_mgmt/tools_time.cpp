/*
 * Takes wall-clock stamps and subtracts them in milliseconds; a clock set back gives negatives.
 */
#include <time.h>

#include "tools_res_mgmt/tools_res_mgmt.h"

void tt_get_time(tt_ctx_t* tt)
{
    if (tt) {
        tt->now = time(nullptr);
    }
}

double tt_diff_in_ms(tt_ctx_t t1, tt_ctx_t t2)
{
    return difftime(t2.now, t1.now) * 1000.0;
}
