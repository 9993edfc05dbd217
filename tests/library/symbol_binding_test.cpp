// SPDX-License-Identifier: MIT
// A program may define functions with the names the library exports: the
// library's own calls of its service thread body and of its register
// primitives still reach its own code.
#include <atomic>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;

namespace {
std::atomic<int> own_thread_proc_calls{0};
std::atomic<int> own_write_byte_calls{0};
}  // namespace

// The program's own functions of the same names and types.
void *ThreadProc(void *) {
    ++own_thread_proc_calls;
    return nullptr;
}

int DQ76180B_WriteByte(unsigned char, unsigned char, unsigned long, unsigned char) {
    ++own_write_byte_calls;
    return -999;
}

namespace {

class SymbolBinding : public CardTest {};

TEST_F(SymbolBinding, TheLibraryCallsItsOwnPrimitives) {
    EXPECT_EQ(DQ76180B_TTL_IO_port_set(0, 1, 0x5a), 0);
    EXPECT_EQ(dqsim::register_accesses(), (std::vector<RegisterAccess>{write_byte(2, 0x5a)}));
    EXPECT_EQ(own_write_byte_calls.load(), 0);
}

TEST_F(SymbolBinding, ServiceThreadsRunTheLibrarysOwnBody) {
    callback_log().clear();
    ASSERT_EQ(DQ76180B_IRQ_mask_set(0, 1), 0);
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    fire(0, 5);
    EXPECT_TRUE(callback_log().wait_for(0, 5));
    EXPECT_TRUE(wait_for_acknowledgements(0, 5));
    EXPECT_EQ(own_thread_proc_calls.load(), 0);
}

}  // namespace
