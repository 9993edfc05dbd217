// SPDX-License-Identifier: MIT
// Sessions, calls and the fan-out of interrupts (see card_service.h).
//
// The card's interrupt reaches the service's library, whose service thread
// calls fan_out(); it queues the event for every session that enabled the
// card and returns, and only then does the library acknowledge the card:
// once, with the event queued for everyone who wants it. Each session's
// stream thread sends its queue on its own pace.
#include "card_service.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>

#include <unistd.h>

#include "DQ76180B.h"
#include "card_calls.h"
#include "dq76180b/host.h"
#include "log.h"

namespace dq76180bd {
namespace {

namespace v1 = dq76180b::v1;

// How often a waiting stream looks whether its client has gone.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// The library's callback is a plain function that gets just a card number, so fan_out() finds the
// service object here. It holds one service at a time: a second one constructed would take the
// interrupts over.
std::atomic<CardService *> running_service{nullptr};

// Wall-clock time with its fraction, so it can jump when the system's clock is set.
double unix_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Asks the library for the card's base address and uses the answer's success alone; the address is
// dropped.
bool card_present(unsigned char card) {
    unsigned short base = 0;
    return DQ76180B_info(card, &base) == 0;
}

// The library's own view of the card, which can differ from a session's `enabled` flag after a
// failed request.
bool card_enabled(unsigned char card) {
    return dq76180b::host::interrupts_enabled(card);
}

// What a client says its name is, fit for one line of the log.
std::string printable_name(const std::string &name) {
    std::string printable;
    for (const char c : name.substr(0, 64)) printable += (c >= 0x20 && c < 0x7f) ? c : '?';
    return printable;
}

// Ends a queue for its session without cutting its reader off: Interrupts() holds its own shared
// pointer, sends what is still queued and then sees `closed`. A null queue is left alone, so
// closing twice does no harm.
void close_queue(std::shared_ptr<EventQueue> &queue) {
    if (!queue) return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        // Set under the queue's mutex, so that a reader between testing its condition and going to
        // sleep cannot miss the change.
        queue->closed = true;
    }
    queue->ready.notify_all();
    // Drops the session's reference, which also marks the card as not linked. The queue itself
    // lives on while a reader holds it.
    queue.reset();
}

}  // namespace

CardService::CardService(std::size_t queue_limit) : queue_limit_(queue_limit), started_(unix_seconds()) {
    running_service.store(this);
}

CardService::~CardService() {
    // From here on fan_out() finds no service and returns without doing anything.
    running_service.store(nullptr);
}

// Handed to the library by DQ76180B_IRQ_process_link(). It passes the card on to the running
// service, or does nothing when there is none.
void CardService::fan_out(unsigned char card) {
    if (CardService *service = running_service.load()) service->queue_interrupt(card);
}

void CardService::queue_interrupt(unsigned char card) {
    // Keeps the sessions and their flags still during the walk, and waits for a card call in
    // progress. Each queue's mutex is taken inside this one; Interrupts() keeps the same order,
    // and turning it round could deadlock.
    std::lock_guard<std::mutex> lock(card_mutex_);
    unsigned short sources = 0;
    // The sources as the card reports them before the acknowledge; a failed
    // read still delivers the interrupt, with no sources named.
    if (DQ76180B_IRQ_status_read(card, &sources) != 0) sources = 0;
    // Counts each source bit by itself: sources 0b101 adds one to bits 0 and 2. This happens once
    // per interrupt, however many sessions receive it.
    if (card < kCards)
        for (unsigned bit = 0; bit < kInterruptSources; ++bit)
            if ((sources >> bit & 1u) != 0) ++interrupt_counts_[card][bit];
    for (auto &[id, session] : sessions_) {
        // Linking makes the queue and enabling sets the flag. A session needs both to be given the
        // event.
        if (!session->enabled[card] || !session->queues[card]) continue;
        EventQueue &queue = *session->queues[card];
        {
            std::lock_guard<std::mutex> queue_lock(queue.mutex);
            // A full queue keeps its older events and drops the new one, so what the client reads
            // stays in order.
            if (queue.sources.size() < queue_limit_) {
                queue.sources.push_back(sources);
            } else {
                ++lost_total_;
                // The old value is tested, so the line is logged at the queue's first loss and not
                // at each one. `lost` is not reset here; Interrupts() sends it as a running total.
                if (queue.lost++ == 0)
                    log_line("session %llu (%s, pid %u) reads card %u's interrupts too slowly: its queue of %zu is full, "
                             "further interrupts are counted as lost",
                             static_cast<unsigned long long>(session->number), session->program.c_str(), session->pid, card,
                             queue_limit_);
                continue;
            }
        }
        queue.ready.notify_all();
    }
}

