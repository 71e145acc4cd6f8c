// Cuts an address range into pieces that do not cross a 2^n boundary.
#ifndef VANTREL_VRQAFWOPS_ALIGNER_H
#define VANTREL_VRQAFWOPS_ALIGNER_H

#include <sys/types.h>

// Hands out a range piece by piece: Init() sets it, then GetNextChunk() is called until it returns
// false, each call moving the stored address and size past the piece returned. With a 2^4
// boundary, address 0x0c and size 0x18 give (0x0c, 4), (0x10, 16) and (0x20, 4).
class Aligner {
public:
    // log2_alignment_size 0 stands for 2^31.
    explicit Aligner(u_int32_t log2_alignment_size)
        : _curr_addr(0),
          _curr_size(0),
          _log2_alignment_size(log2_alignment_size ? log2_alignment_size : 31),
          _alignment_size(1u << _log2_alignment_size),
          _alignment_mask(_alignment_size - 1)
    {
    }

    void Init(u_int32_t addr, u_int32_t size)
    {
        _curr_addr = addr;
        _curr_size = size;
    }

    bool GetNextChunk(u_int32_t& addr, u_int32_t& size)
    {
        if (_curr_size == 0) {
            return false;
        }
        addr = _curr_addr;
        const u_int32_t to_boundary = _alignment_size - (_curr_addr & _alignment_mask);
        size = _curr_size < to_boundary ? _curr_size : to_boundary;
        _curr_addr += size;
        _curr_size -= size;
        return true;
    }

private:
    u_int32_t _curr_addr;
    u_int32_t _curr_size;
    // Members are initialised in declaration order: the size needs this value, and the mask needs
    // the size.
    u_int32_t _log2_alignment_size;
    u_int32_t _alignment_size;
    u_int32_t _alignment_mask;
};

#endif
