/*
 * Compresses and decompresses whole buffers with liblzma. The four public coding functions only
 * choose parameters for code(), which sets up the stream, lets run_stream move the data through a
 * stack buffer, and releases the stream again. liblzma's results are translated into XZ_ERR_*
 * codes by one function for setup and another for coding. The recorded size is found separately,
 * by walking the stream indexes backwards, and shares no state with the coding path.
 */
#include "xz_utils/xz_utils.h"

#include <string.h>

#include <lzma.h>

namespace {

const size_t kStageSize = 8192;

int32_t setup_error(lzma_ret ret)
{
    switch (ret) {
        case LZMA_MEM_ERROR: return XZ_ERR_INTERNAL_MEM;
        case LZMA_OPTIONS_ERROR: return XZ_ERR_PRESET_NO_SUPP;
        case LZMA_UNSUPPORTED_CHECK: return XZ_ERR_INTEGRITY_NOT_SUPP;
        default: return XZ_ERR_UNKNOWN;
    }
}

// Corrupt data shares its code with output that does not fit. Truncated input ends in
// LZMA_BUF_ERROR and so comes back as XZ_ERR_UNKNOWN.
int32_t code_error(lzma_ret ret)
{
    switch (ret) {
        case LZMA_MEM_ERROR: return XZ_ERR_INTERNAL_MEM;
        case LZMA_DATA_ERROR: return XZ_ERR_MEM_EXCEEDED;
        default: return XZ_ERR_UNKNOWN;
    }
}

// Runs a prepared stream over the whole input, staging output in 8 KiB pieces.
// Without outbuf the output is only counted.
int32_t run_stream(lzma_stream* strm, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz)
{
    u_int8_t stage[kStageSize];
    uint64_t total = 0;
    strm->next_in = inbuf;
    strm->avail_in = insz;
    strm->next_out = stage;
    strm->avail_out = sizeof stage;

    for (;;) {
        // The whole input is handed over at the start, so avail_in reaches 0 once and stays there.
        // From then on the action remains LZMA_FINISH, which liblzma needs to finish an encoding
        // and, with LZMA_CONCATENATED, to report the end of decoding.
        const lzma_action action = strm->avail_in == 0 ? LZMA_FINISH : LZMA_RUN;
        const lzma_ret ret = lzma_code(strm, action);
        const bool ended = ret == LZMA_STREAM_END;
        if (ret != LZMA_OK && !ended) {
            return code_error(ret);
        }
        // The stage is emptied only when full or at the end: 20000 bytes of output arrive as 8192,
        // 8192 and 3616.
        if (strm->avail_out == 0 || ended) {
            const size_t staged = sizeof stage - strm->avail_out;
            // The result is an int32_t: a larger output cannot be reported.
            if (total + staged > (outbuf ? (uint64_t)outsz : (uint64_t)INT32_MAX)) {
                return XZ_ERR_MEM_EXCEEDED;
            }
            // The limit was tested before this copy, so nothing is written past outsz. Pieces
            // copied earlier stay in outbuf when a later one fails.
            if (outbuf && staged > 0) {
                memcpy(outbuf + total, stage, staged);
            }
            total += staged;
            strm->next_out = stage;
            strm->avail_out = sizeof stage;
        }
        if (ended) {
            // Empty output counts as an error in both directions, so a successful result is above
            // zero.
            return total == 0 ? XZ_ERR_ENCODE_FAULT : (int32_t)total;
        }
    }
}

// Sets up a decoder (preset unused) or an encoder, runs it over the input and
// always closes the stream.
int32_t code(bool encode, u_int32_t preset, lzma_check check, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf,
             u_int32_t outsz)
{
    if (!inbuf && insz > 0) {
        return XZ_ERR_UNKNOWN;
    }
    lzma_stream strm = LZMA_STREAM_INIT;
    // UINT64_MAX lifts the decoder's memory limit, and LZMA_CONCATENATED makes it go on to the
    // next stream after the first one ends.
    const lzma_ret ret =
        encode ? lzma_easy_encoder(&strm, preset, check) : lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED);
    int32_t rc = 0;
    if (ret != LZMA_OK) {
        rc = encode ? setup_error(ret) : (ret == LZMA_MEM_ERROR ? XZ_ERR_INTERNAL_MEM : XZ_ERR_UNKNOWN);
    } else {
        rc = run_stream(&strm, inbuf, insz, outbuf, outsz);
    }
    // This also runs after a failed setup, which LZMA_STREAM_INIT makes valid.
    lzma_end(&strm);
    return rc;
}

}  // namespace

