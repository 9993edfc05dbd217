// SPDX-License-Identifier: MIT
// The service transport module: carries the library's calls to dq76180bd
// over gRPC and runs one stream of interrupts per watched card, each on a
// thread of its own (the card's service thread in service mode).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include "dq76180b.grpc.pb.h"
#include "dq76180b/driver.hpp"
#include "remote_channel.h"
#include "service_transport.h"
#include "setup_messages.h"

namespace dq76180b {
namespace {

namespace v1 = ::dq76180b::v1;

// A call that gets no answer fails after this; a service that is gone
// fails it at once.
constexpr auto kCallDeadline = std::chrono::seconds(10);
// Bounds only the wait for the channel in open_session; the Open stream itself gets no deadline,
// because it has to last as long as the session.
constexpr auto kConnectDeadline = std::chrono::seconds(3);

// gRPC says only that a channel did not connect. A plain connect to the
// same socket tells the caller why: no socket (ENOENT), no right to it
// (EACCES), nobody listening (ECONNREFUSED).
int why_not_connected(const char *target) {
    constexpr char kScheme[] = "unix:";
    // sizeof counts the closing NUL, so "unix:" gives 6 - 1 = 5.
    constexpr size_t kSchemeLength = sizeof kScheme - 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(target);
    // The prefix test comes first: a target shorter than the scheme fails it, so the unsigned
    // subtraction cannot wrap. The >= keeps one byte of the zeroed sun_path as the terminator.
    if (std::strncmp(target, kScheme, kSchemeLength) != 0 || length - kSchemeLength >= sizeof address.sun_path)
        return ECONNREFUSED;
    std::memcpy(address.sun_path, target + kSchemeLength, length - kSchemeLength);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // A connect that succeeds here still yields an error, since gRPC could not use the listener.
    // The errno is taken before close, which may change it.
    const int error = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? ECONNREFUSED : errno;
    close(fd);
    return error;
}

// Held by shared_ptr, so a call or an interrupt thread that took a copy can finish after
// end_session has emptied the global. Members are destroyed in reverse order: the stream goes
// before the context, stub and channel it uses.
struct Session {
    ServiceChannel channel;
    std::unique_ptr<v1::Card::Stub> stub;
    uint64_t id = 0;
    // The Open stream: the session lasts as long as it does.
    grpc::ClientContext open_context;
    std::unique_ptr<grpc::ClientReader<v1::SessionEvent>> open_stream;
};

// Shared by the card's slot and its thread. The flag stops further sink calls, and cancelling the
// context wakes a Read that is blocked. A ClientContext serves one call only, so each watch makes
// a new Watcher.
struct Watcher {
    std::atomic<bool> stopped{false};
    grpc::ClientContext context;
};

// Guards session and watchers. It is released before any gRPC call that can block.
std::mutex state_mutex;
std::shared_ptr<Session> session;
std::shared_ptr<Watcher> watchers[kMaxCards];

std::shared_ptr<Session> current() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return session;
}

// Callers ask refusal() first; a rejected token would otherwise end up in the default case as
// EPROTO.
int error_number(const grpc::Status &status) {
    switch (status.error_code()) {
    case grpc::StatusCode::OK:
        return 0;
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return ETIMEDOUT;
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::CANCELLED:
        return ENOTCONN;
    default:
        return EPROTO;
    }
}

// The swap under the lock hands the session to one caller only; a second call finds null and
// returns. TryCancel must precede Finish, which waits for the stream to end.
void end_session() {
    std::shared_ptr<Session> ending;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        ending.swap(session);
    }
    if (!ending) return;
    ending->open_context.TryCancel();
    ending->open_stream->Finish();
}