// Starts the library and keeps result, errno and last status in members, because Open() reports
// them to clients later, also to those that join without a new start. The cards are logged on
// success alone.
int CardService::start_cards() {
    start_result_ = DQ76180B_initial();
    // Taken at once, before another call can change it.
    start_error_ = errno;
    start_status_ = dq76180b::host::last_result();
    if (start_result_ == 0) {
        dq76180b::host::StartedCard order[dq76180b::host::kMaxStartedCards];
        const unsigned count = dq76180b::host::started_cards(order);
        for (unsigned i = 0; i < count; ++i) {
            const dq76180b::host::StartedCard &entry = order[i];
            log_line("card %lu: base address 0x%lx, TC address 0x%lx", static_cast<unsigned long>(entry.card),
                     static_cast<unsigned long>(entry.base_address), static_cast<unsigned long>(entry.tc_address));
        }
    }
    // Logging may have changed errno, so the caller gets back the value that belongs to the
    // result.
    errno = start_error_;
    return start_result_;
}

// Runs `action` with card_mutex_ held, so no session can open or make a call meanwhile. It waits
// up to three seconds for the last session to go, and returns false without running the action if
// one remains. The action must not call a method that takes card_mutex_, as the mutex is not
// recursive. Job sessions count as sessions here.
bool CardService::run_while_idle(const std::function<void()> &action) {
    std::unique_lock<std::mutex> lock(card_mutex_);
    // A client that just ended may not have been seen to end yet.
    if (!idle_.wait_for(lock, std::chrono::seconds(3), [this] { return sessions_.empty(); })) return false;
    action();
    return true;
}

