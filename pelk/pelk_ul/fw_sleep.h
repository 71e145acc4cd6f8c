// Sleeps of the firmware mailboxes' polling and semaphore back-off.
#ifndef PELK_PELK_UL_FW_SLEEP_H
#define PELK_PELK_UL_FW_SLEEP_H

// Sleeps ms milliseconds, resuming after signals.
void fw_sleep_ms(unsigned ms);
// A random back-off of 0 .. bound-1 ms (bound > 0); one generator per thread.
unsigned fw_random_ms(unsigned bound);

#endif
