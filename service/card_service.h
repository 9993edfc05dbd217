// SPDX-License-Identifier: MIT
// The gRPC face of the card: client sessions, their calls run whole one
// after another, and each card's interrupts fanned out to every session
// that wants them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DQ76180B.h"
#include "dq76180b.grpc.pb.h"
#include "locks.h"
#include "peer_listener.h"
#include "remote_access.h"

namespace dq76180bd {

constexpr unsigned kCards = 16;
// Bits of the interrupt source word: TTL port 0's lines 0-7, then tc0 and tc1.
constexpr unsigned kInterruptSources = 10;

// Events waiting for one session's stream of one card. Bounded: a client
// that does not read loses events, counted, and never holds up the card.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<uint32_t> sources;
    uint64_t lost = 0;
    bool closed = false;
    uint64_t reader = 0;  // the stream that reads it; a newer one takes over
};

struct Session {
    uint64_t id = 0;      // the client's token: random, so that no client can act as another
    uint64_t number = 0;  // for the log
    // From the kernel's credentials of the connection that opened it.
    std::string program;
    uint32_t pid = 0;
    uint32_t uid = 0;
    std::string user;
    double since = 0;  // Unix time it opened
    std::string job;   // the service's own publishing job's name; empty for a client
    // A session from the network: the peer as gRPC names it, the token's
    // or certificate's name, and whether it may only read.
    std::string address;
    std::string credential;
    bool read_only = false;
    int status = 0;  // the session's last result, as its library keeps it
    bool enabled[kCards] = {};
    // From the card's link to its disable.
    std::shared_ptr<EventQueue> queues[kCards];
};

// What the service has counted since its start, for its metrics.
struct ServiceCounts {
    std::size_t clients = 0;
    std::size_t locks[kCards] = {};
    uint64_t interrupts[kCards][kInterruptSources] = {};  // by source bit
    uint64_t lost = 0;  // events a slow client's full queue did not take
};

class CardService final : public dq76180b::v1::Card::Service {
public:
    // The library must have been started on the card; `queue_limit` events
    // wait per session and card at most.
    explicit CardService(std::size_t queue_limit);
    ~CardService() override;

    grpc::Status Open(grpc::ServerContext *context, const dq76180b::v1::OpenRequest *request,
                      grpc::ServerWriter<dq76180b::v1::SessionEvent> *writer) override;
    grpc::Status Call(grpc::ServerContext *context, const dq76180b::v1::CallRequest *request,
                      dq76180b::v1::CallReply *reply) override;
    grpc::Status Interrupts(grpc::ServerContext *context, const dq76180b::v1::InterruptsRequest *request,
                            grpc::ServerWriter<dq76180b::v1::Interrupt> *writer) override;
    // In status_report.cpp.
    grpc::Status Status(grpc::ServerContext *context, const dq76180b::v1::StatusRequest *request,
                        dq76180b::v1::ServiceStatus *reply) override;
    // What the status says of the service's jobs; set before the server starts.
    void set_job_status(std::function<void(dq76180b::v1::ServiceStatus &)> describe) { job_status_ = std::move(describe); }

    // The service's own jobs are sessions too, without a connection: their
    // calls go through Call() (its context unused) and their interrupts
    // come from the session's queue of the card.
    uint64_t open_job_session(const std::string &job);
    void end_job_session(uint64_t id) { end_session(id); }
    std::shared_ptr<EventQueue> job_queue(uint64_t id, unsigned card);

    // Starts the library on the cards (again), and logs what it found. The
    // result is DQ76180B_initial's, errno set as it leaves it.
    int start_cards();

    // Runs `action` with the card held once no session is open (waiting up
    // to 3 s for the open ones to end): false, without running it, when
    // they do not.
    bool run_while_idle(const std::function<void()> &action);
    // Where the sessions' peers come from: the listener that accepted
    // their connections. Set before the first connection.
    void set_peers(const PeerListener *peers) { peers_ = peers; }
    // Who may call from the network listener; none without one.
    void set_remote(const RemoteAccess *remote) { remote_ = remote; }
    // OK for a call that may change the card (the simulator's controls):
    // from the Unix socket, or from the network with the control role.
    grpc::Status admit_control(const grpc::ServerContext &context) const;

    // Runs `read` with the card held, between two client calls: the
    // service's own reads, in no session and under no lock.
    void run_between_calls(const std::function<void()> &read);
    ServiceCounts counts();

    // Ends every stream, so that the server can shut down.
    void stop();
    // Switches off the card's interrupts and ends the library's session.
    void close_card();

private:
    static void fan_out(unsigned char card);
    void queue_interrupt(unsigned char card);
    // Run with card_mutex_ held.
    int disable_for(Session &session, unsigned char card, bool &switched_off);
    int close_for(Session &session, uint32_t &disabled);
    void end_session(uint64_t id);
    int run_session_call(Session &session, const dq76180b::v1::CallRequest &request, dq76180b::v1::CallReply &reply);
    int run_lock_call(Session &session, const dq76180b::v1::CallRequest &request, dq76180b::v1::CallReply &reply);
    void describe_holder(uint64_t holder, dq76180b::v1::CallReply &reply) const;
    bool remote_peer(const grpc::ServerContext &context, const dq76180b::v1::OpenRequest &request, Peer &peer,
                     bool &read_only, grpc::Status &refusal) const;
    grpc::Status admit(const grpc::ServerContext *context, const Session &session, bool changes) const;

    const std::size_t queue_limit_;
    // Held for every call on the card, so that no two calls interleave,
    // and for the sessions' table.
    std::mutex card_mutex_;
    std::map<uint64_t, std::shared_ptr<Session>> sessions_;
    std::condition_variable idle_;  // the last session ended
    LockTable locks_;
    const PeerListener *peers_ = nullptr;
    const RemoteAccess *remote_ = nullptr;
    uint64_t next_number_ = 1;
    int start_result_ = DQ76180B_ERR_OPEN_DEVICE;
    int start_error_ = 0;
    int start_status_ = 0;
    uint64_t next_reader_ = 1;
    std::mutex stop_mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    uint64_t interrupt_counts_[kCards][kInterruptSources] = {};
    uint64_t lost_total_ = 0;
    std::function<void(dq76180b::v1::ServiceStatus &)> job_status_;
    double started_ = 0;  // Unix time
};

}  // namespace dq76180bd
