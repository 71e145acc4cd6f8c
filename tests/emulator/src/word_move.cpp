/*
 * Walks the instruction byte by byte with i as the offset of the next unread byte, so that i is
 * the instruction's length once the displacement and immediate are passed.
 */
#include "tests/emulator/src/word_move.h"

#include "tests/emulator/src/bits.h"

namespace vemu {

bool decode_word_move(const uint8_t* code, WordMove& out)
{
    unsigned i = 0;
    uint8_t rex = 0;
    if ((code[i] & 0xf0) == 0x40)
        rex = code[i++];
    if (rex & 0x08)
        return false;  // REX.W: a 64-bit move
    const uint8_t opcode = code[i++];
    WordMove m;
    switch (opcode) {
        case 0x8b: m.kind = WordMove::Load; break;
        case 0x89: m.kind = WordMove::StoreRegister; break;
        case 0xc7: m.kind = WordMove::StoreImmediate; break;
        default: return false;
    }
    const uint8_t modrm = code[i++];
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (mod == 3 || (m.kind == WordMove::StoreImmediate && reg != 0))
        return false;
    // rm 4 announces a SIB byte, which comes before any displacement.
    if (rm == 4) {
        const uint8_t sib = code[i++];
        if (mod == 0 && (sib & 7) == 5)
            i += 4;  // no base: a 32-bit displacement
    } else if (mod == 0 && rm == 5) {
        i += 4;  // relative to the next instruction
    }
    if (mod == 1)
        i += 1;
    else if (mod == 2)
        i += 4;
    if (m.kind == WordMove::StoreImmediate) {
        m.immediate = load_le32(code + i);
        i += 4;
    }
    // REX.R adds the top bit: reg 1 becomes register 9.
    m.reg = reg | ((rex & 0x04) ? 8u : 0u);
    m.length = i;
    // out is written on success alone; a refused form leaves it unchanged.
    out = m;
    return true;
}

}  // namespace vemu