// One stream is one session. The peer is identified, the session made and announced in a first
// event, and then this thread waits until the stream or the service ends and removes the session
// again. Calls and interrupts arrive through other requests that carry the session's id.
grpc::Status CardService::Open(grpc::ServerContext *context, const v1::OpenRequest *request,
                               grpc::ServerWriter<v1::SessionEvent> *writer) {
    Peer peer;
    bool read_only = false;
    // Every connection comes through the listener, or the network listener
    // with a credential; any other could not be named as a lock's holder.
    if (peers_ == nullptr || !peers_->peer_of(context->peer(), peer)) {
        grpc::Status refusal;
        // Not a local peer, so the credential decides. A refusal returns here, before any session
        // exists or a card is touched.
        if (!remote_peer(*context, *request, peer, read_only, refusal)) return refusal;
    }
    v1::SessionEvent event;
    uint64_t id = 0;
    uint64_t number = 0;
    {
        // Covers the start, the choice of an id and the list of cards, so two clients arriving
        // together cannot both find the service empty. It is released before the event is written,
        // so a slow client does not hold up the others' calls.
        std::lock_guard<std::mutex> lock(card_mutex_);
        // Alone, a client starts the cards as its own start would: the card
        // table is read again, and no other client can be disturbed by it.
        if (sessions_.empty()) start_cards();
        auto session = std::make_shared<Session>();
        std::random_device entropy;
        do {
            // Two 32-bit draws make one 64-bit id. It is drawn again if it is taken or 0, because
            // the lock calls use 0 for "no other holder".
            id = static_cast<uint64_t>(entropy()) << 32 | entropy();
        } while (id == 0 || sessions_.count(id) != 0);
        session->id = id;
        // The running number is what log lines name a session by; the id is what requests carry.
        number = session->number = next_number_++;
        session->program = peer.program;
        session->pid = peer.pid;
        session->uid = peer.uid;
        session->user = peer.user;
        session->since = unix_seconds();
        session->address = peer.address;
        session->credential = peer.credential;
        session->read_only = read_only;
        // The start's last request is the new session's last result, as
        // after a start of its own.
        session->status = start_status_;
        event.set_status(start_status_);
        sessions_[id] = session;
        event.set_session(id);
        event.set_result(start_result_);
        // errno has a meaning for the failed opening of the device; with any other result 0 is
        // sent.
        event.set_error_number(start_result_ == DQ76180B_ERR_OPEN_DEVICE ? start_error_ : 0);
        dq76180b::host::StartedCard order[dq76180b::host::kMaxStartedCards];
        // After a failed start the list stays empty, but the session opens all the same and the
        // client learns the result from the event.
        const unsigned count = start_result_ == 0 ? dq76180b::host::started_cards(order) : 0;
        for (unsigned i = 0; i < count; ++i) {
            const dq76180b::host::StartedCard &entry = order[i];
            v1::CardEntry *card = event.add_cards();
            card->set_card(entry.card);
            card->set_base_address(entry.base_address);
            card->set_tc_address(entry.tc_address);
        }
    }
    // What the client says of itself is logged only where it differs.
    const std::string said = printable_name(request->program());
    // An address is set for remote peers alone. Their line names the credential and the access it
    // gives; a local one names the user.
    if (!peer.address.empty())
        log_line("session %llu opened by %s at %s (%s), program %s, pid %u", static_cast<unsigned long long>(number),
                 peer.credential.c_str(), peer.address.c_str(), read_only ? "read" : "control", peer.program.c_str(),
                 peer.pid);
    else
        log_line("session %llu opened by %s, pid %u, user %s%s%s%s", static_cast<unsigned long long>(number),
             peer.program.c_str(), peer.pid, peer.user.c_str(), said.empty() || said == peer.program ? "" : " (it says \"",
             said.empty() || said == peer.program ? "" : said.c_str(), said.empty() || said == peer.program ? "" : "\")");
    // If the client is already gone, the write fails and the session ends at once.
    if (writer->Write(event)) {
        // The session lasts as long as this stream: until the client closes
        // it, ends, or the service stops.
        std::unique_lock<std::mutex> lock(stop_mutex_);
        while (!stopped_ && !context->IsCancelled()) stopping_.wait_for(lock, kPollInterval);
    }
    // Reached after a failed write as well, so a session that was made is always removed.
    end_session(id);
    return grpc::Status::OK;
}

// Makes a session for work inside the service. No stream is tied to it, so it lasts until
// end_session() is called with the returned id. It does not start the cards. While it is open,
// Open() does not start them again either, since sessions_ is not empty.
uint64_t CardService::open_job_session(const std::string &job) {
    std::lock_guard<std::mutex> lock(card_mutex_);
    auto session = std::make_shared<Session>();
    std::random_device entropy;
    do {
        session->id = static_cast<uint64_t>(entropy()) << 32 | entropy();
    } while (session->id == 0 || sessions_.count(session->id) != 0);
    session->number = next_number_++;
    session->program = "dq76180bd";
    session->pid = static_cast<uint32_t>(getpid());
    session->uid = static_cast<uint32_t>(getuid());
    session->user = "job " + job;
    session->job = job;
    session->since = unix_seconds();
    session->status = start_status_;
    sessions_[session->id] = session;
    log_line("session %llu opened for the job %s", static_cast<unsigned long long>(session->number), job.c_str());
    return session->id;
}

// Gives the job's reader a share in the queue, so it stays usable after the session closes it.
// Null for an unknown session, a card number out of range or a card that the session has not
// linked.
std::shared_ptr<EventQueue> CardService::job_queue(uint64_t id, unsigned card) {
    std::lock_guard<std::mutex> lock(card_mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end() || card >= kCards) return nullptr;
    return found->second->queues[card];
}

