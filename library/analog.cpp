// SPDX-License-Identifier: MIT
// Analog input family: 24 channels in three groups of eight, each with a
// configuration register (range and enable), a data register and a shared
// data-ready register; plus the driver's continuous sampling of all channels.
#include "card_table.h"
#include "service_mode.h"

namespace dq76180b {
namespace {

// Every A/D register is a word in register space 1 of the base window.
constexpr unsigned char kAdSpace = 1;
constexpr unsigned long kConfigBase = 128;  // + 2 x channel
constexpr unsigned long kDataBase = 64;     // + 2 x channel
constexpr unsigned long kDataReady = 176;   // bit g: group g has a new result
constexpr unsigned kGroupSize = 8;

constexpr uint16_t kEnableBit = 0x8000;
constexpr uint16_t kAlwaysSet = 0x0080;
constexpr uint16_t kRangeBits = 0x000c;
constexpr uint16_t kRangeField = 0x000f;  // the read-back decodes bits 3-0 as a whole
constexpr unsigned char kStopCode = 255;

constexpr unsigned char kMaxSamplingMode = 10;
constexpr uint32_t kConversionsPerModeStep = 50;
// The ready poll has no delay; this many reads without the bit end the wait.
constexpr unsigned kReadyPollLimit = 65535;

struct Range {
    unsigned char code;
    uint16_t bits;       // bits 3-2 of the configuration register
    bool twos_complement;
    double full_scale;   // volts spanned by the 65536 codes
};

constexpr Range kRanges[] = {
    {0, 0x8, false, 5.0},   // 0 V to +5 V
    {1, 0x0, true, 10.0},   // -5 V to +5 V
    {2, 0xc, false, 10.0},  // 0 V to +10 V
    {3, 0x4, true, 20.0},   // -10 V to +10 V
};

// The card wires the three bits of a channel's position in its group to
// register bits 6, 4 and 5, in that order.
constexpr unsigned kPositionWiring[3] = {6, 4, 5};

constexpr uint16_t position_field(unsigned position) {
    uint16_t field = 0;
    for (unsigned bit = 0; bit < 3; ++bit)
        if (position & (1u << bit)) field |= static_cast<uint16_t>(1u << kPositionWiring[bit]);
    return field;
}
static_assert(position_field(1) == 0x40 && position_field(2) == 0x10 && position_field(7) == 0x70);

const Range *range_by_code(unsigned char code) {
    for (const Range &range : kRanges)
        if (range.code == code) return &range;
    return nullptr;
}

const Range *range_by_bits(uint16_t bits) {
    for (const Range &range : kRanges)
        if (range.bits == bits) return &range;
    return nullptr;
}

constexpr unsigned long config_offset(unsigned char channel) { return kConfigBase + 2u * channel; }
constexpr unsigned long data_offset(unsigned char channel) { return kDataBase + 2u * channel; }

// Continuous-sampling mode per card, recorded only when the driver accepted
// the start: another card's start, or a failed one, must not rescale this
// card's totals.
unsigned char integral_AD_mode[kMaxCards] = {};

int check_channel(unsigned char card, unsigned char channel) {
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    if (channel >= kAdChannels) return DQ76180B_ERR_AD_CHANNEL;
    return 0;
}

// The common start of the single reads: the channel's configuration word,
// then a wait for its group's data-ready bit.
int await_conversion(unsigned char card, unsigned char channel, uint16_t &config) {
    if (const int result = DQ76180B_ReadWord(card, kAdSpace, config_offset(channel), &config); result != 0)
        return result;
    if (!(config & kEnableBit)) return DQ76180B_ERR_NOT_AVAILABLE;
    const uint16_t group_bit = static_cast<uint16_t>(1u << (channel / kGroupSize));
    for (unsigned polls = 1;; ++polls) {
        uint16_t ready = 0;
        DQ76180B_ReadWord(card, kAdSpace, kDataReady, &ready);  // only the bit counts, not the result
        if (polls > kReadyPollLimit) return DQ76180B_ERR_AD_TIMEOUT;
        if (ready & group_bit) return 0;
    }
}

int read_volts(unsigned char card, unsigned char channel, float *volts) {
    if (const int result = check_channel(card, channel); result != 0) return result;
    uint16_t config = 0;
    if (const int result = await_conversion(card, channel, config); result != 0) return result;
    uint16_t raw = 0;
    const int result = DQ76180B_ReadWord(card, kAdSpace, data_offset(channel), &raw);
    // Bits 3-2 alone always name one of the four ranges.
    const Range &range = *range_by_bits(config & kRangeBits);
    const double counts = range.twos_complement ? static_cast<double>(static_cast<int16_t>(raw)) : raw;
    *volts = static_cast<float>(range.full_scale / 65536.0 * counts);
    return result;
}

CardRecord sampling_request(unsigned char card, uint16_t mode) {
    CardRecord record = table_entry(card);
    record.ad_mode = mode;
    return record;
}

}  // namespace
}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_AD_config_set(unsigned char card, unsigned char channel, unsigned char code) {
    if (via_service()) return forward(Function::kAdConfigSet, {card, channel, code});
    if (const int result = check_channel(card, channel); result != 0) return result;
    uint16_t word = kAlwaysSet | position_field(channel % kGroupSize);
    if (const Range *range = range_by_code(code)) {
        word |= kEnableBit | range->bits;
    } else if (code != kStopCode) {
        return DQ76180B_ERR_PARAMETER;
    }
    return DQ76180B_WriteWord(card, kAdSpace, config_offset(channel), word);
}