int32_t xz_decompress(const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz)
{
    return code(false, 0, LZMA_CHECK_NONE, inbuf, insz, outbuf, outsz);
}

int32_t xz_decompress_crc32(const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz)
{
    // The decoder reads the check type from the stream itself.
    return code(false, 0, LZMA_CHECK_NONE, inbuf, insz, outbuf, outsz);
}

int64_t xz_recorded_size(const u_int8_t* inbuf, u_int32_t insz)
{
    if (!inbuf && insz > 0) {
        return XZ_ERR_UNKNOWN;
    }
    // Streams are read last to first: each ends in a footer that gives the size
    // of the index before it, and the index gives the stream's sizes.
    uint64_t total = 0;
    size_t end = insz;
    bool any = false;
    while (end > 0) {
        // Stream padding: null bytes in groups of four (a footer never ends in one).
        if (end >= 4 && inbuf[end - 1] == 0 && inbuf[end - 2] == 0 && inbuf[end - 3] == 0 && inbuf[end - 4] == 0) {
            end -= 4;
            continue;
        }
        // A stream has at least a 12-byte header and a 12-byte footer. This test also keeps the
        // subtraction in the next condition from wrapping.
        if (end < 2 * LZMA_STREAM_HEADER_SIZE) {
            return XZ_ERR_MEM_EXCEEDED;
        }
        lzma_stream_flags footer;
        if (lzma_stream_footer_decode(&footer, inbuf + end - LZMA_STREAM_HEADER_SIZE) != LZMA_OK ||
            footer.backward_size > end - 2 * LZMA_STREAM_HEADER_SIZE) {
            return XZ_ERR_MEM_EXCEEDED;
        }
        lzma_index* index = nullptr;
        uint64_t memlimit = UINT64_MAX;
        size_t pos = 0;
        // With end at 100 and a backward_size of 8, the index starts at 100 - 12 - 8 = 80.
        const size_t indexAt = end - LZMA_STREAM_HEADER_SIZE - (size_t)footer.backward_size;
        const lzma_ret ret =
            lzma_index_buffer_decode(&index, &memlimit, nullptr, inbuf + indexAt, &pos, (size_t)footer.backward_size);
        if (ret != LZMA_OK) {
            return ret == LZMA_MEM_ERROR ? XZ_ERR_INTERNAL_MEM : XZ_ERR_MEM_EXCEEDED;
        }
        // Both sizes must be read before lzma_index_end frees the index.
        const uint64_t streamSize = lzma_index_stream_size(index);
        total += lzma_index_uncompressed_size(index);
        lzma_index_end(index, nullptr);
        // The index claims more bytes than lie before end, so stepping back would wrap.
        if (streamSize > end) {
            return XZ_ERR_MEM_EXCEEDED;
        }
        end -= (size_t)streamSize;
        any = true;
    }
    // Reached with empty input or with nothing but padding.
    if (!any) {
        return XZ_ERR_MEM_EXCEEDED;
    }
    // Streams that record no data give 0 here, while decoding them gives XZ_ERR_ENCODE_FAULT.
    return total > (uint64_t)INT32_MAX ? (int64_t)XZ_ERR_MEM_EXCEEDED : (int64_t)total;
}

int32_t xz_compress(u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz)
{
    // A preset that liblzma rejects comes back as XZ_ERR_PRESET_NO_SUPP. With a null outbuf the
    // full compression still runs, just to count the bytes.
    return code(true, preset, LZMA_CHECK_CRC64, inbuf, insz, outbuf, outsz);
}

int32_t xz_compress_crc32(u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz)
{
    return code(true, preset, LZMA_CHECK_CRC32, inbuf, insz, outbuf, outsz);
}

// The results are string literals, so callers must not free them. XZ_ERR_UNKNOWN has no case of
// its own and takes the default.
const char* xz_get_error(int32_t error)
{
    switch (error) {
        case XZ_ERR_MEM_EXCEEDED: return "XZ_ERR_MEM_EXCEEDED";
        case XZ_ERR_INTERNAL_MEM: return "XZ_ERR_INTERNAL_MEM";
        case XZ_ERR_PRESET_NO_SUPP: return "XZ_ERR_PRESET_NO_SUPP";
        case XZ_ERR_INTEGRITY_NOT_SUPP: return "XZ_ERR_INTEGRITY_NOT_SUPP";
        case XZ_ERR_ENCODE_FAULT: return "XZ_ERR_ENCODE_FAULT";
        default: return "UNKNOWN ERROR";
    }
}
