// Block operations of the in-test CR models: word by word through the model's own
// word operations, as a transport without block support moves blocks.
#ifndef TESTS_PELK_FW_CR_MODEL_H
#define TESTS_PELK_FW_CR_MODEL_H

#include "pelk/pelk_ul/pelk_ul.h"

template <int (*Read)(mfile*, unsigned int, u_int32_t*)>
int model_read_words(mfile* mf, unsigned int off, u_int32_t* d, int len)
{
    for (int i = 0; i < len / 4; ++i) {
        Read(mf, off + 4 * i, &d[i]);
    }
    return len;
}

template <int (*Write)(mfile*, unsigned int, u_int32_t)>
int model_write_words(mfile* mf, unsigned int off, u_int32_t* d, int len)
{
    for (int i = 0; i < len / 4; ++i) {
        Write(mf, off + 4 * i, d[i]);
    }
    return len;
}

#endif
