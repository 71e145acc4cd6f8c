// CR words over management datagrams: vendor-specific SMPs (14 words each) or
// vendor-class GMPs (56 words each), with the vendor key in front of the words.
#include <errno.h>
#include <string.h>

#include "pelk/pelk_ul/frame_bits.h"
#include "pelk/pelk_ul/pelk_ib.h"
#include "pelk/pelk_ul/pelk_ib_ctx.h"
#include "pelk/pelk_ul/pelk_ul.h"

namespace {

// The key comes first in the data: 8 + 14 * 4 = 64 bytes fill an SMP, and 8 + 56 * 4 = 232 bytes
// fill a vendor GMP.
const int kVkeyBytes = 8;
const int kGmpDataBytes = IB_VENDOR_RANGE1_DATA_SIZE;  // 232

void put_be32(u_int8_t* p, u_int32_t v)
{
    push_to_buff_32(p, 0, v);
}

u_int32_t get_be32(const u_int8_t* p)
{
    return pop_from_buff_32(p, 0);
}

// The high half goes first, so the two 32-bit words together form one big-endian 64-bit key.
void put_vkey(u_int8_t* p, u_int64_t vkey)
{
    put_be32(p, (u_int32_t)(vkey >> 32));
    put_be32(p + 4, (u_int32_t)vkey);
}

// Attribute modifier: address bits 0-15 and 16-23, the word count in between.
u_int32_t cr_modifier(u_int32_t address, int words, u_int32_t count_mask)
{
    // Address 0x123456 with 14 words gives 0x3456 | 0x12 << 24 | 0x0e << 16 = 0x120e3456. The mask
    // keeps the count out of the address bits above it.
    return (address & 0xffff) | ((address >> 16) & 0xff) << 24 | ((u_int32_t)words & count_mask) << 16;
}

// The modifier holds 24 address bits; a larger address would reach another word.
bool in_cr_range(u_int32_t address, int byte_len)
{
    // The sum is taken in 64 bits so that it cannot wrap. At 0xfffffc, 4 bytes end exactly on the
    // limit and pass, while 8 bytes are refused.
    return address < IBVS_CR_ADDRESS_LIMIT && (u_int64_t)address + (u_int64_t)byte_len <= IBVS_CR_ADDRESS_LIMIT;
}

// One datagram of up to 14 words in a vendor SMP; true when it returned.
bool smp_cr(ibvs_mad* h, u_int32_t address, u_int32_t* words, int count, bool write)
{
    // A 15th word would run past the end of the 64-byte buffer below.
    if (count > IBVS_SMP_MAX_DWORDS) {
        ibvs_error("size is too big, maximum number of dwords is %d", IBVS_SMP_MAX_DWORDS);
        return false;
    }
    u_int8_t data[IB_SMP_DATA_SIZE] = {0};
    put_vkey(data, h->vkey);
    if (write)
        for (int i = 0; i < count; ++i)
            put_be32(data + kVkeyBytes + 4 * i, words[i]);
    u_int32_t mod = cr_modifier(address, count, 0x3f);
    u_int8_t* reply = write ? h->smp_set_via(data, &h->portid, IBVS_SMP_CR_ATTR, mod, 0, h->srcport)
                            : h->smp_query_via(data, &h->portid, IBVS_SMP_CR_ATTR, mod, 0, h->srcport);
    if (!reply)
        return false;
    // The call writes the reply over the request in data, so the words are taken from the same
    // place where a write puts them.
    if (!write)
        for (int i = 0; i < count; ++i)
            words[i] = get_be32(data + kVkeyBytes + 4 * i);
    return true;
}

// One datagram of up to 56 words in a vendor-class GMP; true when it returned.
// A write leaves the caller's words as they were: the reply's echo is not data.
bool gmp_cr(ibvs_mad* h, u_int32_t address, u_int32_t* words, int count, bool write)
{
    if (count > IBVS_GMP_MAX_DWORDS) {
        ibvs_error("size (%d) is too big, maximum num of dwords is %d", count, IBVS_GMP_MAX_DWORDS);
        return false;
    }
    u_int8_t data[kGmpDataBytes] = {0};
    put_vkey(data, h->vkey);
    if (write)
        for (int i = 0; i < count; ++i)
            put_be32(data + kVkeyBytes + 4 * i, words[i]);
    ib_vendor_call_t call;
    memset(&call, 0, sizeof(call));
    // Method 2 is a Set and 1 is a Get in the datagram header.
    call.method = write ? 2 : 1;
    call.mgmt_class = IBVS_CR_GMP_CLASS;
    call.attrid = IBVS_CR_GMP_ATTR;
    call.mod = cr_modifier(address, count, 0xff);
    call.oui = IBVS_VENDOR_OUI;
    // Zero leaves the wait to the timeout that mib_open set on the port.
    call.timeout = 0;
    if (!h->ib_vendor_call_via(data, &h->portid, &call, h->srcport))
        return false;
    if (!write)
        for (int i = 0; i < count; ++i)
            words[i] = get_be32(data + kVkeyBytes + 4 * i);
    return true;
}

// use_smp is looked up for each datagram, which lets mib_open probe with a GMP and then change the
// same context over to SMPs.
bool transfer(ibvs_mad* h, u_int32_t address, u_int32_t* words, int count, bool write)
{
    return h->use_smp ? smp_cr(h, address, words, count, write) : gmp_cr(h, address, words, count, write);
}

// Returns 4, or -1 with errno EINVAL for each kind of failure, a datagram without an answer
// included. The range is checked first because cr_modifier would silently drop address bits above
// 23.
int word_op(mfile* mf, unsigned int offset, u_int32_t* value, bool write)
{
    const char* what = write ? "write" : "read";
    ibvs_mad* h = static_cast<ibvs_mad*>(mf ? mf->ctx : nullptr);
    if (!h || !value) {
        ibvs_error("cr access %s failed. Null Param.", what);
        errno = EINVAL;
        return -1;
    }
    if (!in_cr_range(offset, 4)) {
        ibvs_error("cr address 0x%x is beyond the in-band CR range", offset);
        errno = EINVAL;
        return -1;
    }
    if (!transfer(h, offset, value, 1, write)) {
        ibvs_error("cr access %s to %s failed", what, h->portid2str(&h->portid));
        errno = EINVAL;
        return -1;
    }
    return 4;
}

// The whole range is checked before the first datagram, so a block that crosses the limit moves
// nothing at all. A length of 0 within the range returns 0 without sending.
int block_op(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len, bool write)
{
    ibvs_mad* h = static_cast<ibvs_mad*>(mf ? mf->ctx : nullptr);
    if (!h || !data) {
        ibvs_error("cr access read failed. Null Param.");
        errno = EINVAL;
        return -1;
    }
    if (byte_len < 0 || byte_len % 4) {
        ibvs_error("Size must be 4 aligned, got %d", byte_len);
        errno = EINVAL;
        return -1;
    }
    if (!in_cr_range(offset, byte_len)) {
        ibvs_error("cr address 0x%x is beyond the in-band CR range", offset);
        errno = EINVAL;
        return -1;
    }
    // The context was checked above, so this cannot be the -1 of a missing context, a step with
    // which the loop would never advance.
    const int chunk = mib_get_chunk_size(mf);
    for (int done = 0; done < byte_len; done += chunk) {
        // Over SMPs, 100 bytes go as 56 and 44, that is 14 and 11 words. If the second datagram
        // fails, the result is -1 although the first 56 bytes were transferred.
        int bytes = byte_len - done < chunk ? byte_len - done : chunk;
        if (!transfer(h, offset + (u_int32_t)done, data + done / 4, bytes / 4, write)) {
            ibvs_error("cr access %s to %s failed", write ? "write" : "read", h->portid2str(&h->portid));
            errno = EINVAL;
            return -1;
        }
    }
    return byte_len;
}

}  // namespace

// The largest block one datagram carries, in bytes: 56 over SMPs, 224 over GMPs, or -1 without a
// context.
int mib_get_chunk_size(mfile* mf)
{
    ibvs_mad* h = ibvs_ctx(mf, "get chunk size");
    if (!h)
        return -1;
    return h->use_smp ? IBVS_SMP_MAX_DWORDS * 4 : IBVS_GMP_MAX_DWORDS * 4;
}

int mib_read4(mfile* mf, unsigned int offset, u_int32_t* value)
{
    return word_op(mf, offset, value, false);
}

int mib_write4(mfile* mf, unsigned int offset, u_int32_t value)
{
    return word_op(mf, offset, &value, true);
}

int mib_readblock(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    return block_op(mf, offset, data, byte_len, false);
}

int mib_writeblock(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    return block_op(mf, offset, data, byte_len, true);
}

// Unlike the driver tables, this one fills the fifth entry, so register frames have a path of
// their own here.
const pelk_transport pelk_transport_inband = {
    mib_read4, mib_write4, mib_readblock, mib_writeblock, mib_acces_reg_mad, mib_close,
};
