// Start-up, shutdown, card information and the four register primitives.
#include <cstdio>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "card_table.h"

namespace dq76180b {

std::atomic<int> fd{-1};
std::atomic<int> Status{0};
std::array<CardRecord, kMaxCards> CardInfo = free_card_table();
unsigned char Param[kMaxCards][2] = {};

int send_request(unsigned long command, CardRecord &record) {
    return ioctl(fd.load(std::memory_order_relaxed), command, &record);
}

namespace {

const char kDevicePath[] = "/dev/DQ76180B";

void print_card(const CardRecord &card) {
    std::printf("---------DQ76180B_DLL:--------\n");
    std::printf("#DQ76180B CardID:%ld\n", static_cast<long>(card.card_number));
    std::printf("#DQ76180B Base_address:%lx\n", static_cast<unsigned long>(card.base_address));
    std::printf("#DQ76180B TC_address:%lx\n", static_cast<unsigned long>(card.tc_address));
}

// A request record for a register of the card's base window. The primitives
// trust their callers' card checks, but never index past the table.
bool register_record(unsigned char card, unsigned long offset, CardRecord &record) {
    if (card >= kMaxCards) return false;
    record = CardInfo[card];
    record.reg_offset = static_cast<uint16_t>(offset);  // the driver takes 16 bits
    return true;
}

}  // namespace
}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_initial(void) {
    const int opened = open(kDevicePath, O_RDWR);
    fd.store(opened < 0 ? -1 : opened);
    if (opened < 0) return ERR_OPEN_DEVICE;
    prepare_interrupts_for_start();
    CardInfo = free_card_table();
    for (auto &flags : Param) flags[kIrqEnabled] = flags[kThreadRunning] = 0;

    CardRecord request{};
    if (send_and_keep(cmd::kCardCount, request), request.value.byte == 0) return ERR_NO_CARD;

    // The count only tells whether there are cards; every index is asked.
    for (unsigned index = 0; index < kMaxCards; ++index) {
        request.value.byte = static_cast<uint8_t>(index);
        if (send_and_keep(cmd::kEnumerate, request) != 0) continue;
        const uint32_t number = request.card_number;
        if (number >= kMaxCards) continue;  // no table slot for it
        CardRecord &entry = CardInfo[number];
        entry.card_number = number;
        entry.base_address = request.base_address;
        entry.tc_address = request.tc_address;
        print_card(entry);
    }
    std::fflush(stdout);
    return 0;
}

DQ76180B_API int DQ76180B_close(void) {
    for (unsigned char card = 0; card < kMaxCards; ++card) {
        if (!Param[card][kIrqEnabled]) continue;
        if (const int result = disable_card_interrupts(card); result != 0) return result;
        std::printf("Close SUCCESS\n");
    }
    std::fflush(stdout);
    // Never reach a file opened later under the same number.
    if (const int open_descriptor = fd.exchange(-1); open_descriptor >= 0) close(open_descriptor);
    return 0;
}

DQ76180B_API int DQ76180B_info(unsigned char card, unsigned short *base_address) {
    if (!card_present(card)) return ERR_CARD_ID;
    *base_address = static_cast<unsigned short>(CardInfo[card].base_address);
    return 0;
}

DQ76180B_API int DQ76180B_initial_calibration(unsigned char card) {
    if (!card_present(card)) return ERR_CARD_ID;
    return Status.load(std::memory_order_relaxed);
}

DQ76180B_API int DQ76180B_WriteByte(unsigned char card, unsigned char, unsigned long offset, unsigned char value) {
    CardRecord record;
    if (!register_record(card, offset, record)) return ERR_CARD_ID;
    record.value.byte = value;
    return send_and_keep(cmd::kByteWrite, record);
}

DQ76180B_API int DQ76180B_WriteWord(unsigned char card, unsigned char, unsigned long offset, unsigned short value) {
    CardRecord record;
    if (!register_record(card, offset, record)) return ERR_CARD_ID;
    record.value.word = value;
    return send_and_keep(cmd::kWordWrite, record);
}

DQ76180B_API int DQ76180B_ReadByte(unsigned char card, unsigned char, unsigned long offset, unsigned char *value) {
    CardRecord record;
    if (!register_record(card, offset, record)) return ERR_CARD_ID;
    const int result = send_and_keep(cmd::kByteRead, record);
    *value = record.value.byte;  // also after a failed request
    return result;
}

DQ76180B_API int DQ76180B_ReadWord(unsigned char card, unsigned char, unsigned long offset, unsigned short *value) {
    CardRecord record;
    if (!register_record(card, offset, record)) return ERR_CARD_ID;
    const int result = send_and_keep(cmd::kWordRead, record);
    *value = record.value.word;  // also after a failed request
    return result;
}
