// Device words on a trapped page of a mapped window, reached with each
// instruction form a program may use: the 32-bit moves the fault handler
// carries out itself, and other instructions, which it single-steps. The
// flash semaphore is the trapped word: a load takes it (0, then 1), a store
// of 0 frees it. The flash data word beside it on the page is a plain word.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/emulator/emulator_api.h"
#include "tests/emulator/src/word_move.h"

namespace {

const char* const kBdf = "0000:41:00.0";
constexpr uint32_t kSemaphore = 0xf03fc, kData = 0xf0410;
constexpr size_t kWindow = 0x100000;

// Each form returns the raw 32-bit value (the window holds words most
// significant byte first); loads give the whole 64-bit register, whose upper
// half starts as all ones.
uint64_t loadPlain(volatile void* p)
{
    uint64_t r = ~0ull;
    asm volatile("movl (%1), %k0" : "+r"(r) : "r"(p) : "memory");
    return r;
}
uint64_t loadRexDisp8(volatile void* p)
{
    uint64_t r = ~0ull;
    asm volatile("movl 0x10(%1), %%r9d\n\tmovq %%r9, %0"
                 : "+r"(r)
                 : "r"(static_cast<volatile char*>(p) - 0x10)
                 : "r9", "memory");
    return r;
}
uint64_t loadSibDisp32(volatile void* p)
{
    uint64_t r = ~0ull;
    const uint64_t index = 3;
    asm volatile("movl 0x100(%1,%2,4), %k0"
                 : "+r"(r)
                 : "r"(static_cast<volatile char*>(p) - 0x100 - 4 * index), "r"(index)
                 : "memory");
    return r;
}
uint64_t loadByAdd(volatile void* p)  // not a move: single-stepped
{
    uint64_t r = 0;
    asm volatile("addl (%1), %k0" : "+r"(r) : "r"(p) : "memory");
    return r;
}

void storePlain(volatile void* p, uint32_t v)
{
    asm volatile("movl %k1, (%0)" : : "r"(p), "r"(v) : "memory");
}
void storeR11ThroughR12(volatile void* p, uint32_t v)
{
    asm volatile("movq %0, %%r12\n\tmovl %k1, %%r11d\n\tmovl %%r11d, (%%r12)"
                 :
                 : "r"(p), "r"(v)
                 : "r11", "r12", "memory");
}
void storeImmediate(volatile void* p, uint32_t v)  // the value is the instruction's own
{
    if (v == 0)
        asm volatile("movl $0, 0x7c(%0)" : : "r"(static_cast<volatile char*>(p) - 0x7c) : "memory");
    else
        asm volatile("movl $0x04030201, 0x7c(%0)" : : "r"(static_cast<volatile char*>(p) - 0x7c) : "memory");
}
void storeByExchange(volatile void* p, uint32_t v)  // not a move: single-stepped
{
    asm volatile("xchgl %k1, (%0)" : "+r"(p), "+r"(v) : : "memory");
}

struct LoadForm {
    const char* name;
    uint64_t (*load)(volatile void*);
};
const LoadForm kLoads[] = {
    {"mov (reg)", loadPlain},
    {"mov disp8(reg) to r9d", loadRexDisp8},
    {"mov disp32(base,index,4)", loadSibDisp32},
    {"add (reg)", loadByAdd},
};

struct StoreForm {
    const char* name;
    void (*store)(volatile void*, uint32_t);
};
const StoreForm kStores[] = {
    {"mov reg to (reg)", storePlain},
    {"mov r11d to (r12)", storeR11ThroughR12},
    {"mov immediate to disp8(reg)", storeImmediate},
    {"xchg", storeByExchange},
};

class WindowTraps : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(vantrel_emulator_api(), nullptr);
        fd = open((std::string("/sys/bus/pci/devices/") + kBdf + "/resource0").c_str(), O_RDWR | O_SYNC);
        ASSERT_GE(fd, 0);
        window = mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(window, MAP_FAILED);
        ASSERT_EQ(vantrel_emulator_api()->poke(kBdf, 2, kSemaphore, 0), 0);
    }
    void TearDown() override
    {
        if (window != MAP_FAILED)
            munmap(window, kWindow);
        if (fd >= 0)
            close(fd);
    }
    volatile void* at(uint32_t address) const { return static_cast<volatile char*>(window) + address; }
    uint32_t peek(uint32_t address) const
    {
        uint32_t v = 0;
        EXPECT_EQ(vantrel_emulator_api()->peek(kBdf, 2, address, &v), 0);
        return v;
    }

    int fd = -1;
    void* window = MAP_FAILED;
};

