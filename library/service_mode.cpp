// SPDX-License-Identifier: MIT
// Service mode: the start's choice of transport, the module that carries
// the calls, and the parts of the API that the client side keeps itself
// (the start-up and close lines, the callbacks on a thread per card).
#include "service_mode.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>

#include "card_table.h"
#include "lock_rules.h"
#include "startup_lines.h"

namespace dq76180b {

std::atomic<const ServiceTransport *> service_transport{nullptr};

namespace {

#ifndef DQ76180B_DIRECT_ONLY
constexpr char kServiceVariable[] = "DQ76180B_SERVICE";
constexpr char kDefaultSocket[] = "/run/dq76180b/dq76180bd.sock";
constexpr char kUnixScheme[] = "unix:";
// The service on another machine: TLS, or plain TCP for tests on loopback.
constexpr const char *kSchemes[] = {kUnixScheme, "dq76180b://", "dq76180b+plain://"};
// The module, next to the library (<libdir>/dq76180b/) or where it was installed.
constexpr char kModuleName[] = "dq76180b/libdq76180b-service.so";
#endif

std::atomic<DQ76180B_Callback> callbacks[kMaxCards];
// The latest call on this thread did not reach the service, or got no
// answer: a close asks after its own exchange, whatever other threads call.
thread_local bool exchange_lost = false;

#ifndef DQ76180B_DIRECT_ONLY
enum class Choice { kDirect, kService, kRefused };

// The environment names the service's socket or turns the service off; it
// never names code to load.
Choice choose(char *target, std::size_t size) {
    const char *setting = std::getenv(kServiceVariable);
    if (setting == nullptr || *setting == '\0') {
        struct stat socket_file {};
        if (stat(kDefaultSocket, &socket_file) != 0 || !S_ISSOCK(socket_file.st_mode)) return Choice::kDirect;
        std::snprintf(target, size, "%s%s", kUnixScheme, kDefaultSocket);
        return Choice::kService;
    }
    if (std::strcmp(setting, "none") == 0) return Choice::kDirect;
    bool known = false;
    for (const char *scheme : kSchemes) {
        const std::size_t length = std::strlen(scheme);
        if (std::strncmp(setting, scheme, length) == 0 && setting[length] != '\0') known = true;
    }
    if (!known) return Choice::kRefused;
    if (std::snprintf(target, size, "%s", setting) >= static_cast<int>(size)) return Choice::kRefused;
    return Choice::kService;
}

void *open_module_beside_library() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&service_start), &self) == 0 || self.dli_fname == nullptr) return nullptr;
    const char *slash = std::strrchr(self.dli_fname, '/');
    if (slash == nullptr) return nullptr;
    char path[4096];
    const int length = static_cast<int>(slash - self.dli_fname);
    if (std::snprintf(path, sizeof path, "%.*s/%s", length, self.dli_fname, kModuleName) >= static_cast<int>(sizeof path))
        return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// Loaded once and kept: its threads may outlive a session.
const ServiceTransport *load_transport() {
    static const ServiceTransport *loaded = nullptr;
    if (loaded != nullptr) return loaded;
    void *module = open_module_beside_library();
#ifdef DQ76180B_SERVICE_MODULE_PATH
    if (module == nullptr) module = dlopen(DQ76180B_SERVICE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
    if (module == nullptr) return nullptr;
    const auto entry = reinterpret_cast<dq76180b_service_transport_entry>(dlsym(module, kTransportEntry));
    if (entry == nullptr) return nullptr;
    loaded = entry(kTransportAbi);
    return loaded;
}

#endif

// The interrupt a callback on this thread runs for: its sources, as the card
// latched them before the service acknowledged it.
struct Delivery {
    int card = -1;
    uint16_t sources = 0;
};
thread_local Delivery delivery;

void deliver(unsigned char card, uint32_t sources, bool known) {
    const DQ76180B_Callback callback = callbacks[card].load(std::memory_order_acquire);
    if (callback == nullptr) return;
    delivery = known ? Delivery{card, static_cast<uint16_t>(sources)} : Delivery{};
    callback(card);
    delivery = Delivery{};
}

// The session ends here, whether the service took the close or is gone.
void end_session() {
    const ServiceTransport *transport = service_transport.exchange(nullptr);
    if (transport == nullptr) return;
    for (unsigned char card = 0; card < kMaxCards; ++card) {
        transport->unwatch(card);
        callbacks[card].store(nullptr, std::memory_order_relaxed);
    }
    transport->end();
}

}  // namespace

int service_exchange(ServiceRequest &request, ServiceReply &reply) {
    exchange_lost = false;
    const ServiceTransport *transport = service_transport.load(std::memory_order_acquire);
    // A close on another thread may have ended the session since the check.
    const int error = transport != nullptr ? transport->call(&request, &reply) : EBADF;
    if (error != 0) {
        exchange_lost = true;
        reply.output_count = UINT32_MAX;  // no output is written
        keep_status(-1);
        errno = error;
        return -1;
    }
    keep_status(reply.status);
    if (reply.result == -1) errno = reply.error_number;
    if (reply.result == DQ76180B_ERR_LOCKED) note_refusal(reply.holder, reply.holder_remote);
    return reply.result;
}

