// SPDX-License-Identifier: MIT
// The card's two TTL ports: a data latch, a direction and a debounce code per
// port, the lines at the connector and the loopback cable between the ports.
//
// Registers (base window, byte wide): data 0/2, direction 4/6, debounce
// 16/18 for ports 0/1. A port whose direction register has bit 0 set drives
// its lines with its data latch; otherwise its lines are inputs and carry
// what drives them from outside: the other port through the loopback cable
// when that port is an output, else the levels a test put there. A data
// read returns the lines' levels, so an output port reads back what it
// drives. Simulated lines never bounce: the debounce code is kept and read
// back, and every change passes at once.
#include "card_lines.h"
#include "sim_ttl.h"

namespace dqsim {
namespace {

constexpr unsigned kPorts = 2;
constexpr uint16_t kDataOffset = 0;
constexpr uint16_t kDirectionOffset = 4;
constexpr uint16_t kDebounceOffset = 16;
constexpr uint16_t kPortStride = 2;
constexpr uint8_t kPowerUpDebounce = 1;  // 10 ms

struct Ports {
    uint8_t latch[kPorts];
    uint8_t direction[kPorts];
    uint8_t debounce[kPorts];
    uint8_t external[kPorts];  // levels outside equipment puts on the lines
    bool loopback;
    uint8_t pin_mask;    // port 1 lines driven by the timer/counter outputs
    uint8_t pin_levels;
    uint8_t port0_seen;  // port 0 levels as last signalled to the other parts
};

Ports ports[kMaxSimCards];

enum class Field { Data, Direction, Debounce };

struct TtlRegister {
    Field field;
    unsigned port;
};

// The register that a byte access names, if it is a TTL register.
bool ttl_register(const Access &access, TtlRegister &reg) {
    if (access.window != Window::Base || access.width != 1) return false;
    for (unsigned port = 0; port < kPorts; ++port) {
        const uint16_t step = static_cast<uint16_t>(kPortStride * port);
        if (access.offset == kDataOffset + step) reg = {Field::Data, port};
        else if (access.offset == kDirectionOffset + step) reg = {Field::Direction, port};
        else if (access.offset == kDebounceOffset + step) reg = {Field::Debounce, port};
        else continue;
        return true;
    }
    return false;
}

bool is_output(const Ports &p, unsigned port) {
    return p.direction[port] & 1;
}

// What an output port drives: its latch, with the timer/counter outputs in
// place of their port 1 lines.
uint8_t driven_levels(const Ports &p, unsigned port) {
    if (port == 0) return p.latch[0];
    return static_cast<uint8_t>((p.latch[1] & ~p.pin_mask) | (p.pin_levels & p.pin_mask));
}

uint8_t levels(const Ports &p, unsigned port) {
    if (is_output(p, port)) return driven_levels(p, port);
    const unsigned other = 1 - port;
    if (p.loopback && is_output(p, other)) return driven_levels(p, other);
    return p.external[port];
}

// Tells the other parts of the card how port 0's lines moved. A line that
// went through a whole pulse is shown as two changes, so that both of its
// edges are seen, before the net change.
void signal_port0(SimCard &card, uint8_t pulsed_port1) {
    Ports &p = ports[card.slot];
    const bool cable_carries_port1 = !is_output(p, 0) && p.loopback && is_output(p, 1);
    const uint8_t pulsed = cable_carries_port1 ? pulsed_port1 : 0;
    const uint8_t before = p.port0_seen;
    const uint8_t after = levels(p, 0);
    p.port0_seen = after;
    if (pulsed != 0) {
        broadcast_port0_lines(card, before, static_cast<uint8_t>(before ^ pulsed));
        broadcast_port0_lines(card, static_cast<uint8_t>(before ^ pulsed), before);
    }
    if (after != before) broadcast_port0_lines(card, before, after);
}

uint8_t &field(Ports &p, const TtlRegister &reg) {
    switch (reg.field) {
    case Field::Data: return p.latch[reg.port];
    case Field::Direction: return p.direction[reg.port];
    case Field::Debounce: break;
    }
    return p.debounce[reg.port];
}

class TtlModel : public DeviceModel {
public:
    void power_up(SimCard &card) override {
        Ports &p = ports[card.slot];
        p = Ports{};
        p.debounce[0] = p.debounce[1] = kPowerUpDebounce;
        p.loopback = card.settings.loopback;
    }

    bool read(SimCard &card, const Access &access, uint16_t &value) override {
        return peek(card, access, value);
    }

    bool peek(SimCard &card, const Access &access, uint16_t &value) override {
        TtlRegister reg;
        if (!ttl_register(access, reg)) return false;
        Ports &p = ports[card.slot];
        value = reg.field == Field::Data ? levels(p, reg.port) : field(p, reg);
        return true;
    }

    bool write(SimCard &card, const Access &access, uint16_t value) override {
        TtlRegister reg;
        if (!ttl_register(access, reg)) return false;
        field(ports[card.slot], reg) = static_cast<uint8_t>(value);
        signal_port0(card, 0);
        return true;
    }

    bool poke(SimCard &card, const Access &access, uint16_t value) override {
        return write(card, access, value);
    }
};

TtlModel &model = register_model<TtlModel>();

}  // namespace

uint8_t ttl_line_levels(const SimCard &card, unsigned port) {
    return levels(ports[card.slot], port);
}

void ttl_drive_port1_pins(SimCard &card, uint8_t mask, uint8_t pin_levels, uint8_t pulsed) {
    Ports &p = ports[card.slot];
    p.pin_mask = mask;
    p.pin_levels = pin_levels;
    signal_port0(card, pulsed);
}

void set_ttl_inputs(uint32_t number, unsigned port, uint8_t external) {
    SimLock lock;
    advance_models();  // what ran until now ran with the old levels
    SimCard &card = card_for_control(number);
    ports[card.slot].external[unit_for_control(port, kPorts, "TTL port")] = external;
    signal_port0(card, 0);
}

uint8_t ttl_lines(uint32_t number, unsigned port) {
    SimLock lock;
    advance_models();
    return levels(ports[card_for_control(number).slot], unit_for_control(port, kPorts, "TTL port"));
}

void set_ttl_loopback(uint32_t number, bool plugged) {
    SimLock lock;
    advance_models();
    SimCard &card = card_for_control(number);
    ports[card.slot].loopback = plugged;
    signal_port0(card, 0);
}

}  // namespace dqsim
