// Frame-pointer walks over made-up stacks, registers and texts.
#include "ReportSupport.h"
#include "analytics/crash/FrameCursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace tov;
using namespace tov::testing;

namespace {

// Return addresses the walk follows by the frame records alone.
std::uint64_t bareCode(std::size_t i)
{
    // The filler is 1024 bytes long, so small indexes stay inside it, and each index gives an
    // address of its own that tells which record a frame came from.
    return codeWithoutUnwindInfo() + 1 + i;
}

// Frame records (saved frame pointer, return address) laid out upwards in one block.
struct Stack {
    // Two words a record and two spare zero words after the last. The vector must not grow later,
    // since the records hold addresses of its elements.
    explicit Stack(std::size_t frames) : words(frames * 2 + 2, 0) {}
    std::uint64_t recordAddress(std::size_t i) const { return reinterpret_cast<std::uintptr_t>(&words[i * 2]); }
    // Chains record i to i + 1, the last to 0.
    void chain(std::size_t frames)
    {
        // Rewrites both words of each record, which also repairs damage a test did earlier. With
        // four frames, words[0] holds the address of words[2], and words[6], the last saved
        // pointer, is 0.
        for (std::size_t i = 0; i < frames; ++i) {
            words[i * 2] = i + 1 < frames ? recordAddress(i + 1) : 0;
            words[i * 2 + 1] = bareCode(i);
        }
    }

    std::vector<std::uint64_t> words;
};

device::CpuContext contextAt(std::uint64_t rbp)
{
    device::CpuContext context;
    for (int i = 0; i < device::kCpuRegisterCount; ++i)
        context.registers[i] = 100 + i;
    context.registers[device::kRegRbp] = rbp;
    // This program counter need not be in code: the walks below report it as the first frame
    // unchanged.
    context.registers[device::kRegRip] = 0xabc;
    return context;
}

// The program counters of a whole walk, and how it ended.
std::vector<std::uint64_t> walk(const device::CpuContext& context, plframe_error& end)
{
    // The cursor starts before the first frame, so one step is needed even to reach the captured
    // registers. EXPECT is used because ASSERT can't return from a function that yields a value.
    plframe_cursor cursor;
    EXPECT_EQ(plframe_cursor_context_init(&cursor, &context), PLFRAME_ESUCCESS);
    std::vector<std::uint64_t> pcs;
    while ((end = plframe_cursor_step(&cursor)) == PLFRAME_ESUCCESS) {
        std::uint64_t pc = 0;
        EXPECT_EQ(plframe_cursor_get_reg(&cursor, kPlframeRegPc, &pc), PLFRAME_ESUCCESS);
        pcs.push_back(pc);
    }
    return pcs;
}

} // namespace

TEST(FrameCursorTest, AChainEndingInZeroEndsWithNoFrames)
{
    Stack stack(4);
    stack.chain(4);
    plframe_error end;
    const auto pcs = walk(contextAt(stack.recordAddress(0)), end);
    EXPECT_EQ(end, PLFRAME_ENOFRAME);
    // Four records give four frames, counting the context's own. The last record's saved pointer
    // is 0, so its return address, bareCode(3), isn't reported.
    EXPECT_EQ(pcs, (std::vector<std::uint64_t>{0xabc, bareCode(0), bareCode(1), bareCode(2)}));
}

TEST(FrameCursorTest, AChainGoingDownwardsOrInPlaceIsCorrupted)
{
    Stack stack(4);
    stack.chain(4);
    // Record 2 now points back to record 1. Records 0 and 1 still give their frames, and the walk
    // stops before bareCode(2) is reported.
    stack.words[2 * 2] = stack.recordAddress(1);
    plframe_error end;
    auto pcs = walk(contextAt(stack.recordAddress(0)), end);
    EXPECT_EQ(end, PLFRAME_EBADFRAME);
    EXPECT_EQ(pcs, (std::vector<std::uint64_t>{0xabc, bareCode(0), bareCode(1)}));

    // Puts record 2 right again, leaving the self-reference in record 1 as the only damage.
    stack.chain(4);
    stack.words[1 * 2] = stack.recordAddress(1);
    pcs = walk(contextAt(stack.recordAddress(0)), end);
    EXPECT_EQ(end, PLFRAME_EBADFRAME) << "a record pointing at itself would loop";
}

TEST(FrameCursorTest, AnUnreadableFramePointerIsCorrupted)
{
    plframe_error end;
    // An address in the lowest page, normally unmapped: the step has to return an error where a
    // plain read would fault.
    const auto pcs = walk(contextAt(0x10), end);
    EXPECT_EQ(end, PLFRAME_EBADFRAME);
    EXPECT_EQ(pcs, (std::vector<std::uint64_t>{0xabc}));
}

