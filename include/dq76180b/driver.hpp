// SPDX-License-Identifier: MIT
// C++ names for the driver contract of driver.h, for the library, the
// simulator and their tests; every number is driver.h's.
#pragma once

#include <cstdint>

#include "driver.h"

namespace dq76180b {

namespace cmd {
constexpr unsigned long kByteRead = DQ76180B_IOC_BYTE_READ;
constexpr unsigned long kByteWrite = DQ76180B_IOC_BYTE_WRITE;
constexpr unsigned long kWordRead = DQ76180B_IOC_WORD_READ;
constexpr unsigned long kWordWrite = DQ76180B_IOC_WORD_WRITE;
constexpr unsigned long kCardCount = DQ76180B_IOC_CARD_COUNT;
constexpr unsigned long kEnumerate = DQ76180B_IOC_ENUMERATE;
constexpr unsigned long kIrqEnable = DQ76180B_IOC_IRQ_ENABLE;
constexpr unsigned long kIrqRelease = DQ76180B_IOC_IRQ_RELEASE;
constexpr unsigned long kIrqQuery = DQ76180B_IOC_IRQ_QUERY;
constexpr unsigned long kIrqAcknowledge = DQ76180B_IOC_IRQ_ACKNOWLEDGE;
constexpr unsigned long kIrqStatus = DQ76180B_IOC_IRQ_STATUS;
constexpr unsigned long kSampling = DQ76180B_IOC_SAMPLING;
constexpr unsigned long kSamplingResults = DQ76180B_IOC_SAMPLING_RESULTS;
}  // namespace cmd

constexpr unsigned kMaxCards = DQ76180B_MAX_CARDS;
constexpr unsigned kAdChannels = DQ76180B_AD_CHANNELS;
constexpr uint16_t kSamplingStop = DQ76180B_SAMPLING_STOP;

using CardRecord = dq76180b_record;

}  // namespace dq76180b