namespace {

// The calls whose arguments are a card and a channel, and a struct or volts.
ServiceRequest card_channel_request(Function function, unsigned char card, unsigned char channel) {
    ServiceRequest request{};
    request.function = function;
    request.arg_count = 2;
    request.args[0] = card;
    request.args[1] = channel;
    return request;
}

}  // namespace

int forward_volts(Function function, unsigned char card, unsigned char channel, float *volts) {
    ServiceRequest request = card_channel_request(function, card, channel);
    request.volts = *volts;
    ServiceReply reply{};
    const int result = service_exchange(request, reply);
    if (reply.output_count != UINT32_MAX) *volts = reply.volts;
    return result;
}

int forward_all_values(unsigned char card, unsigned short values[24]) {
    ServiceRequest request{};
    request.function = Function::kAdIntegralAllRead;
    request.arg_count = 1;
    request.args[0] = card;
    request.output_count = 24;
    for (unsigned i = 0; i < 24; ++i) request.outputs[i] = values[i];
    ServiceReply reply{};
    const int result = service_exchange(request, reply);
    if (reply.output_count == 24)
        for (unsigned i = 0; i < 24; ++i) values[i] = static_cast<unsigned short>(reply.outputs[i]);
    return result;
}

int forward_tc_setup(Function function, unsigned char card, unsigned char channel, DQ76180B_TC_Setup *setup) {
    ServiceRequest request = card_channel_request(function, card, channel);
    request.tc_setup = *setup;
    ServiceReply reply{};
    const int result = service_exchange(request, reply);
    if (reply.output_count != UINT32_MAX) *setup = reply.tc_setup;
    return result;
}

int forward_pwm_setup(unsigned char card, unsigned char channel, const DQ76180B_PWM_Setup *setup) {
    ServiceRequest request = card_channel_request(Function::kPwmSet, card, channel);
    request.pwm_setup = *setup;
    ServiceReply reply{};
    return service_exchange(request, reply);
}

bool service_start(int &result) {
#ifdef DQ76180B_DIRECT_ONLY
    // The service's own copy of the library always drives the card.
    (void)result;
    return false;
#else
    // A start while a session is open ends it first, as a close would; a
    // service that is gone has ended it already.
    if (service_transport.load() != nullptr) {
        if (const int closed = service_close(); closed != 0 && service_transport.load() != nullptr) {
            result = closed;
            return true;
        }
    }
    char target[4096];
    switch (choose(target, sizeof target)) {
    case Choice::kDirect:
        return false;
    case Choice::kRefused:
        errno = EINVAL;
        result = DQ76180B_ERR_OPEN_DEVICE;
        return true;
    case Choice::kService:
        break;
    }
    const ServiceTransport *transport = load_transport();
    if (transport == nullptr) {
        errno = ELIBACC;
        result = DQ76180B_ERR_OPEN_DEVICE;
        return true;
    }
    ServiceStart start{};
    if (const int error = transport->open(target, program_invocation_short_name, &start); error != 0) {
        errno = error;
        result = DQ76180B_ERR_OPEN_DEVICE;
        return true;
    }
    if (start.result == DQ76180B_ERR_OPEN_DEVICE) {
        // The service cannot open the node either: no session to keep.
        transport->end();
        errno = start.error_number;
        result = start.result;
        return true;
    }
    service_transport.store(transport, std::memory_order_release);
    keep_status(start.status);
    for (uint32_t i = 0; i < start.card_count && i < kMaxCards; ++i) {
        CardRecord card{};
        card.card_number = start.cards[i].card;
        card.base_address = start.cards[i].base_address;
        card.tc_address = start.cards[i].tc_address;
        print_card(card);
    }
    std::fflush(stdout);
    result = start.result;
    return true;
#endif
}

int service_close() {
    uint32_t disabled = 0;
    const int result = forward(Function::kClose, {}, &disabled);
    if (exchange_lost) {
        // The service is gone and its session with it; nothing is left to close.
        const int error = errno;
        end_session();
        errno = error;
        return -1;
    }
    if (result != 0) return result;
    for (unsigned card = 0; card < kMaxCards; ++card)
        if (disabled >> card & 1) std::printf("Close SUCCESS\n");
    std::fflush(stdout);
    end_session();
    return 0;
}

int service_irq_link(unsigned char card, DQ76180B_Callback callback) {
    if (const int result = forward(Function::kIrqLink, {card}); result != 0) return result;
    callbacks[card].store(callback, std::memory_order_release);
    const ServiceTransport *transport = service_transport.load(std::memory_order_acquire);
    if (const int error = transport != nullptr ? transport->watch(card, deliver) : EBADF; error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int service_irq_status_read(unsigned char card, unsigned short *status) {
    // The card's callback sees the sources of its interrupt, as it would
    // before the acknowledge on the card itself.
    if (delivery.card == card) {
        *status = delivery.sources;
        return keep_status(0);
    }
    return forward(Function::kIrqStatusRead, {card}, status);
}

int service_irq_disable(unsigned char card) {
    uint32_t was_enabled = 0;
    const int result = forward(Function::kIrqDisable, {card}, &was_enabled);
    // As on the card: a disable that switched the card's interrupts off
    // for this program ends its thread, also when the release failed.
    if (const ServiceTransport *transport = service_transport.load(std::memory_order_acquire); was_enabled == 1 && transport)
        transport->unwatch(card);
    return result;
}

}  // namespace dq76180b