// Fills `peer` from the credential and from the client's own request. On false, `refusal` holds
// the status to send back, and `read_only` is unchanged.
bool CardService::remote_peer(const grpc::ServerContext &context, const v1::OpenRequest &request, Peer &peer,
                              bool &read_only, grpc::Status &refusal) const {
    if (remote_ == nullptr) {
        refusal = grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "the connection's peer is not known");
        return false;
    }
    Credential who;
    refusal = remote_->identify(context, who);
    if (!refusal.ok()) return false;
    // No kernel vouches for a remote program: its own words, marked as such
    // by the credential beside them.
    peer.program = printable_name(request.program()).substr(0, 15);
    // The client's own claim too, good for the log and for naming a lock's holder but proof of
    // nothing.
    peer.pid = request.pid();
    peer.uid = 0;
    peer.user = who.name;
    // Has a second use: admit() takes a session with an empty address for a local one, so it must
    // be set for each remote session.
    peer.address = printable_name(context.peer());
    peer.credential = who.name;
    read_only = who.role == Role::kRead;
    return true;
}

// Decides whether this request may use the session. A remote caller is identified anew at each
// request, not just at Open(), and `changes` tells whether the function needs control access.
grpc::Status CardService::admit(const grpc::ServerContext *context, const Session &session, bool changes) const {
    // Calls from the Unix socket (and from this process's own tests) pass.
    if (session.address.empty()) return grpc::Status::OK;
    if (context == nullptr) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "unknown token");
    Credential who;
    if (remote_ == nullptr) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "unknown token");
    if (grpc::Status known = remote_->identify(*context, who); !known.ok()) return known;
    // A session answers only to the credential that opened it.
    if (who.name != session.credential) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no such session");
    // Both roles must allow it. A credential cut down to reading loses control at once, while one
    // raised to control gains it with its next session.
    if (changes && (session.read_only || who.role == Role::kRead)) return read_only_refusal();
    return grpc::Status::OK;
}

// For requests that belong to no session. A local peer passes without a credential; a remote one
// needs the control role.
grpc::Status CardService::admit_control(const grpc::ServerContext &context) const {
    Peer peer;
    if (peers_ != nullptr && peers_->peer_of(context.peer(), peer)) return grpc::Status::OK;
    if (remote_ == nullptr) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "the connection's peer is not known");
    Credential who;
    if (grpc::Status known = remote_->identify(context, who); !known.ok()) return known;
    return who.role == Role::kControl ? grpc::Status::OK : read_only_refusal();
}

