// SPDX-License-Identifier: MIT
// The four register primitives: one request each on the card's base window,
// the layer under every function family.
//
// The card's register map lives with the families, each in its own file,
// and the simulator's card model writes it down again: twice on purpose,
// since the simulator is an independent check of the library, not a copy.
#include "card_table.h"
#include "service_mode.h"

namespace dq76180b {
namespace {

// The primitives trust their callers' card checks, but never index past
// the table.
bool in_table(unsigned char card) {
    return card < kMaxCards;
}

// A request record for a register of the card's base window, built in the
// caller's record: a copy of it would cost more than the rest of a request.
CardRecord register_record(unsigned char card, unsigned long offset) {
    CardRecord record = table_entry(card);
    record.reg_offset = static_cast<uint16_t>(offset);  // the driver takes 16 bits
    return record;
}

}  // namespace
}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_WriteByte(unsigned char card, unsigned char space, unsigned long offset, unsigned char value) {
    if (via_service()) return forward(Function::kWriteByte, {card, space, static_cast<uint32_t>(offset), value});
    if (!in_table(card)) return DQ76180B_ERR_CARD_ID;
    CardRecord record = register_record(card, offset);
    record.value.byte = value;
    return send_and_keep(cmd::kByteWrite, record);
}

DQ76180B_API int DQ76180B_WriteWord(unsigned char card, unsigned char space, unsigned long offset, unsigned short value) {
    if (via_service()) return forward(Function::kWriteWord, {card, space, static_cast<uint32_t>(offset), value});
    if (!in_table(card)) return DQ76180B_ERR_CARD_ID;
    CardRecord record = register_record(card, offset);
    record.value.word = value;
    return send_and_keep(cmd::kWordWrite, record);
}

DQ76180B_API int DQ76180B_ReadByte(unsigned char card, unsigned char space, unsigned long offset, unsigned char *value) {
    if (via_service()) return forward(Function::kReadByte, {card, space, static_cast<uint32_t>(offset)}, value);
    if (!in_table(card)) return DQ76180B_ERR_CARD_ID;
    CardRecord record = register_record(card, offset);
    const int result = send_and_keep(cmd::kByteRead, record);
    *value = record.value.byte;  // also after a failed request
    return result;
}

DQ76180B_API int DQ76180B_ReadWord(unsigned char card, unsigned char space, unsigned long offset, unsigned short *value) {
    if (via_service()) return forward(Function::kReadWord, {card, space, static_cast<uint32_t>(offset)}, value);
    if (!in_table(card)) return DQ76180B_ERR_CARD_ID;
    CardRecord record = register_record(card, offset);
    const int result = send_and_keep(cmd::kWordRead, record);
    *value = record.value.word;  // also after a failed request
    return result;
}