TEST_F(WindowTraps, EveryLoadOfTheTrappedWordRunsItsModel)
{
    for (const LoadForm& f : kLoads) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(vantrel_emulator_api()->poke(kBdf, 2, kSemaphore, 0), 0);
        EXPECT_EQ(f.load(at(kSemaphore)), 0u) << "the free semaphore is taken by the load";
        EXPECT_EQ(f.load(at(kSemaphore)), __builtin_bswap32(1u)) << "then it reads taken";
        EXPECT_EQ(peek(kSemaphore), 1u);
    }
}

TEST_F(WindowTraps, EveryStoreOfTheTrappedWordRunsItsModel)
{
    for (const StoreForm& f : kStores) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(loadPlain(at(kSemaphore)), 0u);
        ASSERT_EQ(peek(kSemaphore), 1u);
        f.store(at(kSemaphore), 0);
        EXPECT_EQ(peek(kSemaphore), 0u) << "the store of 0 freed it";
    }
}

TEST_F(WindowTraps, PlainWordsOfTheTrappedPageReadAndWriteAsStored)
{
    for (const StoreForm& f : kStores) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(vantrel_emulator_api()->poke(kBdf, 2, kData, 0), 0);
        f.store(at(kData), 0x04030201);
        EXPECT_EQ(peek(kData), 0x01020304u) << "the low byte of the register is the word's first byte";
    }
    for (const LoadForm& f : kLoads) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(vantrel_emulator_api()->poke(kBdf, 2, kData, 0xa1b2c3d4), 0);
        const uint64_t v = f.load(at(kData));
        EXPECT_EQ(v & 0xffffffffu, 0xd4c3b2a1u);
        EXPECT_EQ(v >> 32, 0u) << "a 32-bit load clears the register's upper half";
    }
}

// The decoder alone: what it takes, how long it reads each form, and what it leaves to single-stepping.
TEST(WordMoveDecoding, MovesOfAWordAndNothingElse)
{
    using vemu::WordMove;
    struct Case {
        std::vector<uint8_t> code;
        bool decoded;
        WordMove::Kind kind;
        unsigned length, reg;
        uint32_t immediate;
    };
    const Case cases[] = {
        {{0x8b, 0x07}, true, WordMove::Load, 2, 0, 0},                                // mov (%rdi),%eax
        {{0x44, 0x8b, 0x4e, 0x10}, true, WordMove::Load, 4, 9, 0},                    // mov 0x10(%rsi),%r9d
        {{0x8b, 0x94, 0x8f, 0x00, 0x01, 0x00, 0x00}, true, WordMove::Load, 7, 2, 0},  // disp32(%rdi,%rcx,4)
        {{0x8b, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, true, WordMove::Load, 7, 0, 0},  // SIB without base
        {{0x8b, 0x05, 0x10, 0x00, 0x00, 0x00}, true, WordMove::Load, 6, 0, 0},        // relative to %rip
        {{0x41, 0x8b, 0x45, 0x00}, true, WordMove::Load, 4, 0, 0},                    // 0(%r13)
        {{0x89, 0x07}, true, WordMove::StoreRegister, 2, 0, 0},                       // mov %eax,(%rdi)
        {{0x45, 0x89, 0x1c, 0x24}, true, WordMove::StoreRegister, 4, 11, 0},          // mov %r11d,(%r12)
        {{0xc7, 0x47, 0x7c, 0x01, 0x02, 0x03, 0x04}, true, WordMove::StoreImmediate, 7, 0, 0x04030201},
        {{0xc7, 0x80, 0x00, 0x04, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff},
         true,
         WordMove::StoreImmediate,
         10,
         0,
         0xffffffff},                                                                  // disp32(%rax)
        {{0x48, 0x8b, 0x07}, false, WordMove::Load, 0, 0, 0},                          // 64-bit
        {{0x66, 0x8b, 0x07}, false, WordMove::Load, 0, 0, 0},                          // 16-bit
        {{0x8a, 0x07}, false, WordMove::Load, 0, 0, 0},                                // 8-bit
        {{0x03, 0x07}, false, WordMove::Load, 0, 0, 0},                                // add
        {{0x87, 0x07}, false, WordMove::Load, 0, 0, 0},                                // xchg
        {{0x8b, 0xc1}, false, WordMove::Load, 0, 0, 0},                                // register to register
        {{0xc7, 0x4f, 0x7c, 0x01, 0x02, 0x03, 0x04}, false, WordMove::Load, 0, 0, 0},  // 0xc7 /1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.code));
        WordMove m;
        ASSERT_EQ(vemu::decode_word_move(c.code.data(), m), c.decoded);
        if (c.decoded) {
            EXPECT_EQ(m.kind, c.kind);
            EXPECT_EQ(m.length, c.length);
            EXPECT_EQ(m.length, c.code.size());
            if (c.kind == WordMove::StoreImmediate) {
                EXPECT_EQ(m.immediate, c.immediate);
            } else {
                EXPECT_EQ(m.reg, c.reg);
            }
        }
    }
}

}  // namespace