// Undoes what the session holds in order: interrupts, queues, locks, then the entry itself. An id
// that is not found is ignored, so ending a session twice is harmless.
void CardService::end_session(uint64_t id) {
    std::lock_guard<std::mutex> lock(card_mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    Session &session = *found->second;
    // Interrupts nobody else wants go off with the client; outputs stay as set.
    uint32_t disabled = 0;
    // A failure is logged below but does not keep the session alive, as its client is gone.
    const int result = close_for(session, disabled);
    // close_for() closes the queues of cards it switched off. This also reaches cards that were
    // linked but never enabled, and those left over when it stopped at a failure.
    for (auto &queue : session.queues) close_queue(queue);
    locks_.release(id);
    log_line("session %llu (%s, pid %u) ended%s", static_cast<unsigned long long>(session.number), session.program.c_str(),
             session.pid, result == 0 ? "" : "; switching its interrupts off failed");
    // Last, because `session` refers into this entry.
    sessions_.erase(found);
    // Wakes run_while_idle(), which waits for the last session to go.
    if (sessions_.empty()) idle_.notify_all();
}

// Takes the card's interrupts from one session and switches the card itself off when no other
// session wants them. With A and B both enabled, A's disable returns 0 without touching the card,
// and B's later one reaches it. `switched_off` speaks for the session, so it is true for A as
// well. Called with card_mutex_ held.
int CardService::disable_for(Session &session, unsigned char card, bool &switched_off) {
    switched_off = false;
    if (!session.enabled[card]) return 0;
    bool wanted_elsewhere = false;
    for (const auto &[id, other] : sessions_)
        if (other.get() != &session && other->enabled[card]) wanted_elsewhere = true;
    const int result = wanted_elsewhere ? 0 : DQ76180B_IRQ_disable(card);
    if (!wanted_elsewhere)
        log_line("card %u's interrupts switched off%s", card, result == 0 ? "" : ": the request failed");
    // A failed register write leaves the card on; a failed release does not.
    if (wanted_elsewhere || !card_enabled(card)) {
        session.enabled[card] = false;
        // The link goes with the queue: the session must link the card again before new events are
        // queued for it.
        close_queue(session.queues[card]);
        switched_off = true;
    }
    return result;
}

// Disables the session's cards in ascending order and collects a bit for each: cards 0 and 2 give
// 0b101 = 5. It stops at the first failure, with the bits of the cards done before it still in
// `disabled`.
int CardService::close_for(Session &session, uint32_t &disabled) {
    disabled = 0;
    for (unsigned char card = 0; card < kCards; ++card) {
        bool switched_off = false;
        if (const int result = disable_for(session, card, switched_off); result != 0) return result;
        if (switched_off) disabled |= 1u << card;
    }
    return 0;
}

// The functions whose effect depends on the other sessions too. Call() has checked the counts and
// the card's range and holds card_mutex_.
int CardService::run_session_call(Session &session, const v1::CallRequest &request, v1::CallReply &reply) {
    const unsigned char card = request.args_size() > 0 ? static_cast<unsigned char>(request.args(0)) : 0;
    switch (request.function()) {
    case v1::CLOSE: {
        // The program's locks end with its close, before the session's stream does.
        locks_.release(session.id);
        uint32_t disabled = 0;
        // The session itself stays in sessions_ after a close, so the client can go on making
        // calls until its stream ends.
        const int result = close_for(session, disabled);
        reply.add_outputs(disabled);
        return result;
    }
    case v1::IRQ_PROCESS_LINK: {
        // Whatever callback the client has stays on its side: the library is always given
        // fan_out(), which serves all sessions.
        const int result = DQ76180B_IRQ_process_link(card, fan_out);
        // A repeated link keeps the queue, so events already waiting and the stream reading them
        // are not lost.
        if (result == 0 && !session.queues[card]) session.queues[card] = std::make_shared<EventQueue>();
        return result;
    }
    case v1::IRQ_ENABLE: {
        // Another session's last disable ended the library's service thread;
        // a linked session gets it back.
        if (card < kCards && session.queues[card]) {
            if (const int result = DQ76180B_IRQ_process_link(card, fan_out); result != 0) return result;
        }
        const int result = DQ76180B_IRQ_enable(card);
        // The flag follows the card's state and not the result, so a call that reports an error
        // but leaves the card on still has its interrupts delivered and later switched off.
        if (card < kCards && card_enabled(card) && !session.enabled[card]) {
            session.enabled[card] = true;
            log_line("session %llu (%s, pid %u) takes card %u's interrupts", static_cast<unsigned long long>(session.number),
                     session.program.c_str(), session.pid, card);
        }
        return result;
    }
    case v1::IRQ_DISABLE: {
        // disable_for() would return 0 for a card the session has not enabled, so a missing card
        // has to be told apart first. The 0 output is still added, as the function has one output.
        if (!card_present(card)) {
            reply.add_outputs(0);
            return DQ76180B_ERR_CARD_ID;
        }
        bool switched_off = false;
        const int result = disable_for(session, card, switched_off);
        reply.add_outputs(switched_off ? 1 : 0);
        return result;
    }
    default:
        return 0;
    }
}

// Touching mutable_holder() puts a holder in the reply in every case. It stays blank for 0, which
// no session has as its id, and for a session that is gone.
void CardService::describe_holder(uint64_t holder, v1::CallReply &reply) const {
    v1::LockHolder &described = *reply.mutable_holder();
    const auto found = sessions_.find(holder);
    if (found == sessions_.end()) return;
    described.set_pid(found->second->pid);
    described.set_uid(found->second->uid);
    described.set_program(found->second->program);
    described.set_user(found->second->user);
    described.set_address(found->second->address);
    described.set_credential(found->second->credential);
}

// Checks the key, then asks the lock table, whose answer is 0 or the id of the session in the way.
// Call() has made sure of three arguments of at most 255, so the casts lose nothing.
int CardService::run_lock_call(Session &session, const v1::CallRequest &request, v1::CallReply &reply) {
    const LockKey key{static_cast<uint8_t>(request.args(0)), static_cast<uint8_t>(request.args(1)),
                      static_cast<uint8_t>(request.args(2))};
    if (const int result = dq76180b::host::check_lock_arguments(card_present(key.card), key.resource, key.index); result != 0)
        return result;
    uint64_t other = 0;
    switch (request.function()) {
    case v1::LOCK:
        other = locks_.lock(key, session.id);
        if (other == 0)
            log_line("session %llu (%s, pid %u) locks card %u's resource %u.%u", static_cast<unsigned long long>(session.number),
                     session.program.c_str(), session.pid, key.card, key.resource, key.index);
        break;
    case v1::UNLOCK:
        other = locks_.unlock(key, session.id);
        break;
    default:
        // LOCK_HOLDER only asks: the result is 0 whether the resource is held or free, and a blank
        // holder means free.
        describe_holder(locks_.holder(key), reply);
        return 0;
    }
    if (other == 0) return 0;
    // The refused client learns who holds the resource along with the error.
    describe_holder(other, reply);
    return DQ76180B_ERR_LOCKED;
}

// Runs one call for a session by one of three routes: session functions, lock functions, or plain
// card calls. A gRPC error means that the request was not accepted; an error of the library or of
// a lock travels in the reply's result under an OK status.
grpc::Status CardService::Call(grpc::ServerContext *context, const v1::CallRequest *request, v1::CallReply *reply) {
    // Held for the whole call. Calls of all sessions thus run one at a time, which the swapping of
    // the library's last result below depends on.
    std::lock_guard<std::mutex> lock(card_mutex_);
    const auto found = sessions_.find(request->session());
    if (found == sessions_.end()) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no such session");
    Session &session = *found->second;
    // Refused before anything reaches the card.
    if (grpc::Status admitted = admit(context, session, !changes_nothing(request->function())); !admitted.ok())
        return admitted;
    // The library's last result is the session's own, as in a program of its own.
    dq76180b::host::set_last_result(session.status);
    std::string error;
    switch (request->function()) {
    case v1::CLOSE:
    case v1::IRQ_PROCESS_LINK:
    case v1::IRQ_ENABLE:
    case v1::IRQ_DISABLE: {
        unsigned args = 0;
        unsigned outputs = 0;
        // The answer can go unchecked, as all four functions have a row in the table. Looking at
        // args(0) alone is enough, since none of them takes more than one argument.
        call_shape(request->function(), args, outputs);
        if (static_cast<unsigned>(request->args_size()) != args || static_cast<unsigned>(request->outputs_size()) != outputs ||
            (args > 0 && request->args(0) > 255))
            return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "arguments do not fit the function");
        // As in run_card_call(): errno is sent for a result of -1, so an old value must not
        // linger.
        errno = 0;
        const int result = run_session_call(session, *request, *reply);
        reply->set_result(result);
        reply->set_error_number(result == -1 ? errno : 0);
        break;
    }
    case v1::LOCK:
    case v1::UNLOCK:
    case v1::LOCK_HOLDER:
        // The lock functions are not in the shape table, so their three byte arguments are checked
        // here, before run_lock_call() indexes them.
        if (request->args_size() != 3 || request->outputs_size() != 0 || request->args(0) > 255 || request->args(1) > 255 ||
            request->args(2) > 255)
            return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "arguments do not fit the function");
        reply->set_result(run_lock_call(session, *request, *reply));
        break;
    default:
        // A write to a resource another session holds reaches nothing.
        if (const uint64_t holder = locks_.refusing(*request, session.id); holder != 0) {
            reply->set_result(DQ76180B_ERR_LOCKED);
            describe_holder(holder, *reply);
            break;
        }
        if (!run_card_call(*request, *reply, error)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error);
    }
    // Saved for this session's next call, since another session's call may replace the library's
    // value in between. The refusals above return earlier and leave the session's status alone.
    session.status = dq76180b::host::last_result();
    reply->set_status(session.status);
    return grpc::Status::OK;
}

