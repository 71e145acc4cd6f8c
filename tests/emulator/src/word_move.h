// Decoding of the one instruction form that reaches a device word through a
// mapped window: a 32-bit move between memory and a general register, or of an
// immediate to memory (x86-64 opcodes 0x8b, 0x89, 0xc7 /0, REX without W).
// The window's fault handler carries such an access out itself; anything else
// is left to the slower single-step path.
#ifndef VANTREL_TESTS_EMULATOR_WORD_MOVE_H
#define VANTREL_TESTS_EMULATOR_WORD_MOVE_H

#include <cstdint>

namespace vemu {

struct WordMove {
    enum Kind { Load, StoreRegister, StoreImmediate };
    Kind kind = Load;
    unsigned length = 0;     // bytes of the instruction
    unsigned reg = 0;        // register number 0 (rax) .. 15 (r15): loaded or stored
    uint32_t immediate = 0;  // StoreImmediate
};

// Reads the instruction at `code` only as far as it goes; false for any other form
// (other widths or opcodes, prefixes other than REX, a register operand).
bool decode_word_move(const uint8_t* code, WordMove& out);

}  // namespace vemu

#endif