TEST(FrameCursorTest, TheFirstFrameHasEveryRegisterLaterOnesOnlyThePc)
{
    Stack stack(2);
    stack.chain(2);
    const device::CpuContext context = contextAt(stack.recordAddress(0));
    plframe_cursor cursor;
    plframe_cursor_context_init(&cursor, &context);
    ASSERT_EQ(plframe_cursor_step(&cursor), PLFRAME_ESUCCESS);
    std::uint64_t value = 0;
    for (int reg = 0; reg < device::kCpuRegisterCount; ++reg) {
        ASSERT_EQ(plframe_cursor_get_reg(&cursor, reg, &value), PLFRAME_ESUCCESS);
        EXPECT_EQ(value, context.registers[reg]);
    }
    // The count is the first id past the valid ones.
    EXPECT_EQ(plframe_cursor_get_reg(&cursor, device::kCpuRegisterCount, &value), PLFRAME_ENOTSUP);
    ASSERT_EQ(plframe_cursor_step(&cursor), PLFRAME_ESUCCESS);
    EXPECT_EQ(plframe_cursor_get_reg(&cursor, kPlframeRegPc, &value), PLFRAME_ESUCCESS);
    EXPECT_EQ(value, bareCode(0));
    // A frame record saves no general registers, so after the second step rax is reported as
    // unsupported and not as the first frame's stale value.
    EXPECT_EQ(plframe_cursor_get_reg(&cursor, device::kRegRax, &value), PLFRAME_ENOTSUP);
}

namespace {
// Its address is mapped and readable but not executable, so a check for mere readability would
// accept it.
int gSomeData = 1;
} // namespace

// A thread seen only in its system call: the frame record that stands in for
// its frame pointer holds a return address into code, never a value that
// merely follows a stack address (a canary, a pointer to data or the heap).
TEST(FrameCursorTest, TheNearestFrameRecordReturnsIntoCode)
{
    auto* heap = new int(0);
    // A few bytes into a function of this file, as a real return address would be.
    const std::uint64_t code = reinterpret_cast<std::uintptr_t>(&walk) + 4;
    const std::uint64_t notCode[] = {0x9b176b402919f200, 0x80155f1a5b824d00,
                                     reinterpret_cast<std::uintptr_t>(&gSomeData),
                                     reinterpret_cast<std::uintptr_t>(heap)};
    for (std::uint64_t value : notCode) {
        SCOPED_TRACE(value);
        Stack stack(4);
        // Word 0 points up the stack just as a saved frame pointer would, but the word after it is
        // not code. The pair at words 4 and 5 is the first with both halves right, so the search
        // must pass over record 0 and give record 2.
        stack.words[0] = stack.recordAddress(2);
        stack.words[1] = value;
        stack.words[4] = stack.recordAddress(3);
        stack.words[5] = code;
        EXPECT_EQ(nearestFrameRecord(stack.recordAddress(0)), stack.recordAddress(2));
    }
    delete heap;
}

// A sleeping thread's stack holds offsets and canaries where a caller's
// record would be: the walk ends at the first one, as corrupted.
TEST(FrameCursorTest, AReturnAddressOutsideLoadedCodeEndsTheWalk)
{
    // Held until the test ends, so the address stays that of a live heap object during every walk.
    const auto heap = std::make_unique<int>(0);
    const std::uint64_t notCode[] = {0x1000, 0xffffffffffffcfe0, 0x9b176b402919f200,
                                     reinterpret_cast<std::uintptr_t>(&gSomeData),
                                     reinterpret_cast<std::uintptr_t>(heap.get())};
    for (std::uint64_t value : notCode) {
        SCOPED_TRACE(value);
        Stack stack(4);
        stack.chain(4);
        // Word 3 is record 1's return address. Record 0 still yields bareCode(0); the intact
        // records 2 and 3 are never reached, because the walk doesn't skip a bad one.
        stack.words[1 * 2 + 1] = value;
        plframe_error end;
        const auto pcs = walk(contextAt(stack.recordAddress(0)), end);
        EXPECT_EQ(end, PLFRAME_EBADFRAME);
        EXPECT_EQ(pcs, (std::vector<std::uint64_t>{0xabc, bareCode(0)}));
    }
}

TEST(FrameCursorTest, AThreadWithoutCapturedRegistersHasNoCursor)
{
    plframe_cursor cursor;
    // Has to be in place before the call, which writes its message to stderr.
    StderrCapture errors;
    EXPECT_EQ(plframe_cursor_thread_init(&cursor, 999999), PLFRAME_INTERNAL);
    EXPECT_NE(errors.text().find("Fetch of thread state failed for thread 999999\n"), std::string::npos);
}

TEST(FrameCursorTest, RegisterNamesAndErrorTexts)
{
    const char* names[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r8",     "r9", "r10",
                           "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs", "fs", "gs"};
    // Checked before the loop, which would otherwise read past the array if a register were added.
    // The position of a name is its register id.
    ASSERT_EQ(std::size(names), static_cast<std::size_t>(device::kCpuRegisterCount));
    for (int reg = 0; reg < device::kCpuRegisterCount; ++reg)
        EXPECT_STREQ(plframe_get_regname(reg), names[reg]);
    const char* texts[] = {"No error",        "Unknown error",    "No frames are available",
                           "Corrupted frame", "Operation not supported", "Invalid argument",
                           "Internal error",  "Invalid register"};
    for (int code = 0; code < 8; ++code)
        EXPECT_STREQ(plframe_error_string(static_cast<plframe_error>(code)), texts[code]);
    // A number outside the enumeration gets a fixed text, not a read past the table.
    EXPECT_STREQ(plframe_error_string(static_cast<plframe_error>(42)), "Unhandled error code");
}

TEST(FrameCursorDeathTest, AnUnknownRegisterNameEndsTheProcess)
{
    // The call runs in a child process, so its end doesn't stop the other tests. Valid ids are 0
    // to 20, which makes 21 the first without a name.
    EXPECT_DEATH(plframe_get_regname(device::kCpuRegisterCount),
                 "Missing register name for register id: 21");
}