// Streams one card's events to the client until the queue is closed and empty, a newer stream
// takes over, the client goes or the service stops.
grpc::Status CardService::Interrupts(grpc::ServerContext *context, const v1::InterruptsRequest *request,
                                     grpc::ServerWriter<v1::Interrupt> *writer) {
    std::shared_ptr<EventQueue> queue;
    uint64_t reader = 0;
    {
        std::lock_guard<std::mutex> lock(card_mutex_);
        const auto found = sessions_.find(request->session());
        if (found == sessions_.end()) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no such session");
        // Listening changes nothing, so a read-only credential may do it.
        if (grpc::Status admitted = admit(context, *found->second, false); !admitted.ok()) return admitted;
        if (request->card() >= kCards || !found->second->queues[request->card()])
            return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "the card is not linked in this session");
        // A shared copy, so the queue outlives a disable or the end of the session while this
        // stream still sends from it.
        queue = found->second->queues[request->card()];
        reader = next_reader_++;
        std::lock_guard<std::mutex> queue_lock(queue->mutex);
        // The newest stream owns the queue. An older one finds a number that is not its own and
        // ends, so two streams do not split the events between them; the notify below wakes it at
        // once.
        queue->reader = reader;
    }
    queue->ready.notify_all();
    v1::Interrupt event;
    event.set_card(request->card());
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(queue->mutex);
            // The time limit is for the client's cancelling, which does not signal `ready`.
            queue->ready.wait_for(lock, kPollInterval,
                                  [&] { return !queue->sources.empty() || queue->closed || queue->reader != reader; });
            if (queue->reader != reader || context->IsCancelled()) break;
            {
                std::lock_guard<std::mutex> stop_lock(stop_mutex_);
                if (stopped_) break;
            }
            if (queue->sources.empty()) {
                // Looked at only when nothing is queued, so events from before the close are still
                // delivered.
                if (queue->closed) break;
                continue;
            }
            event.set_sources(queue->sources.front());
            // The total lost on this queue so far, not the number since the last event.
            event.set_lost(queue->lost);
            queue->sources.pop_front();
        }
        // Written with the queue unlocked, so a slow client does not hold up queue_interrupt().
        // The event has already left the queue, so it is gone if the write fails.
        if (!writer->Write(event)) break;
    }
    return grpc::Status::OK;
}