DQ76180B_API int DQ76180B_AD_config_read(unsigned char card, unsigned char channel, unsigned char *code) {
    if (via_service()) return forward(Function::kAdConfigRead, {card, channel}, code);
    if (const int result = check_channel(card, channel); result != 0) return result;
    uint16_t word = 0;
    if (const int result = DQ76180B_ReadWord(card, kAdSpace, config_offset(channel), &word); result != 0)
        return result;
    const Range *range = range_by_bits(word & kRangeField);
    if (range == nullptr) return DQ76180B_ERR_PARAMETER;  // bits 1-0 set: none of the four ranges
    *code = (word & kEnableBit) ? range->code : kStopCode;
    return 0;
}

DQ76180B_API int DQ76180B_AD_value_read(unsigned char card, unsigned char channel, float *volts) {
    if (via_service()) return forward_volts(Function::kAdValueRead, card, channel, volts);
    return read_volts(card, channel, volts);
}

// No calibration is applied by either value read.
DQ76180B_API int DQ76180B_AD_value_read_no_calibration(unsigned char card, unsigned char channel, float *volts) {
    if (via_service()) return forward_volts(Function::kAdValueReadNoCalibration, card, channel, volts);
    return read_volts(card, channel, volts);
}

DQ76180B_API int DQ76180B_AD_data_read_no_calibration(unsigned char card, unsigned char channel,
                                                      unsigned short *raw) {
    if (via_service()) return forward(Function::kAdDataReadNoCalibration, {card, channel}, raw);
    if (const int result = check_channel(card, channel); result != 0) return result;
    uint16_t config = 0;
    if (const int result = await_conversion(card, channel, config); result != 0) return result;
    return DQ76180B_ReadWord(card, kAdSpace, data_offset(channel), raw);
}

// The continuous-sampling requests leave Status alone: the demo polls them
// every 100 ms and its own Status must keep the configuration results.
DQ76180B_API int DQ76180B_AD_integral_start(unsigned char card, unsigned char mode) {
    if (via_service()) return forward(Function::kAdIntegralStart, {card, mode});
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    if (mode > kMaxSamplingMode) return DQ76180B_ERR_PARAMETER;
    CardRecord record = sampling_request(card, mode);
    const int result = send_request(cmd::kSampling, record);
    if (result == 0) integral_AD_mode[card] = mode;
    return result;
}

DQ76180B_API int DQ76180B_AD_integral_stop(unsigned char card) {
    if (via_service()) return forward(Function::kAdIntegralStop, {card});
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    CardRecord record = sampling_request(card, kSamplingStop);
    return send_request(cmd::kSampling, record);
}

DQ76180B_API int DQ76180B_AD_integral_all_read(unsigned char card, unsigned short values[24]) {
    if (via_service()) return forward_all_values(card, values);
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    CardRecord record = table_entry(card);
    const int result = send_request(cmd::kSamplingResults, record);
    // Filled whatever the result: from the driver's totals, or the zeros of the copy.
    const uint32_t conversions = integral_AD_mode[card] * kConversionsPerModeStep;
    for (unsigned channel = 0; channel < kAdChannels; ++channel) {
        uint32_t value = record.ad_results[channel];
        if (conversions != 0) value /= conversions;
        values[channel] = static_cast<unsigned short>(value);
    }
    return result;
}