// Returns 0 once the service has answered, even when its own result, left in start->result, is an
// error. The old session ends first and the new one is published last, so a failed open leaves no
// session.
int open_session(const char *target, const char *program, ServiceStart *start) {
    end_session();
    auto opening = std::make_shared<Session>();
    if (const int error = make_channel(target, opening->channel); error != 0) return error;
    if (!opening->channel.channel->WaitForConnected(std::chrono::system_clock::now() + kConnectDeadline))
        return opening->channel.where.empty() ? why_not_connected(target) : why_remote_failed(target);
    opening->stub = v1::Card::NewStub(opening->channel.channel);
    authorize(opening->channel, opening->open_context);
    v1::OpenRequest request;
    request.set_program(program != nullptr ? program : "");
    request.set_pid(static_cast<uint32_t>(getpid()));
    opening->open_stream = opening->stub->Open(&opening->open_context, request);
    v1::SessionEvent event;
    // Blocks until the first event. A false Read means the stream is over, and Finish then tells
    // why; an OK status without an event still has to become an error.
    if (!opening->open_stream->Read(&event)) {
        const grpc::Status status = opening->open_stream->Finish();
        if (const int refused = refusal(opening->channel, status); refused != 0) return refused;
        const int error = error_number(status);
        return error != 0 ? error : ECONNREFUSED;
    }
    opening->id = event.session();
    start->result = event.result();
    start->error_number = event.error_number();
    start->status = event.status();
    start->card_count = 0;
    for (const v1::CardEntry &card : event.cards()) {
        if (start->card_count == kMaxCards) break;
        start->cards[start->card_count++] = ServiceCard{card.card(), card.base_address(), card.tc_address()};
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    session = std::move(opening);
    return 0;
}

// The return value covers the transport only; the API function's own outcome travels in
// reply->result. On a nonzero return the reply has not been touched.
int call(const ServiceRequest *request, ServiceReply *reply) {
    const std::shared_ptr<Session> open = current();
    if (!open) return ENOTCONN;
    v1::CallRequest message;
    message.set_session(open->id);
    message.set_function(static_cast<v1::Function>(request->function));
    for (uint32_t i = 0; i < request->arg_count && i < kMaxCallArgs; ++i) message.add_args(request->args[i]);
    for (uint32_t i = 0; i < request->output_count && i < kMaxCallOutputs; ++i) message.add_outputs(request->outputs[i]);
    message.set_volts(request->volts);
    to_message(request->tc_setup, *message.mutable_tc_setup());
    v1::PwmSetup &pwm = *message.mutable_pwm_setup();
    pwm.set_ti_mode(request->pwm_setup.ti_mode);
    pwm.set_period(request->pwm_setup.period);
    pwm.set_duty(request->pwm_setup.duty);

    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    authorize(open->channel, context);
    v1::CallReply answer;
    const grpc::Status status = open->stub->Call(&context, message, &answer);
    if (const int refused = refusal(open->channel, status); refused != 0) return refused;
    if (const int error = error_number(status); error != 0) return error;
    reply->result = answer.result();
    reply->status = answer.status();
    reply->error_number = answer.error_number();
    reply->output_count = 0;
    for (const uint32_t output : answer.outputs()) {
        if (reply->output_count == kMaxCallOutputs) break;
        reply->outputs[reply->output_count++] = output;
    }
    reply->volts = answer.volts();
    reply->tc_setup = from_message(answer.tc_setup());
    // string::copy adds no terminator, so the record is zeroed first and the last byte of each
    // text is left alone.
    reply->holder = DQ76180B_Lock_Holder{};
    if (answer.has_holder()) {
        const v1::LockHolder &holder = answer.holder();
        reply->holder.pid = holder.pid();
        reply->holder.uid = holder.uid();
        holder.program().copy(reply->holder.program, sizeof reply->holder.program - 1);
        holder.user().copy(reply->holder.user, sizeof reply->holder.user - 1);
    }
    reply->holder_remote[0] = '\0';
    if (answer.has_holder() && !answer.holder().credential().empty())
        std::snprintf(reply->holder_remote, sizeof reply->holder_remote, "%s at %s",
                      answer.holder().credential().c_str(), answer.holder().address().c_str());
    return 0;
}

// Hands each interrupt to the sink, and once more for each one the
// service had to drop for this client: a callback counts interrupts, and
// none goes missing without a call.
void serve_stream(std::shared_ptr<Session> open, std::shared_ptr<Watcher> watcher, unsigned char card,
                  InterruptSink sink) {
    v1::InterruptsRequest request;
    request.set_session(open->id);
    request.set_card(card);
    authorize(open->channel, watcher->context);
    auto stream = open->stub->Interrupts(&watcher->context, request);
    v1::Interrupt event;
    // The running total already accounted for. If lost() goes from 0 to 2, calls is 3: two sink
    // calls without sources, then the real one. If the next event still says 2, calls is 1.
    uint64_t lost = 0;
    while (!watcher->stopped.load() && stream->Read(&event)) {
        const uint64_t calls = 1 + (event.lost() - lost);
        lost = event.lost();
        for (uint64_t i = 1; i < calls && !watcher->stopped.load(); ++i) sink(card, 0, false);
        if (!watcher->stopped.load()) sink(card, event.sources(), true);
    }
    stream->Finish();
}

// A card that is already watched returns 0 and keeps its first sink.
int watch(unsigned char card, InterruptSink sink) {
    if (card >= kMaxCards) return EINVAL;
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!session) return ENOTCONN;
    if (watchers[card]) return 0;
    auto watcher = std::make_shared<Watcher>();
    try {
        // The thread owns copies of both pointers, so it can be detached. The slot is filled only
        // after the start succeeded, so a failed one can be tried again.
        std::thread(serve_stream, session, watcher, card, sink).detach();
    } catch (const std::system_error &) {
        return EAGAIN;
    }
    watchers[card] = std::move(watcher);
    return 0;
}

// Does not wait for the thread: a sink call already running may finish after the return. The flag
// is set before the cancel, so an event read at that moment is not delivered.
void unwatch(unsigned char card) {
    if (card >= kMaxCards) return;
    std::shared_ptr<Watcher> watcher;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        watcher.swap(watchers[card]);
    }
    if (!watcher) return;
    watcher->stopped.store(true);
    watcher->context.TryCancel();
}

constexpr ServiceTransport kTransport{kTransportAbi, open_session, end_session, call, watch, unwatch};

}  // namespace
}  // namespace dq76180b

// C linkage keeps the name unmangled for dlsym. Another ABI number gets null, which the loader
// treats as having no transport.
extern "C" __attribute__((visibility("default"))) const dq76180b::ServiceTransport *dq76180b_service_transport(
    uint32_t abi) {
    return abi == dq76180b::kTransportAbi ? &dq76180b::kTransport : nullptr;
}