// Lets `read` use the card or shared state with no call in progress. It must not call back into
// methods that lock card_mutex_, such as counts(), or it would wait for itself.
void CardService::run_between_calls(const std::function<void()> &read) {
    std::lock_guard<std::mutex> lock(card_mutex_);
    read();
}

ServiceCounts CardService::counts() {
    ServiceCounts counts;
    // One lock for all figures, so they belong to the same moment.
    std::lock_guard<std::mutex> lock(card_mutex_);
    counts.clients = sessions_.size();
    for (unsigned card = 0; card < kCards; ++card) {
        counts.locks[card] = locks_.held_on(static_cast<uint8_t>(card));
        for (unsigned bit = 0; bit < kInterruptSources; ++bit)
            counts.interrupts[card][bit] = interrupt_counts_[card][bit];
    }
    counts.lost = lost_total_;
    return counts;
}

// Wakes the waiting Open() and Interrupts() streams so that they end; each Open() then removes its
// own session. The flag is not cleared again here, so a stopped service stays stopped.
void CardService::stop() {
    {
        // Let go before card_mutex_ is taken, so the two are not held together here.
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    std::lock_guard<std::mutex> lock(card_mutex_);
    for (auto &[id, session] : sessions_)
        for (auto &queue : session->queues)
            if (queue) queue->ready.notify_all();
}

void CardService::close_card() {
    // The device was never opened, so there is nothing to close.
    if (start_result_ == DQ76180B_ERR_OPEN_DEVICE) return;
    std::lock_guard<std::mutex> lock(card_mutex_);
    // Closes the library's side for all sessions at once and leaves their entries as they are. A
    // failure can only be logged, as nobody is waiting for the result.
    if (const int result = DQ76180B_close(); result != 0)
        log_line("switching the cards' interrupts off failed: %s", DQ76180B_strerror(result));
}

}  // namespace dq76180bd
